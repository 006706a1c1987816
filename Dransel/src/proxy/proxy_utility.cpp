// The proxy's entry functions, its engine table and its module state.
#include "libvelmora/proxy/proxy_utility.hpp"

#include "proxy_http.hpp"
#include "proxy_transfer.hpp"

#include "libvelmora/engine/velmora_service.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/proxy/proxy_common.hpp"
#include "libvelmora/utility/replaceable.hpp"
#include "libvelmora/web_server/token_check.hpp"

#include <arpa/inet.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace libvelmora::proxy {

namespace {

// Guards everything below. It is never held while the engine's functions run or while a
// command is exchanged: a start, a reconnect and a release mark themselves as running
// (`running`) and call the engine without it, the other entry functions wait on
// `entry_done` for what they must not overlap, and a command takes the transfer under
// it and talks to the engine after letting it go.
std::mutex entry_mutex;
std::condition_variable entry_done;
enum class life_step { none, start, reconnect, release };
life_step running = life_step::none;
std::thread::id running_thread;
bool proxy_and_service_initialized = false;
// The engine's own functions unless a test installed a table of its own.
utility::replaceable<engine_entries> engine_table{
    {"proxy", "proxy::set_engine_entries", utility::seam_use::test_only}, default_engine_entries()};
// The transfer object, made on first use and let go by release_service; a command under
// way keeps the one it started on alive until it returns.
std::shared_ptr<proxy_transfer> transfer;

proxy_transfer& transfer_instance() {
    if (!transfer) transfer = std::make_shared<proxy_transfer>();
    return *transfer;
}

std::uint32_t host_order_ipv4(std::string const& text) {
    // inet_addr answers all ones (INADDR_NONE) for an unparsable text.
    return ntohl(::inet_addr(text.c_str()));
}

bool running_here() { return running != life_step::none && running_thread == std::this_thread::get_id(); }

// Commands and the port time wait for a start or reconnect on another thread (they see
// its outcome), not for a release (its outcome is known: not initialised), and never
// for the caller's own step (an engine function that calls back is answered as things
// stand).
void wait_for_start(std::unique_lock<std::mutex>& lock) {
    entry_done.wait(lock, [] {
        return running == life_step::none || running == life_step::release || running_here();
    });
}

// Marks `step` as running once no other runs; the mark ends with the object.
class life_claim {
public:
    life_claim(std::unique_lock<std::mutex>& lock, life_step step) {
        entry_done.wait(lock, [] { return running == life_step::none; });
        running = step;
        running_thread = std::this_thread::get_id();
    }
    ~life_claim() {
        {
            std::lock_guard lock(entry_mutex);
            running = life_step::none;
            running_thread = std::thread::id();
        }
        entry_done.notify_all();
    }
    life_claim(life_claim const&) = delete;
    life_claim& operator=(life_claim const&) = delete;
};

// Points the transfer at the engine's port and reads the service word; the transfer,
// which only the thread running a start or reconnect touches until it ends.
proxy_transfer& prepare_transfer(engine_entries const& engine) {
    std::lock_guard lock(entry_mutex);
    proxy_transfer& t = transfer_instance();
    t.set_environment(engine.port, web_server::service_word());
    return t;
}

}  // namespace

engine_entries default_engine_entries() {
    engine_entries e;
    e.initialize = [](libvelmora::init_st const& init) { return initialize_velmora_service(init); };
    e.release = [] { return release_velmora_service(); };
    e.reset_io = [] { return reset_velmora_service_io(); };
    e.port = [] { return get_web_server_port(); };
    return e;
}

engine_entries set_engine_entries(engine_entries replacement) {
    if (!seam_is_set(replacement)) return engine_table.install({});
    engine_entries const fallback = default_engine_entries();
    if (!replacement.initialize) replacement.initialize = fallback.initialize;
    if (!replacement.release) replacement.release = fallback.release;
    if (!replacement.reset_io) replacement.reset_io = fallback.reset_io;
    if (!replacement.port) replacement.port = fallback.port;
    return engine_table.install(std::move(replacement));
}

int init_service(std::string const& mac, std::string const& local_ip, std::string const& version,
                 std::string const& sandbox_name, int client_type) {
    // A replaced sender is freed after the start's mark ended (declared before it), as
    // freeing it joins its threads.
    std::unique_ptr<proxy_asyn_send_request> retired;
    std::optional<life_claim> claim;
    engine_entries engine;
    {
        std::unique_lock lock(entry_mutex);
        // An engine function that starts the proxy again from its call is refused.
        if (running_here()) return -1;
        claim.emplace(lock, life_step::start);
        if (proxy_and_service_initialized) {
            lock.unlock();
            return 0;
        }
        engine = engine_table.get();
    }
    libvelmora::init_st init;
    init.client_type = client_type;
    init.local_ip = host_order_ipv4(local_ip);
    init.mac_address = mac;
    init.ui_version = version;
    init.sandbox_name = sandbox_name;
    // A running engine answers -1; the proxy goes on, so a failed start can be repeated.
    // An engine refused because another one holds its folder starts nothing: there is
    // no port to wait for.
    if (engine.initialize(init) == engine_folder_in_use) return start_folder_in_use;
    int const code = prepare_transfer(engine).initialize_proxy("127.0.0.1", retired);
    if (code == 0) {
        std::lock_guard lock(entry_mutex);
        proxy_and_service_initialized = true;
    }
    return code;
}

std::string sync_request(std::string const& json) {
    std::shared_ptr<proxy_transfer> current;
    {
        std::unique_lock lock(entry_mutex);
        wait_for_start(lock);
        if (!proxy_and_service_initialized) return proxy_uninitial;
        transfer_instance();
        current = transfer;
    }
    // The exchange runs without the lock: other commands, the port time and a stop go on
    // meanwhile, and a stop ends it.
    return current->sync_send_request(json);
}

void asyn_request(std::string const& json, asyn_callback callback) {
    std::string answer;
    {
        std::unique_lock lock(entry_mutex);
        wait_for_start(lock);
        if (!proxy_and_service_initialized) {
            answer = proxy_uninitial;
        } else if (!transfer_instance().asyn_send_request(json, callback)) {
            answer = connect_fail;
        } else {
            return;
        }
    }
    try {
        if (callback) callback(answer);
    } catch (std::exception const& e) {
        // The caller's exception does not leave the proxy.
        logger::dump_failure(proxy_log_module, "asyn_request|callback", e);
    } catch (...) {
        // Nor a foreign one, which has no text to tell.
    }
}

int reconnect_service() {
    std::unique_ptr<proxy_asyn_send_request> retired;
    std::optional<life_claim> claim;
    engine_entries engine;
    {
        std::unique_lock lock(entry_mutex);
        if (running_here()) return -1;
        claim.emplace(lock, life_step::reconnect);
        if (!proxy_and_service_initialized) {
            lock.unlock();
            return -1;
        }
        engine = engine_table.get();
    }
    (void)engine.reset_io();
    return prepare_transfer(engine).initialize_proxy("127.0.0.1", retired);
}

int release_service() {
    std::shared_ptr<proxy_transfer> retired_transfer;
    std::unique_ptr<proxy_asyn_send_request> retired_sender;
    std::optional<life_claim> claim;
    engine_entries engine;
    {
        std::unique_lock lock(entry_mutex);
        if (running_here()) return -1;
        claim.emplace(lock, life_step::release);
        proxy_and_service_initialized = false;
        // Also the idle transfer a failed start left behind (its sender runs no thread).
        retired_transfer = std::move(transfer);
        if (retired_transfer) retired_sender = retired_transfer->take_sender();
        engine = engine_table.get();
    }
    // Ends the commands under way (each returns connect_fail at once), then joins the
    // sender's and the reply worker's threads without the lock, so a callback that sends
    // a command meanwhile gets proxy_uninitial instead of waiting for us.
    if (retired_transfer) retired_transfer->stop_exchanges();
    retired_sender.reset();
    retired_transfer.reset();
    return engine.release();
}

int get_port_time() {
    std::unique_lock lock(entry_mutex);
    wait_for_start(lock);
    return transfer ? transfer->get_port_time() : 0;
}

std::string get_proxy_version() { return proxy_version; }

}  // namespace libvelmora::proxy
