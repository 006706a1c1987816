// The udpt connection set (`udpts`): the single owner of every udpt connection and
// home of the transport's thread. It takes the packets the udpt observer decodes on
// the reactor thread into a locked queue and, on its own thread, routes each to the
// connection of its address, creating a passive connection for a SYN from an address
// without one; creates active connections on request; runs every connection once per
// pass; deletes connections that fail, are removed, or whose address starts over with
// a new SYN after 2000 ms (the reconnect rule: a SYN carries nothing that could
// authenticate a restart, so a new SYN replaces an old link); and owns the socket
// manager with its request and completion queues.
//
// Half-open bound: passive connections whose peer has not yet delivered its handshake
// are capped by "deployment" key `udpt_max_half_open` (default 1024, read when the set
// is made); a SYN that would create one more is dropped and counted (the count is in
// the line logged for each refusal).
//
// Threads:
//   - socket reactor thread: deliver and on_rcv only, inside the subject's delivery
//     lock; deliver holds the instance lock and on_rcv rcv_mutex, each just around
//     the pointer and the push (so neither is ever held while calling out);
//   - any thread: open, create_iocp, post_pkt and close (the socket manager locks);
//   - udpts thread (the thread started by initial_udpts, or a test calling run_pass
//     by hand): everything else, including every connection's code. udpt_mutex is
//     recursive and taken around lookups, routing and changes of the map; the run of
//     the connections and the lookups of add_udpt rely on all changes happening on this
//     one thread.
// The loop pauses 20 ms after a pass, 100 ms once 5 s went by without packets,
// requests or completions (on the process clock; a stop ends the pause at once).
#pragma once

#include "libvelmora/net_io/udpt/udpt.hpp"
#include "libvelmora/net_io/udpt/udpt_mini_token_bucket.hpp"
#include "libvelmora/net_io/udpt/udpt_socket_mgmt.hpp"
#include "libvelmora/net_io/udpt/udpt_statics.hpp"
#include "libvelmora/utility/timer.hpp"

#include "base/WorkerThread.hpp"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace libvelmora::net_io {

class udpt_packet;

// Shares the total upload limit out: a connection may use one and a half times its
// part of the transport's valid sent packets. The limit is taken whole (it climbs past
// 2^31 on a long transfer) and a share above the 32-bit range is held at its top.
struct rate_functor {
    rate_functor(int valid_sent, std::uint32_t limit) : total_rate_limit(limit), total_valid_sent(valid_sent) {}
    void operator()(udpt* u) const;
    std::uint32_t total_rate_limit;
    int total_valid_sent;
};

// Name of the "deployment" key that bounds half-open passive connections.
inline constexpr wchar_t udpt_max_half_open_key[] = L"udpt_max_half_open";
inline constexpr std::int64_t default_udpt_max_half_open = 1024;

class udpts {
public:
    static constexpr double s_max_idle_time = 5;  // seconds
    static constexpr int busy_sleep_ms = 20;
    static constexpr int idle_sleep_ms = 100;
    // The period of each quality assessment step and of the "udpt_perf" report.
    static constexpr double assess_period_s = 5.0;
    static constexpr std::int32_t syn_restart_age_ms = 2000;

    // The process-wide set, made on the first call.
    static udpts* instance();
    // The set if one exists (no creation).
    static udpts* current();
    // Stops the thread (when started), deletes the set and clears the instance.
    static void destroy();
    // The udpt observer's sink: the packet to the current set's on_rcv, or deleted
    // when there is none.
    static void deliver(udpt_packet* pkt);

    virtual ~udpts();
    udpts(udpts const&) = delete;
    udpts& operator=(udpts const&) = delete;

    // Starts the udpts thread ("udpt") unless it runs; true.
    bool initial_udpts();

    // Reactor thread: queues a received packet (the set owns it); 0.
    int on_rcv(udpt_packet* pkt);
    // Routing of one received packet (the SYN rule first); takes it.
    int handle_pkt(udpt_packet* pkt);
    int if_rcv_syn_pkt(udpt_packet* pkt);

    virtual udpt* create_udpt(std::uint32_t ip, std::uint16_t port, int state, bool scramble);
    // A new connection (state 2 active, 1 passive), or null for address or port 0 or
    // an address that has one.
    udpt* add_udpt(std::uint32_t ip, std::uint16_t port, int state, bool scramble);
    // Deletes a connection of the set (nothing when it is not there); 0.
    int remove_udpt(udpt* u);
    udpt* get_udpt_ptr_by_ip_port_idx(std::uint64_t key);
    // Records a failed connection for deletion at the end of the pass; 0.
    int on_notify_udpt_fail(std::uint32_t ip, std::uint16_t port);
    int do_clear_fail_udpt();

    // A request for a connection: its post_irp when it is still in the set, else -1
    // (the packet then stays with the caller).
    int post_irp_to_peer(udpt* u, net_io_packet* pkt, int kind);
    // A cancel for the connection of a socket handle: 0, or -1 when there is none.
    int post_irp_cancel2udpt(int index, int offset, int length, std::uint32_t sock);
    // The socket operations of udpt_interface, forwarded to the socket manager.
    int open() { return socket_mgmt->open(); }
    int create_iocp(std::uint32_t sock, boost::shared_ptr<net_io_udpt_handler> const& handler) {
        return socket_mgmt->create_iocp(sock, handler);
    }
    int post_pkt(boost::shared_ptr<net_io_udpt_handler> const& handler, net_io_packet* pkt, int kind) {
        return socket_mgmt->post_pkt(handler, pkt, kind);
    }
    void close(std::uint32_t sock) { socket_mgmt->close(sock); }

    // The connections' completions, to the socket manager's queue.
    int on_finished_pkt(std::uint64_t key, int result, net_io_packet* pkt, int kind);
    int on_finished_pkt(std::uint64_t key, int result, net_io_packet* pkt, int kind, std::uint32_t sock);

    // One pass: completions, received packets, one run of every connection; returns
    // the work found.
    int do_run();
    // One turn of the thread loop without its sleep: do_run, quality assessment,
    // clearing of failed connections, report; returns the sleep that follows (ms).
    int run_pass();
    // When the next pass has work, on the process clock: the smallest time point while
    // a connection, a packet or a request is there or work was seen in the last 5 s;
    // otherwise the next quality assessment (every 5 s, as while busy). A packet or a
    // request from another thread wakes the thread (wake).
    platform::Clock::steady_time next_pass_due();
    // Ends the thread's sleep for want of work (or the next one). Any thread.
    void wake() { udpt_thread.wake(); }
    // Quality assessment, each step at most once per 5 s (its own timer, started at
    // the first pass): the transport-wide rates, then the total upload limit adapted to
    // the valid upload rate, then the limit shared out and the connections ordered by
    // their marks; report_quality writes the "udpt_perf" line to the log (when it is on).
    void assess_total_quality();
    void assess_local_rate_limit();
    void assess_quality();
    void report_quality();
    utility::mini_token_bucket& get_global_limit_rate_adp() { return rate_adp; }
    std::uint32_t get_total_upload_rate_limit() const { return rate_limit; }
    // Sets the total upload limit (at least 40000 B/s); a limit equal to the old one
    // is raised by 5120, except at the top of the 32-bit range, where it stays. The
    // adaptation holds a limit that would leave the range at that top.
    void set_total_upload_rate_limit(std::uint32_t r);
    std::uint32_t get_upload_rate() const { return global_meter.get_upload_rate(); }
    std::uint32_t get_download_rate() const { return global_meter.get_download_rate(); }
    std::uint32_t get_valid_upload_rate() const { return global_meter.get_valid_upload_rate(); }
    std::uint32_t get_last_add_rate() const { return last_add_rate_; }
    std::size_t send_req_count() const { return send_req_udpt; }
    std::size_t recv_data_count() const { return recv_data_udpt; }
    std::list<udpt*> const& connections() const { return udpt_list; }

    udpt_statics& get_global_meter() { return global_meter; }
    udpt_socket_mgmt* get_socket_mgmt() { return socket_mgmt.get(); }
    std::size_t size() const { return udpt_list.size(); }
    std::size_t half_open() const { return half_open_count; }
    std::int64_t max_half_open() const { return max_half_open_; }

private:
    friend struct udpt_peer;

    udpts();
    void operator()();
    bool is_half_open(udpt const* u) const;
    // Erases the connection from the list (not the map) and deletes it.
    void delete_connection(std::list<udpt*>::iterator it);

    std::map<std::uint64_t, udpt*> udpt_map;
    std::list<udpt*> udpt_list;  // owned
    std::vector<std::uint64_t> fail_udpt_list;
    std::list<udpt_packet*> rcv_pkt_list;  // owned
    std::recursive_mutex udpt_mutex;
    platform::WorkerThread udpt_thread{"udpt"};
    std::recursive_mutex rcv_mutex;
    udpt_statics global_meter;
    std::unique_ptr<udpt_socket_mgmt> socket_mgmt;
    std::unique_ptr<utility::timer> idle_timer;
    std::size_t half_open_count = 0;
    std::uint64_t refused_syns = 0;  // SYNs dropped at the half-open bound
    std::int64_t max_half_open_;

    // Upload limit and its adaptation (udpts thread).
    static constexpr std::uint32_t initial_rate_limit = 40000;
    utility::mini_token_bucket rate_adp;
    std::uint32_t rate_limit = initial_rate_limit;
    std::uint32_t last_add_rate_ = initial_rate_limit;
    std::uint32_t now_valid_rate = 0;
    std::uint32_t last_valid_rate = 0;
    float last_divi = 0;
    std::unique_ptr<utility::timer> total_timer;
    std::unique_ptr<utility::timer> limit_timer;
    std::unique_ptr<utility::timer> share_timer;
    std::unique_ptr<utility::timer> tr;
    std::size_t send_req_udpt = 0;
    std::size_t recv_data_udpt = 0;
};

}  // namespace libvelmora::net_io
