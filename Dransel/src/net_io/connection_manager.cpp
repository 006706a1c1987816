// The connection manager: start-up of the shared ports and listeners, the hand-over of
// accepted connections, and its destruction at shut-down.
#include "libvelmora/net_io/connection_manager.hpp"

#include "libvelmora/net_io/net_io_udp_handler.hpp"
#include "libvelmora/net_io/poco_tcp_listen.hpp"
#include "libvelmora/net_io/udpt/net_io_udpt_transmit.hpp"
#include "libvelmora/net_io/udpt_observer.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/replaceable.hpp"

#include <boost/make_shared.hpp>

#include <chrono>

namespace libvelmora::net_io {

namespace {
// Opens the shared UDP ports and the listeners, and passes accepted connections from the listeners
// to a sink on a worker thread. Listeners call on_avail, which queues the record under the mutex
// and wakes the worker; do_run then empties the queue and gives each record to the sink, or drops
// it when none is set. The single instance is made on demand, started by startup and ended by
// destroy, all access to its pointer being under one mutex.
constexpr std::int32_t hand_over_interval_ms = 20;

// Guards the singleton pointer against attach2net_subject on other threads.
std::mutex g_instance_mutex;
connection_manager* g_instance = nullptr;

// Empty by default: drop the record. The peer-network service sets it while it runs.
utility::replaceable<passive_connect_sink> g_passive_sink{{"p2p", "net_io::set_passive_connect_sink"}, {}};

// A record nobody takes: its connection is shut, then the record is freed.
void drop_record(connectio_handle_msg* record) {
    if (record == nullptr) return;
    if (record->connection) record->connection->release();
    delete record;
}
}  // namespace

void set_passive_connect_sink(passive_connect_sink sink) { g_passive_sink.install(std::move(sink)); }

connection_manager::connection_manager() : subject(std::make_unique<net_io_subject>()) {}

// The order matters: the worker stops first, so no pass is using the queue, and the UDP handlers
// let go of the subject before it is freed. Records still queued were never handed to a sink, so
// they are shut and freed here.
connection_manager::~connection_manager() {
    release();
    net_io_udp_handler_mgmt::instance()->unregister_subject();
    subject.reset();  // detaches every observer still attached
    for (connectio_handle_msg* record : pending) drop_record(record);
    pending.clear();
    if (auto tcp = boost::dynamic_pointer_cast<poco_tcp_listen>(tcp_acceptor)) tcp->stop();
    tcp_acceptor.reset();
    if (udpt_acceptor) udpt_acceptor->stop_listen();
    udpt_acceptor.reset();
}

connection_manager* connection_manager::instance() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (g_instance == nullptr) g_instance = new connection_manager;
    return g_instance;
}

connection_manager* connection_manager::current() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    return g_instance;
}

void connection_manager::destroy() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    // Deleted with the mutex held, so attach_to_current either finishes on a live manager or finds
    // null afterwards.
    delete g_instance;
    g_instance = nullptr;
}

int connection_manager::attach_to_current(net_io_observer* observer) {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    return g_instance != nullptr ? g_instance->attach2net_subject(observer) : -1;
}

connection_manager* connection_manager::startup() {
    udpt_observer::instance()->attach2sub(subject.get());
    auto* mgmt = net_io_udp_handler_mgmt::instance();
    // The port goes in as the wanted number and is copied back after the call, so the getters
    // report what create_udphandler left in it.
    std::uint16_t port = zel_udp_port;
    mgmt->create_udphandler(port, udp_kind_engine);
    zel_udp_port = port;
    port = bt_udp_port;
    mgmt->create_udphandler(port, udp_kind_bt);
    bt_udp_port = port;
    mgmt->register_subject(subject.get());
    start_listen();
    if (!worker.joinable()) worker.start([this] { run(); });
    return this;
}

// Both results are taken before they are combined: writing the calls into the && would skip TCP
// whenever udpt failed. One listener can therefore be running although this gives -1.
int connection_manager::start_listen() {
    const bool udpt = start_udpt();
    const bool tcp = start_tcp();
    return udpt && tcp ? 0 : -1;
}

bool connection_manager::start_udpt() {
    auto acceptor = boost::make_shared<udpt_listener>([this](connectio_handle_msg* record) { on_avail(record); });
    if (acceptor->start_listen() != 0) return false;
    udpt_acceptor = acceptor;
    return true;
}

bool connection_manager::start_tcp() {
    auto tcp = poco_tcp_listen::create([this](connectio_handle_msg* record) { on_avail(record); });
    std::uint16_t port = bt_tcp_port;
    if (tcp->start_listen(port) != 0) {
        tcp->stop();
        return false;
    }
    bt_tcp_port = port;
    tcp_acceptor = tcp;
    return true;
}

int connection_manager::on_avail(connectio_handle_msg* record) {
    if (record == nullptr) return 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        pending.push_back(record);
    }
    worker.wake();
    return 0;
}

int connection_manager::do_run() {
    std::list<connectio_handle_msg*> batch;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // Taking the whole list in one swap keeps the lock short: listeners can queue new records
        // while the sink works, and those wait for the next pass.
        batch.swap(pending);
    }
    if (batch.empty()) return 0;
    // Read once, so one batch goes to one sink even if it is replaced meanwhile. The sink takes
    // over the record, which is not freed here.
    passive_connect_sink const sink = g_passive_sink.get();
    for (connectio_handle_msg* record : batch) {
        if (sink)
            sink(record);
        else
            drop_record(record);
    }
    return 0;
}

void connection_manager::run() {
    while (!worker.stopRequested()) {
        do_run();
        // Spaces the passes, so that connections accepted close together are handed over as one
        // batch.
        worker.waitFor(std::chrono::milliseconds(hand_over_interval_ms));
        // Nothing accepted since the pass: sleep until a listener hands over a record
        // (on_avail wakes the thread) or the stop is asked.
        if (!has_pending()) worker.waitForWork(platform::Clock::steady_time::max());
    }
}

bool connection_manager::has_pending() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return !pending.empty();
}

void connection_manager::release() {
    worker.stop();
}

int connection_manager::attach2net_subject(net_io_observer* observer) {
    if (observer == nullptr) return -1;
    return observer->attach2sub(subject.get());
}

}  // namespace libvelmora::net_io
