// The completion queue of the udpt socket manager and its address lookups as this
// build has them (no socket handles yet).
#include "libvelmora/net_io/udpt/udpt_socket_mgmt.hpp"

#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/net_io/udpt/udpts.hpp"

#include <utility>

namespace libvelmora::net_io {

udpt_socket_mgmt::~udpt_socket_mgmt() {
    for (udpt_complete_irp& c : completions) delete c.packet;
    completions.clear();
}

int udpt_socket_mgmt::on_finished_pkt(std::uint64_t key, int result, net_io_packet* pkt, int kind) {
    return on_finished_pkt(key, result, pkt, kind, 0xFFFFFFFFu);
}

int udpt_socket_mgmt::on_finished_pkt(std::uint64_t key, int result, net_io_packet* pkt, int kind,
                                      std::uint32_t sock) {
    udpt_complete_irp c;
    c.kind = kind;
    c.result = result;
    c.key = key;
    c.sock = sock;
    c.packet = pkt;
    completions.push_back(c);
    return 0;
}

int udpt_socket_mgmt::do_run() {
    std::vector<udpt_complete_irp> batch;
    batch.swap(completions);
    udpt_completion_sink current;
    {
        std::lock_guard<std::mutex> lock(sink_mutex);
        current = sink;
    }
    for (udpt_complete_irp const& c : batch) {
        if (current) {
            current(c);
            continue;
        }
        // No listener takes accepted connections in this build: an accept completion
        // removes its connection, as when no accept is waiting.
        if (c.kind == 0 && owner != nullptr) {
            if (udpt* u = owner->get_udpt_ptr_by_ip_port_idx(c.key)) owner->remove_udpt(u);
        }
        delete c.packet;
    }
    return static_cast<int>(batch.size());
}

void udpt_socket_mgmt::set_sink(udpt_completion_sink s) {
    std::lock_guard<std::mutex> lock(sink_mutex);
    sink = std::move(s);
}

void udpt_socket_mgmt::handle_duplicate_link(std::uint32_t ip, std::uint16_t port) {
    find_sock_by_ip_port_idx(get_ip_port_idx(ip, port));
}

int udpt_socket_mgmt::find_sock_by_ip_port_idx(std::uint64_t key) {
    // A connection that never got a handle does not outlive `udpt_time_out` once
    // something looks for it.
    if (owner != nullptr) {
        udpt* u = owner->get_udpt_ptr_by_ip_port_idx(key);
        if (u != nullptr && u->if_time_out()) owner->remove_udpt(u);
    }
    return -1;
}

bool udpt_socket_mgmt::find_key_by_sock(std::uint32_t, std::uint64_t&) { return false; }

}  // namespace libvelmora::net_io
