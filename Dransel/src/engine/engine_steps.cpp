// The engine's start and stop orders as tables of named steps (see engine_steps.hpp).
#include "libvelmora/engine/engine_steps.hpp"

#include "libvelmora/bt/service/bt_service.hpp"
#include "libvelmora/downloader/downloader_factory.hpp"
#include "libvelmora/downloader/manager/downloader_manager.hpp"
#include "libvelmora/downloader/scheduler/downloader_peers_pool.hpp"
#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/global_info/thread_pool.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/msg_pipe/message_pipe.hpp"
#include "libvelmora/net_io/net_io_service.hpp"
#include "libvelmora/p2p/p2p_service_manager.hpp"
#include "libvelmora/peer/link/peer_common.hpp"
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/task/task_interface_for_engine.hpp"
#include "libvelmora/web_server/web_server_interface.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace libvelmora {
namespace {

// UPnP maps the listen ports only when setting 209 is exactly 1.
bool upnp_enabled() { return logger::config::lvalue_of(logger::config::enable_upnp, 1) == 1; }

// Hooks of components that this build does not contain yet. Each is replaced by the
// component's own call when it lands.
void start_upnp_hook() {}            // UPnP port mapping
void start_net_io_hook() { net_io::start_service(); }  // result ignored
void stop_net_io_hook() { net_io::stop_service(); }
// The download manager on the thread pool (registration runs its init, which starts
// the p2m, p2p and BitTorrent services); the stop's "thread_pool::release" runs its
// release. The manager itself stays for the process, so tasks destroyed after the
// stop unregister from a live manager. From here on every BitTorrent task gets a download
// task of the manager, and its peers pool makes real peer objects for its connections
// (programs that never start the engine keep the null download-task maker and the pool
// maker that makes no peers).
void register_downloader_hook() {
    // The peer-network service is what the manager's init starts and its release stops.
    p2p::install_p2p_service();
    // Likewise the BitTorrent service host (DHT and trackers).
    bt::install_bt_service();
    thread_pool::instance()->register_obj(downloader::get_instance(), thread_priority_normal);
    downloader::set_downloader_maker(&downloader::init_downloader_task);
    downloader::set_pool_peer_maker(&peer::create_peer);
}

void register_message_pipe() {
    thread_pool::instance()->register_obj(msg_pipe::message_pipe::instance(), thread_priority_normal);
}

// libcurl readies itself once per start; it is never cleaned up (its global state
// counts the starts, so each start after the first only counts).
void init_curl() { curl_global_init(CURL_GLOBAL_ALL); }

constexpr std::array<engine_step, 13> start_table{{
    {"logger::log_init", nullptr, [] { logger::log_init(); }},
    {"logger::config::config_init", nullptr, [] { logger::config::config_init(); }},
    {"logger::upload_log::upload_log_init", nullptr, [] { logger::upload_log::upload_log_init(); }},
    {"reporter::report_init", nullptr, [] { reporter::report_init(); }},
    {"upnp::start_upnp", upnp_enabled, start_upnp_hook},
    {"file_io::init_file_thread", nullptr, [] { file_io::init_file_thread(); }},
    {"net_io::start_service", nullptr, start_net_io_hook},
    {"web_server::web_server_init", nullptr, [] { web_server::web_server_init(); }},
    {"curl_global_init", nullptr, init_curl},
    {"thread_pool::register_obj(downloader)", nullptr, register_downloader_hook},
    {"thread_pool::register_obj(message_pipe)", nullptr, register_message_pipe},
    {"thread_pool::start", nullptr, [] { thread_pool::instance()->start(); }},
    {"task::init", nullptr, [] { task::init(); }},
}};

constexpr std::array<engine_step, 7> stop_table{{
    {"logger::config::config_release", nullptr, [] { logger::config::config_release(); }},
    {"logger::upload_log::upload_log_release", nullptr, [] { logger::upload_log::upload_log_release(); }},
    {"thread_pool::stop", nullptr, [] { thread_pool::instance()->stop(); }},
    {"thread_pool::release", nullptr, [] { thread_pool::release(); }},
    {"web_server::web_server_release", nullptr, [] { web_server::web_server_release(); }},
    {"reporter::report_release", nullptr, [] { reporter::report_release(); }},
    {"net_io::stop_service", nullptr, stop_net_io_hook},
}};

// Reverse of the start order; see engine_steps.hpp.
constexpr std::array<engine_step, 5> teardown_table{{
    {"task::release", nullptr, [] { task::release(); }},
    {"file_io::stop_file_thread", nullptr, [] { file_io::stop_file_thread(); }},
    {"logger::upload_log::upload_log_finalize", nullptr, [] { logger::upload_log::upload_log_finalize(); }},
    {"logger::config::config_finalize", nullptr, [] { logger::config::config_finalize(); }},
    {"logger::log_release", nullptr, [] { logger::log_release(); }},
}};

std::mutex observer_mutex;
engine_step_observer observer;

void run_table(std::span<engine_step const> steps) {
    for (auto const& step : steps) {
        if (step.wanted != nullptr && !step.wanted()) continue;
        engine_step_observer watch;
        {
            std::lock_guard lock(observer_mutex);
            watch = observer;
        }
        if (watch) watch(step.name);
        step.run();
    }
}

}  // namespace

std::span<engine_step const> start_steps() { return start_table; }
std::span<engine_step const> stop_steps() { return stop_table; }
std::span<engine_step const> teardown_steps() { return teardown_table; }

engine_step_observer set_engine_step_observer(engine_step_observer next) {
    std::lock_guard lock(observer_mutex);
    std::swap(observer, next);
    return next;
}

void init() { run_table(start_table); }
void release() { run_table(stop_table); }
void teardown() { run_table(teardown_table); }

}  // namespace libvelmora
