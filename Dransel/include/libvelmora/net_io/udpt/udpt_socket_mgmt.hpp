// The udpt socket manager (`udpt_socket_mgmt`): the socket handles through which
// network I/O talks to udpt connections, and the two queues that carry that talk. The
// "up" queue holds requests (accept 0, connect 1, send 2, receive 3, close 4, cancel
// 5) made through `udpt_interface`; the completion queue holds what the connections
// report back (kinds 0-3). One pass (`do_run`) drains the requests, then the
// completions, and hands each finished request's packet to its handler's `handle_io`.
//
// A socket names its connection by the connection's address key and the serial drawn
// when the connection was made; the connection set may delete a connection without
// telling the table, so every use looks the connection up again and a miss completes
// the request at once with -1.
//
// A completion (`udpt_complete_irp`) owns its packet: for a send or receive (kinds 2,
// 3) the request's packet, whose `msg` is the message; for an accept (kind 0) a new
// packet whose `msg` is the peer's first message; none for a connect (kind 1). Send and
// receive completions go to the handle the finishing connection names (still bound to
// that address), never to whichever handle the address maps to by then.
//
// Socket handles run from 1 to 32766 (0 is never issued), counting down from a random
// start and skipping handles in use.
//
// Threads and locks (all recursive): `request_mutex` guards the up queue and the
// socket table and is held for a whole pass of do_run; `index_mutex` guards the
// address index; `accept_mutex` the accept list. Order: request, then index or
// accept. Requests are queued from any thread; do_run, on_finished_pkt and
// handle_duplicate_link run on the udpts thread, so every handle_io is called there.
// A pass finishes the requests and completions under the request lock and hands the
// packets to their handlers (and the completions to a test's sink) after letting it
// go, in the order it finished them: a handler may queue requests, open, bind or close
// handles from inside handle_io, from any thread (what it queues waits for the next
// pass). A handler gets its packets even when the pass closed its handle (it holds the
// handler until then).
// set_sink (a seam only tests set) may be called from any thread.
#pragma once

#include "libvelmora/utility/replaceable.hpp"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace libvelmora::net_io {

class net_io_packet;
class net_io_udpt_handler;
class udpt;
class udpts;

struct udpt_complete_irp {
    int kind = 0;                      // 0 accept, 1 connect, 2 send, 3 receive
    int result = 0;                    // 0 success, -1 failure
    std::uint64_t key = 0;             // connection key (get_ip_port_idx)
    std::uint32_t sock = 0xFFFFFFFFu;  // socket handle, all ones when none is named
    net_io_packet* packet = nullptr;   // owned (see above)
};

// Request kinds of the up queue beyond the completion kinds 0-3.
enum udpt_request_kind : int { udpt_irp_close = 4, udpt_irp_cancel = 5 };

// Takes each completion, and the packet with it (tests that watch the raw
// completions install one; the socket handling is then bypassed).
using udpt_completion_sink = std::function<void(udpt_complete_irp const&)>;

class udpt_socket_mgmt {
public:
    static constexpr int max_handle = 32766;

    // One request of the up queue.
    struct up_operations {
        int kind = 0;
        std::uint32_t sock = 0;
        boost::shared_ptr<net_io_udpt_handler> handler;  // empty for close
        net_io_packet* packet = nullptr;                 // owned; null for close
    };
    // One waiting accept.
    struct accept_ {
        int sock = -1;
        net_io_packet* packet = nullptr;  // owned
    };
    // One socket handle's state.
    struct udpt_socket {
        bool has_connection = false;
        std::uint64_t key = 0;     // the connection's address key
        std::uint64_t serial = 0;  // the connection's serial
        boost::shared_ptr<net_io_udpt_handler> handler;
        net_io_packet* pending_connect = nullptr;  // owned
    };

    // The first handle is drawn from utility::random().
    explicit udpt_socket_mgmt(udpts* owner);
    // Frees queued requests and their packets, every socket with its pending connect
    // packet, undrained completions and waiting accepts.
    virtual ~udpt_socket_mgmt();
    udpt_socket_mgmt(udpt_socket_mgmt const&) = delete;
    udpt_socket_mgmt& operator=(udpt_socket_mgmt const&) = delete;

    // A new handle with an empty socket.
    int open();
    // Binds the handler to the handle: 0, or -1 for an unknown handle or no handler.
    int create_iocp(std::uint32_t sock, boost::shared_ptr<net_io_udpt_handler> const& handler);
    // Queues a request (kinds 0, 1, 2, 3, 5) on the handler's current handle; takes
    // the packet; 0.
    int post_pkt(boost::shared_ptr<net_io_udpt_handler> const& handler, net_io_packet* pkt, int kind);
    // Queues a close of the handle.
    void close(std::uint32_t sock);

    // Appends a completion (the packet goes with it).
    int on_finished_pkt(std::uint64_t key, int result, net_io_packet* pkt, int kind);
    int on_finished_pkt(std::uint64_t key, int result, net_io_packet* pkt, int kind, std::uint32_t sock);
    // One pass: the requests, then the completions queued when it began; returns how
    // many there were.
    int do_run();
    // Whether a request or a completion waits for the next do_run.
    bool has_work();
    // A seam (utility/replaceable.hpp) that only tests set, to see the completions
    // themselves; the product always runs the socket handling. Replaces the sink; an
    // empty function restores the socket handling.
    void set_sink(udpt_completion_sink sink);

    // A SYN that starts the address over: the old link's handler gets a failed
    // receive and its handle is closed on the next pass.
    void handle_duplicate_link(std::uint32_t ip, std::uint16_t port);
    // The handle of an address, or -1. On a miss, a connection of that key created
    // more than setting 47 `udpt_time_out` ago is removed from the set.
    int find_sock_by_ip_port_idx(std::uint64_t key);
    // The key of a handle: true and the key when the index holds it.
    bool find_key_by_sock(std::uint32_t sock, std::uint64_t& key);

    // Binds the connection to the handle's socket (indexed by its key): 0, or -1.
    int assign_udpt_socket(std::uint32_t sock, udpt* u);
    // Detaches the socket's connection: its index entry removed; the live connection,
    // or null when it had none or the set already deleted it.
    udpt* break_udpt_socket(std::uint32_t sock);

    std::size_t pending() const { return completions.size(); }

private:
    friend struct udpt_peer;

    int new_socket_id();
    udpt_socket* socket_of(std::uint32_t sock);
    // The socket's connection if the set still holds it.
    udpt* live_connection(udpt_socket const& s);
    // Queues the packet for its handler (handed over at the end of the pass), or frees
    // it when there is none.
    void complete(boost::shared_ptr<net_io_udpt_handler> const& handler, net_io_packet* pkt);
    // Completes the request of that kind with result -1, length 0.
    void fail(boost::shared_ptr<net_io_udpt_handler> const& handler, net_io_packet* pkt, int kind);
    void handle_request(up_operations& op);
    void handle_completion(udpt_complete_irp& c);
    void handle_accept(udpt_complete_irp& c);
    void remove_socket(std::uint32_t sock);

    // A finished request's packet for its handler.
    struct handed_packet {
        boost::shared_ptr<net_io_udpt_handler> handler;
        net_io_packet* packet;  // owned until handed over
    };

    udpts* owner;
    std::vector<handed_packet> handed_;  // the pass's packets, under request_mutex
    std::map<std::uint32_t, std::unique_ptr<udpt_socket>> sockets;
    std::deque<accept_> accepts;
    std::map<std::uint64_t, std::uint32_t> index;
    std::deque<up_operations> up_queue;
    std::vector<udpt_complete_irp> completions;
    std::recursive_mutex request_mutex;
    std::recursive_mutex index_mutex;
    std::recursive_mutex accept_mutex;
    std::uint16_t next_handle;
    // Empty by default: the socket handling.
    utility::replaceable<udpt_completion_sink> sink{
        {"net_io", "net_io::udpt_socket_mgmt::set_sink", utility::seam_use::test_only}, {}};
};

}  // namespace libvelmora::net_io
