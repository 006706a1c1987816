// The engine's exported entry functions: start and stop under the process-wide entry
// lock, the web server restart, its port and its access tokens.
#include "libvelmora/engine/velmora_service.hpp"

#include "libvelmora/engine/engine_folder_lock.hpp"
#include "libvelmora/engine/engine_steps.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/platform_info.hpp"
#include "libvelmora/utility/url.hpp"
#include "libvelmora/web_server/token_check.hpp"
#include "libvelmora/web_server/web_server_interface.hpp"

#include "base/WorkerThread.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <mutex>
#include <thread>

namespace {

using namespace libvelmora;

// Serialises start, stop and the web server restart; recursive so that code running
// inside the start may call back into the entry functions.
std::recursive_mutex s_initialize_and_release_lock_;
// True between a successful start and the next stop; only written under the lock (the
// exit hook reads it without).
std::atomic<bool> s_is_velmoraservice_initialized{false};
// Why the last start was refused (the folder's lock not taken); under the lock.
libvelmora::engine_folder_lock::refusal s_last_refusal;

// Setting 170 "upload_dump", read once per process (thread-safe first call).
bool get_enable_record_log() {
    static bool const b_enable_record_log = logger::config::lvalue_of(logger::config::upload_dump, 0) != 0;
    return b_enable_record_log;
}

int elapsed_since(std::int64_t t0) { return static_cast<int>(utility::run_time() - t0); }

// How long an exit waits for the engine's stop before it ends the process without it.
constexpr auto k_stop_at_exit_limit = std::chrono::seconds(3);

// An exit() while the engine runs (anything in the process may call it: a library that
// gives up, a lost display, a fatal error turned into an exit) skips the program's
// shut-down and the engine's stop; the exit would then destroy the statics that the
// engine's threads, and the program's own (its task queue, its timers), go on using,
// and wait on threads that nobody told to end. Registered at the first start, after the
// statics that start makes, so it runs before their destructors: it stops the engine
// (the task records and the settings are written whole, by replacement) on a thread of
// its own, so that an exit called on an engine thread, which that stop would wait for,
// cannot hold it, waiting at most the limit; then it ends the process at once with the
// exit's status (standard output flushed), without the destructors and exit handlers
// that would run under the program's still running threads. An exit after the engine's
// stop (the normal end) finds nothing to do here and goes on as usual.
void stop_before_exit(int status, void*) {
    if (!s_is_velmoraservice_initialized.load()) return;
    std::fprintf(stderr, "velmora: exit(%d) with the engine running: stopping the engine first\n", status);
    std::fflush(stderr);
    platform::WorkerThread stopper("engine-exit");
    if (stopper.start([] { release_velmora_service(); })) {
        auto const deadline = std::chrono::steady_clock::now() + k_stop_at_exit_limit;
        while (!stopper.finished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (stopper.finished())
            stopper.join();   // ended: joined, so the process ends with no thread left behind
        else
            std::fprintf(stderr, "velmora: the engine did not stop within %lld s; ending the process\n",
                         static_cast<long long>(k_stop_at_exit_limit.count()));
    } else {
        release_velmora_service();
    }
    std::fflush(nullptr);
    ::_exit(status);
}

void register_stop_before_exit() {
    static std::once_flag once;
    std::call_once(once, [] { ::on_exit(stop_before_exit, nullptr); });
}

// Engine threads format log and report lines with boost::format, which narrows through
// the global locale's ctype<char>; libstdc++ fills that facet's narrow table lazily, one
// unlocked write per character on first use, so two threads formatting at once race on
// it. Filling it here, before any engine thread starts, leaves only reads.
void fill_narrow_table() {
    auto const& ctype = std::use_facet<std::ctype<char>>(std::locale());
    for (int c = 0; c < 256; ++c) (void)ctype.narrow(static_cast<char>(c), '?');
}

// A desktop session's soft descriptor limit (often 1,024) is far below what the engine
// needs with many peers, tasks and local connections at once: the soft limit goes up to
// the hard one. The host and the application both start the engine here.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    rlim_t const before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::fprintf(stderr, "kxkernel: descriptor limit stays at %llu\n", static_cast<unsigned long long>(before));
}

}  // namespace

int initialize_velmora_service(libvelmora::init_st const& init) {
    std::int64_t const t0 = utility::run_time();
    std::lock_guard lock(s_initialize_and_release_lock_);
    if (s_is_velmoraservice_initialized) {
        if (get_enable_record_log()) record_initialize_info(static_cast<int>(t0));
        return -1;
    }
    // Before anything reads or writes the folder: an engine that cannot hold it (another
    // engine holds it, or it cannot be locked at all) must not start, as a second one
    // on it would spoil the first one's downloads.
    engine_folder_lock::refusal refusal;
    if (engine_folder_lock::take(refusal) != engine_folder_lock::outcome::taken) {
        // Said once for each cause: the interface layer tries the start again with each
        // command while the other engine runs.
        if (refusal.message != s_last_refusal.message) {
            std::fprintf(stderr, "kxkernel: not started: %s\n", refusal.message.c_str());
            std::fflush(stderr);
        }
        s_last_refusal = std::move(refusal);
        return engine_folder_in_use;
    }
    s_last_refusal = {};
    s_is_velmoraservice_initialized = true;

    std::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();
    fill_narrow_table();
    utility::set_client_type(init.client_type);
    global_info* info = global_info::get_instance();
    info->updata_mac(init.mac_address.c_str());
    info->set_local_ip(init.local_ip);
    info->set_client_type(static_cast<std::uint32_t>(init.client_type));
    info->set_ui_version(init.ui_version.data(), init.ui_version.size());
    info->unserialization();
    logger::config::svalue(logger::config::record_ios_sandbox_name, utility::string2wstring(init.sandbox_name));

    libvelmora::init();
    register_stop_before_exit();

    std::printf("VelmoraService Start time_used = %d\n", elapsed_since(t0));
    std::fflush(stdout);
    return 0;
}

int release_velmora_service() {
    std::int64_t const t0 = utility::run_time();
    std::lock_guard lock(s_initialize_and_release_lock_);
    if (!s_is_velmoraservice_initialized) return 0;
    s_is_velmoraservice_initialized = false;

    libvelmora::release();
    global_info::get_instance()->serialization();
    // The settings thread has ended: this save carries the statistics to the next start.
    logger::profile::save_inifile();
    global_info::get_instance()->set_web_server_http_port(0);
    // Ends every engine thread the stop left running, so the process may start the
    // engine again or end without threads using freed objects.
    libvelmora::teardown();
    // No engine thread is left to touch the folder: another engine may start on it.
    engine_folder_lock::release();

    std::printf("kxkernel destroy uses %d milliseconds...\n", elapsed_since(t0));
    std::fflush(stdout);
    return 0;
}

libvelmora::start_refusal get_start_refusal() {
    std::lock_guard lock(s_initialize_and_release_lock_);
    libvelmora::start_refusal why;
    if (s_last_refusal.message.empty()) return why;
    why.held_by_another = s_last_refusal.kind == engine_folder_lock::outcome::held;
    why.message = s_last_refusal.message;
    why.holder_pid = s_last_refusal.holder_pid;
    why.holder_program = s_last_refusal.holder_program;
    return why;
}

int reset_velmora_service_io() {
    // Under the entry lock and only while the engine runs: a restart racing a stop
    // would otherwise release the same server twice or leave one running after it.
    std::lock_guard lock(s_initialize_and_release_lock_);
    if (!s_is_velmoraservice_initialized) return 0;
    web_server::web_server_release();
    global_info::get_instance()->set_web_server_http_port(0);
    web_server::web_server_init();
    return 0;
}

int get_web_server_port() { return static_cast<int>(global_info::get_instance()->get_web_server_http_port()); }

std::string get_web_server_token() {
    // The token carries the same service word that the server's check expects.
    std::string const word = web_server::service_word();
    std::string const token = web_server::make_token(word, web_server::token_clock_ms());
    if (token.empty()) return {};
    return utility::url_encode(token);
}

int upload_user_feedback() { return 0; }

void record_initialize_info(int) {}
