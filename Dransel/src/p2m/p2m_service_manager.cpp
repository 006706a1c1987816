// The media-server service manager (start, the service pass, delivery, stop), the
// connectors' result sink, and the seam implementations that make the service what the
// engine runs.
#include "libvelmora/p2m/p2m_service_manager.hpp"

#include "libvelmora/net_io/connectio_handle_msg.hpp"
#include "libvelmora/p2m/connector.hpp"
#include "libvelmora/p2m/tuner_visitor.hpp"
#include "libvelmora/p2m_facade/p2m_facade.hpp"
#include "libvelmora/p2p/connector_support.hpp"
#include "libvelmora/utility/replaceable.hpp"

#include <chrono>
#include <shared_mutex>

namespace libvelmora::p2m {
namespace {

constexpr std::int32_t p2m_pass_interval_ms = 20;

// ---- the connectors' result sink -------------------------------------------------------

class releasing_sink final : public connection_sink {
public:
    void connection_return(net_io::connectio_handle_msg* msg) override { p2p::release_record(msg); }
};

releasing_sink releasing;
utility::replaceable<connection_sink*> sink{{"p2m", "p2m::set_connection_sink"}, &releasing};

// Held shared by every facade call while it uses the manager and exclusively by `stop`
// while it deletes it (never while joining the service thread).
std::shared_mutex g_p2m_facade_mutex;
// Serialises start_service and stop_service.
std::mutex g_p2m_lifecycle_mutex;
p2p::singleton_slot<p2m_service_manager> g_p2m_manager;

// The sink while the service runs. Records come from the connectors' pass on the
// service thread, which the stop joins before it gives the default sink back.
class manager_sink final : public connection_sink {
public:
    void connection_return(net_io::connectio_handle_msg* msg) override {
        if (p2m_service_manager* m = p2m_service_manager::current())
            m->connection_return(msg);
        else
            p2p::release_record(msg);
    }
};

manager_sink g_manager_sink;

}  // namespace

void connection_return(net_io::connectio_handle_msg* msg) { sink->connection_return(msg); }

connection_sink* set_connection_sink(connection_sink* s) { return sink.install(s); }

// ---- singleton ------------------------------------------------------------------------

// The queued connection records go with `results_`.
p2m_service_manager::~p2m_service_manager() = default;

p2m_service_manager* p2m_service_manager::instance() {
    return g_p2m_manager.get_or_make([] { return new p2m_service_manager; });
}

p2m_service_manager* p2m_service_manager::current() { return g_p2m_manager.current(); }

void p2m_service_manager::set_callback_handler(callback_handler* handler) { handler_.store(handler); }

// ---- start and stop -------------------------------------------------------------------

p2m_service_manager* p2m_service_manager::start(init_info const& info) {
    if (thread_.joinable()) return this;  // already running: a second start does nothing
    auto* front = new tuner_visitor_proxy;
    front->init(info.local_ip);
    front_.store(front);
    set_connection_sink(&g_manager_sink);
    service_wake_line().attach(&thread_);
    thread_.start([this] { (*this)(); });
    return this;
}

void p2m_service_manager::stop() {
    stop_flag_.store(true);
    service_wake_line().clear();
    thread_.stop();
    std::unique_lock<std::shared_mutex> lock(g_p2m_facade_mutex);
    connector_manager::destroy();
    // Only give the sink back when it is still ours (a test may have put its own in).
    connection_sink* const previous = set_connection_sink(nullptr);
    if (previous != nullptr && previous != &g_manager_sink) set_connection_sink(previous);
    if (tuner_visitor_proxy* front = front_.exchange(nullptr)) {
        front->destroy();
        delete front;
    }
    handler_.store(nullptr);
    g_p2m_manager.take(this);
    delete this;
}

// ---- results --------------------------------------------------------------------------

void p2m_service_manager::announce_return(announce_return_info const& info) { results_.push_announce(info); }

void p2m_service_manager::connection_return(net_io::connectio_handle_msg* msg) {
    if (msg == nullptr) return;
    if (stop_flag_.load()) {
        p2p::release_record(msg);  // the manager is going: nobody would take it
        return;
    }
    results_.push_connection(msg);
}

void p2m_service_manager::dispatch_msg() {
    callback_handler* const handler = handler_.load();
    if (handler == nullptr) return;
    results_.deliver_announces(*handler, utility::peer_link_node::source_tuner);
    results_.deliver_connections(*handler);
}

// ---- the service pass -----------------------------------------------------------------

void p2m_service_manager::run_pass() {
    if (tuner_visitor_proxy* front = front_.load()) front->do_run();
    connector_manager::instance()->do_run();
    dispatch_msg();
}

bool p2m_service_manager::has_work() {
    if (tuner_visitor_proxy* front = front_.load(); front != nullptr && front->has_work()) return true;
    if (connector_manager* connectors = connector_manager::current(); connectors != nullptr && connectors->busy())
        return true;
    return !results_.empty();
}

void p2m_service_manager::operator()() {
    while (!stop_flag_.load()) {
        run_pass();
        thread_.waitFor(std::chrono::milliseconds(p2m_pass_interval_ms));  // a stop ends it at once
        // Nothing left: sleep until a producer rings or the stop is asked.
        if (!has_work()) thread_.waitForWork(platform::Clock::steady_time::max());
    }
}

p2p::wake_line& service_wake_line() {
    static p2p::wake_line line;
    return line;
}

// ---- facade ---------------------------------------------------------------------------

namespace {

// What the scheduler's calls reach once this service is installed.
class service final : public p2m_service {
public:
    int post_connect(utility::link_node_with_ih const& order) override {
        std::shared_lock<std::shared_mutex> lock(g_p2m_facade_mutex);
        return connector_manager::instance()->post_connect(order);
    }
    void announce(std::string const& info_hash, int task_type) override {
        std::shared_lock<std::shared_mutex> lock(g_p2m_facade_mutex);
        if (p2m_service_manager* m = p2m_service_manager::current())
            if (tuner_visitor_proxy* front = m->tuner_front()) front->tuner_announce_task(info_hash, task_type);
    }
};

service g_p2m_service;
p2p::manager_control<p2m_service_control, p2m_service_manager, callback_handler, init_info> g_p2m_control{
    g_p2m_facade_mutex, g_p2m_lifecycle_mutex};

}  // namespace

void install_p2m_service() {
    set_p2m_service(&g_p2m_service);
    set_p2m_service_control(&g_p2m_control);
}

void uninstall_p2m_service() {
    set_p2m_service(nullptr);
    set_p2m_service_control(nullptr);
}

}  // namespace libvelmora::p2m
