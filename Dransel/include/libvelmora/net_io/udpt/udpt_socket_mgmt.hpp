// The completion side of the udpt socket manager (`udpt_socket_mgmt`): the queue into
// which the connections report finished requests, drained once per pass of the
// connection set. In this build no socket handle exists yet: every completion goes to
// a replaceable sink, and the address lookups find no handle.
//
// A completion (`udpt_complete_irp`) owns its packet: for a send or receive (kinds 2,
// 3) the request's packet, whose `msg` is the message; for an accept (kind 0) a new
// packet whose `msg` is the peer's first message; none for a connect (kind 1).
//
// Threads: on_finished_pkt and do_run run on the udpts thread only; set_sink may be
// called from any thread (the sink is read under a lock), and the sink runs on the
// udpts thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace libvelmora::net_io {

class net_io_packet;
class udpts;

struct udpt_complete_irp {
    int kind = 0;                      // 0 accept, 1 connect, 2 send, 3 receive
    int result = 0;                    // 0 success, -1 failure
    std::uint64_t key = 0;             // connection key (get_ip_port_idx)
    std::uint32_t sock = 0xFFFFFFFFu;  // socket handle, all ones when none is named
    net_io_packet* packet = nullptr;   // owned (see above)
};

// Takes each completion, and the packet with it.
using udpt_completion_sink = std::function<void(udpt_complete_irp const&)>;

class udpt_socket_mgmt {
public:
    explicit udpt_socket_mgmt(udpts* owner) : owner(owner) {}
    // Frees the packets of completions never drained.
    virtual ~udpt_socket_mgmt();
    udpt_socket_mgmt(udpt_socket_mgmt const&) = delete;
    udpt_socket_mgmt& operator=(udpt_socket_mgmt const&) = delete;

    // Appends a completion (the packet goes with it).
    int on_finished_pkt(std::uint64_t key, int result, net_io_packet* pkt, int kind);
    int on_finished_pkt(std::uint64_t key, int result, net_io_packet* pkt, int kind, std::uint32_t sock);
    // One pass: hands every completion queued so far to the sink, oldest first;
    // returns how many there were. Without a sink the packets are freed, and an accept
    // (no listener here) removes its connection from the set.
    int do_run();
    // Replaces the sink; an empty function restores the default.
    void set_sink(udpt_completion_sink sink);

    // A SYN from the address of a connection old enough to be a new attempt: the
    // address has no handle in this build, so only the lookup's rule applies.
    void handle_duplicate_link(std::uint32_t ip, std::uint16_t port);
    // The handle of an address: -1 in this build. On a miss, a connection of that key
    // created more than setting 47 `udpt_time_out` ago is removed from the set.
    int find_sock_by_ip_port_idx(std::uint64_t key);
    // The key of a handle: none in this build.
    bool find_key_by_sock(std::uint32_t sock, std::uint64_t& key);

    std::size_t pending() const { return completions.size(); }

private:
    udpts* owner;
    std::vector<udpt_complete_irp> completions;
    std::mutex sink_mutex;
    udpt_completion_sink sink;
};

}  // namespace libvelmora::net_io
