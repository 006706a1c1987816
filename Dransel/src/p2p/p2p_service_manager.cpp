// The p2p service manager (start, the service pass, delivery, stop), its facade
// functions, and the seam implementations that make it what the engine runs.
#include "libvelmora/p2p/p2p_service_manager.hpp"

#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/net_io/connectio_handle_msg.hpp"
#include "libvelmora/net_io/connection_manager.hpp"
#include "libvelmora/p2p/connector.hpp"
#include "libvelmora/p2p/connector_support.hpp"
#include "libvelmora/p2p_facade/p2p_facade.hpp"
#include "libvelmora/p2p_nat_detector/nat_hooks.hpp"
#include "libvelmora/p2p_nat_facts/nat_facts.hpp"
#include "libvelmora/p2p/tracker_fronts.hpp"
#include "libvelmora/utility/clock.hpp"

#include <arpa/inet.h>

#include <chrono>
#include <shared_mutex>

namespace libvelmora::p2p {
namespace {

constexpr std::int32_t k_pass_interval_ms = 20;

// Held shared by every facade call while it uses the manager and exclusively by `stop`
// while it deletes it (never while joining the service thread). Shared, so that facade
// calls never wait for each other: the passive-connection thread holds it while taking
// the connection lock, and the scheduler may hold its own lock (which delivery takes
// under the connection lock) while calling in.
std::shared_mutex g_facade_mutex;
// Serialises start_service and stop_service.
std::mutex g_lifecycle_mutex;
singleton_slot<p2p_service_manager> g_manager;

std::uint32_t current_local_addr() { return htonl(global_info::get_instance()->get_local_ip()); }

// The NAT facts the rest of the engine reads while this service runs: the detector's.
int detector_nat_type() { return get_nat_detector()->get_nat_type(); }
std::uint32_t detector_public_address() { return get_nat_detector()->get_nat_public_addr(); }

}  // namespace

// ---- singleton ------------------------------------------------------------------------

p2p_service_manager::p2p_service_manager()
    : last_net_type_(static_cast<std::uint32_t>(global_info::get_instance()->net_type())) {}

// The queued connection records go with `results_`.
p2p_service_manager::~p2p_service_manager() = default;

p2p_service_manager* p2p_service_manager::instance() {
    return g_manager.get_or_make([] { return new p2p_service_manager; });
}

p2p_service_manager* p2p_service_manager::current() { return g_manager.current(); }

void p2p_service_manager::set_callback_handler(callback_handler* handler) { handler_.store(handler); }

// ---- start and stop -------------------------------------------------------------------

p2p_service_manager* p2p_service_manager::start(init_info const& info) {
    if (thread_.joinable()) return this;  // already running: a second start does nothing
    {
        std::lock_guard<std::mutex> lock(info_lock_);
        client_dev_str_ = info.kernel_version;
        peer_id_ = info.peer_id;
        ui_version_ = info.ui_version;
    }
    local_addr_.store(info.local_ip);
    local_port_.store(info.udp_port);
    client_type_.store(static_cast<std::uint32_t>(info.client_type));

    detector_ = get_nat_detector();
    detector_->start_thread();
    set_nat_facts_source(&detector_nat_type, &detector_public_address);
    get_agentd_visitor()->start_visitor();
    tracker_front_factory* const factory = get_tracker_front_factory();
    if (auto front = factory->make_task_tracker()) {
        front->init();
        task_tracker_.store(front.release());
    }
    if (auto front = factory->make_peer_tracker()) {
        front->init();
        peer_tracker_.store(front.release());
        detector_->wake();  // its passes log the front in: one may sleep already
    }
    service_wake_line().attach(&thread_);
    global_info::get_instance()->set_net_type_listener([] { service_wake_line().ring(); });
    thread_.start([this] { (*this)(); });
    return this;
}

void p2p_service_manager::stop() {
    stop_flag_.store(true);
    service_wake_line().clear();
    global_info::get_instance()->set_net_type_listener({});
    thread_.stop();  // also ends a sleep for want of work
    std::unique_lock<std::shared_mutex> lock(g_facade_mutex);
    set_nat_facts_source(nullptr, nullptr);
    if (detector_ != nullptr) detector_->stop_thread();
    detector_ = nullptr;
    connector_manager::destroy();
    if (task_tracker_front* front = task_tracker_.exchange(nullptr)) {
        front->destroy();
        delete front;
    }
    if (peer_tracker_front* front = peer_tracker_.exchange(nullptr)) {
        front->destroy();
        delete front;
    }
    handler_.store(nullptr);
    get_agentd_visitor()->stop_visitor();
    get_agentd_visitor()->finalize();
    g_manager.take(this);
    delete this;
}

// ---- results --------------------------------------------------------------------------

void p2p_service_manager::announce_return(announce_return_info const& info) {
    results_.push_announce(info);
    service_wake_line().ring();
}

void p2p_service_manager::scrape_return(std::string const& info_hash, int peer_num, int seed_num) {
    {
        std::lock_guard<std::recursive_mutex> lock(scrape_lock_);
        scrape_queue_.push_back(scrape_return_info{info_hash, peer_num, seed_num});
    }
    service_wake_line().ring();
}

void p2p_service_manager::connection_return(net_io::connectio_handle_msg* msg) {
    if (msg == nullptr) return;
    if (stop_flag_.load()) {
        release_record(msg);  // queued nowhere else: shut and free it
        return;
    }
    results_.push_connection(msg);
    service_wake_line().ring();
}

void p2p_service_manager::dispatch_msg() {
    callback_handler* const handler = handler_.load();
    if (handler == nullptr) return;
    // Each queue is emptied under its lock and the results handed over after the lock
    // is given back: the handler (the download manager) takes locks of its own, and a
    // producer (the tracker fronts, the passive-connection thread) must never wait for
    // it.
    results_.deliver_announces(*handler, utility::peer_link_node::source_zel_tracker);
    std::list<scrape_return_info> scrapes;
    {
        std::lock_guard<std::recursive_mutex> lock(scrape_lock_);
        scrapes.swap(scrape_queue_);
    }
    for (scrape_return_info const& info : scrapes) handler->scrape_callback(info.ih, info.peer_num, info.seed_num);
    results_.deliver_connections(*handler);
}

// ---- the service pass -----------------------------------------------------------------

void p2p_service_manager::handle_net_status() {
    auto const type = static_cast<std::uint32_t>(global_info::get_instance()->net_type());
    if (type == last_net_type_.load()) return;
    local_addr_.store(current_local_addr());
    get_nat_detector()->set_net_status(static_cast<int>(type));
    last_net_type_.store(type);
}

void p2p_service_manager::run_pass() {
    handle_net_status();
    if (task_tracker_front* front = task_tracker_.load()) front->do_run();
    if (peer_tracker_front* front = peer_tracker_.load()) front->do_run();
    get_nat_sessions()->do_run();
    connector_manager::instance()->do_run();
    dispatch_msg();
}

platform::Clock::steady_time p2p_service_manager::next_pass_due() {
    constexpr platform::Clock::steady_time now_due = platform::Clock::steady_time::min();
    if (static_cast<std::uint32_t>(global_info::get_instance()->net_type()) != last_net_type_.load()) return now_due;
    if (task_tracker_front* front = task_tracker_.load(); front != nullptr && front->has_work()) return now_due;
    if (peer_tracker_front* front = peer_tracker_.load(); front != nullptr && front->has_work()) return now_due;
    if (connector_manager* connectors = connector_manager::current(); connectors != nullptr && connectors->busy())
        return now_due;
    if (!results_.empty()) return now_due;
    {
        std::lock_guard<std::recursive_mutex> lock(scrape_lock_);
        if (!scrape_queue_.empty()) return now_due;
    }
    return get_nat_sessions()->next_due();
}

void p2p_service_manager::operator()() {
    while (!stop_flag_.load()) {
        run_pass();
        thread_.waitFor(std::chrono::milliseconds(k_pass_interval_ms));  // a stop ends it at once
        // With nothing to do, sleep until a producer rings, the NAT sessions' report is
        // due or the stop is asked.
        platform::Clock::steady_time const due = next_pass_due();
        if (due > platform::clock().now()) thread_.waitForWork(due);
    }
}

wake_line& service_wake_line() {
    static wake_line line;
    return line;
}

// ---- what the NAT, relay and tracker code ask -----------------------------------------

std::string p2p_service_manager::get_global_peer_id() const {
    std::lock_guard<std::mutex> lock(info_lock_);
    return peer_id_;
}

std::string p2p_service_manager::get_client_dev_str() const {
    std::lock_guard<std::mutex> lock(info_lock_);
    return client_dev_str_;
}

std::string p2p_service_manager::get_ui_version() const {
    std::lock_guard<std::mutex> lock(info_lock_);
    return ui_version_;
}

void p2p_service_manager::get_local_addr(std::uint32_t& address, std::uint16_t& port) const {
    address = local_addr_.load();
    port = local_port_.load();
}

void p2p_service_manager::peer_tracker_login() {
    if (peer_tracker_front* front = peer_tracker_.load()) front->login();
}

std::int64_t p2p_service_manager::peer_tracker_login_wait_ms() {
    peer_tracker_front* front = peer_tracker_.load();
    return front == nullptr ? -1 : front->login_wait_ms();
}

void p2p_service_manager::peer_tracker_relogin() {
    if (peer_tracker_front* front = peer_tracker_.load()) front->re_login();
}

int p2p_service_manager::get_nat_type() { return get_nat_detector()->get_nat_type(); }
std::uint32_t p2p_service_manager::get_nat_public_address() { return get_nat_detector()->get_nat_public_addr(); }
std::uint16_t p2p_service_manager::get_nat_public_port() { return get_nat_detector()->get_nat_public_port(); }
void p2p_service_manager::add_external_ip(std::uint32_t addr) { get_nat_detector()->add_external_ip(addr); }

// ---- facade ---------------------------------------------------------------------------

void passive_connect_callback(net_io::connectio_handle_msg* msg) {
    std::shared_lock<std::shared_mutex> lock(g_facade_mutex);
    p2p_service_manager::instance()->connection_return(msg);
}

void add_external_ip(std::uint32_t addr) {
    std::shared_lock<std::shared_mutex> lock(g_facade_mutex);
    p2p_service_manager::instance()->add_external_ip(addr);
}

namespace {

// What the scheduler's calls reach once this service is installed.
class service final : public p2p_service {
public:
    int post_connect(utility::link_node_with_ih const& order) override {
        std::shared_lock<std::shared_mutex> lock(g_facade_mutex);
        return connector_manager::instance()->post_connect(order);
    }
    void stop(std::string const& info_hash) override {
        std::shared_lock<std::shared_mutex> lock(g_facade_mutex);
        if (auto* front = p2p_service_manager::instance()->task_tracker()) front->tas_stop_task(info_hash);
    }
    std::uint16_t get_nat_public_port() override {
        std::shared_lock<std::shared_mutex> lock(g_facade_mutex);
        return p2p_service_manager::instance()->get_nat_public_port();
    }
    void announce(std::string const& info_hash) override {
        std::shared_lock<std::shared_mutex> lock(g_facade_mutex);
        if (auto* front = p2p_service_manager::instance()->task_tracker()) front->tas_announce_task(info_hash);
    }
    void scrape(std::string const& info_hash) override {
        std::shared_lock<std::shared_mutex> lock(g_facade_mutex);
        if (auto* front = p2p_service_manager::instance()->task_tracker()) front->tas_scrape_task(info_hash);
    }
    void report(std::string const& info_hash, std::uint32_t progress) override {
        std::shared_lock<std::shared_mutex> lock(g_facade_mutex);
        if (auto* front = p2p_service_manager::instance()->peer_tracker()) {
            front->report(task_info{info_hash, static_cast<std::uint16_t>(progress & 0xFFFFu)});
        }
    }
    void remove(std::string const& info_hash) override {
        std::shared_lock<std::shared_mutex> lock(g_facade_mutex);
        if (auto* front = p2p_service_manager::instance()->peer_tracker()) front->remove(info_hash);
    }
};

service g_service;

// Start, stop and registration. An accepted connection reaches the service only while
// it runs; otherwise the network layer's default drops it.
void take_passive_connections() { net_io::set_passive_connect_sink(&passive_connect_callback); }
void drop_passive_connections() { net_io::set_passive_connect_sink({}); }

manager_control<p2p_service_control, p2p_service_manager, callback_handler, init_info> g_control{
    g_facade_mutex, g_lifecycle_mutex, &take_passive_connections, &drop_passive_connections};

}  // namespace

void install_p2p_service() {
    set_p2p_service(&g_service);
    set_p2p_service_control(&g_control);
}

void uninstall_p2p_service() {
    set_p2p_service(nullptr);
    set_p2p_service_control(nullptr);
}

}  // namespace libvelmora::p2p
