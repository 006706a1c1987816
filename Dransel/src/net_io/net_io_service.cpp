// The four free functions of the network I/O service: its start and stop orders, the
// listening ports and joining the shared UDP port.
#include "libvelmora/net_io/net_io_service.hpp"

#include "libvelmora/net_io/connection_manager.hpp"
#include "libvelmora/net_io/net_io_udp_handler.hpp"
#include "libvelmora/net_io/poco_socket_reactor.hpp"
#include "libvelmora/net_io/udpt/udpt_interface.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace libvelmora::net_io {

namespace {
// The ports as bound by the running service; the defaults otherwise. Written only
// while the service starts or stops, read from any thread.
std::atomic<std::uint16_t> g_zel_udp_port{default_zel_udp_port};
std::atomic<std::uint16_t> g_bt_udp_port{default_bt_udp_port};
std::atomic<std::uint16_t> g_bt_tcp_port{default_bt_tcp_port};

// Serialises start and stop (the engine calls them from one thread; tests may not).
std::mutex g_service_mutex;
bool g_running = false;

// The udpt layer's start and end: the connection set's thread, and the udpt
// observer's decoded packets delivered to the set (dropped once it is gone).
int udpt_layer_initial() { return udpt_interface::initial() ? 0 : -1; }
void udpt_layer_destroy() { udpt_interface::destroy(); }
}  // namespace

int start_service() {
    std::lock_guard<std::mutex> lock(g_service_mutex);
    if (g_running) return -1;
    poco_socket_reactor::startup();
    // The udpt listener takes its handle while the manager starts, before the set's
    // thread runs.
    udpt_interface::prepare();
    connection_manager* cm = connection_manager::instance()->startup();
    g_zel_udp_port = cm->get_zel_udp_port();
    g_bt_udp_port = cm->get_bt_udp_port();
    g_bt_tcp_port = cm->get_bt_tcp_port();
    g_running = true;
    return udpt_layer_initial();
}

void stop_service() {
    std::lock_guard<std::mutex> lock(g_service_mutex);
    if (!g_running) return;
    if (connection_manager* cm = connection_manager::current()) cm->release();
    poco_socket_reactor::release();
    udpt_layer_destroy();
    connection_manager::destroy();
    // Close both UDP sockets and drop their table, so that a later start binds afresh
    // (the reactor that served them is gone).
    net_io_udp_handler_mgmt::release();
    g_zel_udp_port = default_zel_udp_port;
    g_bt_udp_port = default_bt_udp_port;
    g_bt_tcp_port = default_bt_tcp_port;
    g_running = false;
}

int attach2net_subject(net_io_observer* observer) { return connection_manager::attach_to_current(observer); }

int get_listen_port(int kind) {
    switch (kind) {
        case 0: return g_zel_udp_port.load();
        case 1: return g_bt_udp_port.load();
        case 2: return g_bt_tcp_port.load();
        default: return 0;
    }
}

}  // namespace libvelmora::net_io
