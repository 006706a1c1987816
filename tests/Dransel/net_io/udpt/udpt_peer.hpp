// The reliable-UDP tests' view of a connection's base, upload, download and control
// layers, its congestion window, the socket manager and the connection set: the queues,
// records and window they check (among them the receives the upper layer has posted),
// the socket manager's handles and queued requests, the steps of the upload and
// download sides they run on their own, the set's count of SYNs refused at the
// half-open bound and its limit adaptation state they start a case from. Everything here runs on the test's thread in place of
// the udpts thread, as the layers' own calls do.
#pragma once

#include "libvelmora/net_io/udpt/udpt_congestion_window.hpp"
#include "libvelmora/net_io/udpt/udpt_ctrl_msg.hpp"
#include "libvelmora/net_io/udpt/udpt_minireq.hpp"
#include "libvelmora/net_io/udpt/udpt_send_piece.hpp"
#include "libvelmora/net_io/udpt/udpt_send_req.hpp"
#include "libvelmora/net_io/udpt/udpt_socket_mgmt.hpp"
#include "libvelmora/net_io/udpt/udpts.hpp"
#include "libvelmora/net_io/udpt_packet.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <vector>

namespace libvelmora::net_io {

struct udpt_peer {
    // ---- connection base (udpt) ----
    // Receives the upper layer has posted and no packet has filled yet.
    static std::size_t posted_receives(udpt const& u) { return u.rcv_irp_queue.size(); }

    // ---- upload side (udpt_send_piece) ----
    static std::deque<udpt_packet*> const& minireq_queue(udpt_send_piece const& u) { return u.rcvd_minireq_queue; }
    static std::map<int, std::int32_t>& transacted(udpt_send_piece& u) { return u.transacted_seqs; }
    static std::list<udpt_send_piece::subreq> const& waiting(udpt_send_piece const& u) { return u.waiting_subreqs; }
    static std::map<std::uint64_t, udpt_send_piece::subpiece_info> const& held(udpt_send_piece const& u) {
        return u.subpieces;
    }
    static int get_sended_piece_queue_size(udpt_send_piece const& u) { return u.sended_piece_queue_size; }
    static void set_sended_piece_queue_size(udpt_send_piece& u) { u.set_sended_piece_queue_size(); }
    static void clean_tranacted_seq(udpt_send_piece& u) { u.clean_tranacted_seq(); }

    // ---- download side (udpt_send_req) ----
    static udpt_congestion_window& window(udpt_send_req& u) { return u.cw_; }
    static std::size_t queued_minipieces(udpt_send_req const& u) { return u.rcvd_minipiece_queue_.size(); }
    static std::size_t cells(udpt_send_req const& u) { return u.rcvd_subpiece_map_.size(); }
    static std::list<std::uint64_t> const& finished(udpt_send_req const& u) { return u.finished_subpiece_list_; }
    static udpt_send_req::rcvd_subpiece_cell const* cell(udpt_send_req const& u, std::uint32_t index,
                                                          std::uint32_t offset) {
        auto it = u.rcvd_subpiece_map_.find(get_subpiece_idx(index, offset));
        return it == u.rcvd_subpiece_map_.end() ? nullptr : &it->second;
    }
    static std::uint32_t next_req_seq(udpt_send_req const& u) { return u.req_seq_; }
    static int get_rtt(udpt_send_req const& u) { return u.rtt; }
    static void set_win_size(udpt_send_req& u) { u.set_win_size(); }

    // ---- congestion window ----
    // Sequence numbers held, front first.
    static std::vector<int> sequences(udpt_congestion_window const& w) {
        std::vector<int> out;
        for (udpt_packet const* p : w.cw_list_) out.push_back(p->seq);
        return out;
    }
    static std::int32_t last_event_time(udpt_congestion_window const& w) { return w.last_event_time_; }

    // ---- control channel (udpt_ctrl_msg) ----
    static std::size_t queued_ctl(udpt_ctrl_msg const& u) { return u.ctl_irp_queue.size(); }
    static std::size_t in_flight_ctl(udpt_ctrl_msg const& u) { return u.ctl_map.size(); }
    static std::size_t received_ctl(udpt_ctrl_msg const& u) { return u.rcvd_ctl_queue.size(); }
    static int get_last_rcvd_ctl_seq(udpt_ctrl_msg const& u) { return u.last_rcvd_ctl_seq; }

    // ---- socket manager (udpt_socket_mgmt) ----
    static std::size_t socket_count(udpt_socket_mgmt& m) {
        std::lock_guard<std::recursive_mutex> lock(m.request_mutex);
        return m.sockets.size();
    }
    static std::size_t waiting_accepts(udpt_socket_mgmt& m) {
        std::lock_guard<std::recursive_mutex> lock(m.accept_mutex);
        return m.accepts.size();
    }
    static bool has_socket(udpt_socket_mgmt& m, std::uint32_t sock) {
        std::lock_guard<std::recursive_mutex> lock(m.request_mutex);
        return m.sockets.count(sock) != 0;
    }
    // Calls f with each queued request (kind, handle, packet), oldest first, under the
    // request lock (f reads the packets; it must not wait for another thread that uses
    // the manager).
    static void for_each_request(udpt_socket_mgmt& m,
                                 std::function<void(int, std::uint32_t, net_io_packet const*)> const& f) {
        std::lock_guard<std::recursive_mutex> lock(m.request_mutex);
        for (auto const& op : m.up_queue) f(op.kind, op.sock, op.packet);
    }
    // The next handle a new socket takes (1 for a value outside 1..max_handle).
    static void set_next_handle(udpt_socket_mgmt& m, std::uint16_t next) {
        std::lock_guard<std::recursive_mutex> lock(m.request_mutex);
        m.next_handle = next >= 1 && next <= udpt_socket_mgmt::max_handle ? next : 1;
    }

    // ---- connection set (udpts) ----
    // SYNs dropped because the half-open connections were at their bound.
    static std::uint64_t refused_syn_count(udpts const& set) { return set.refused_syns; }
    // The limit adaptation's state: (last valid rate, last change).
    static void set_rate_state(udpts& set, std::uint32_t last_valid, std::uint32_t last_add) {
        set.last_valid_rate = last_valid;
        set.last_add_rate_ = last_add;
    }
};

}  // namespace libvelmora::net_io
