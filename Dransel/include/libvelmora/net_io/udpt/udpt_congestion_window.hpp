// The congestion window of a udpt connection's download side
// (`udpt_congestion_window`): the mini requests sent to the peer and not yet answered,
// in release order, with the three rules that send them again: a window-wide time-out
// derived from the measured round-trip time (the leading run of one sub-piece resent
// at once), an ageing rule driven by the sequence numbers of arriving answers (an
// overtaken front request is resent and moved to the back), and a per-request 1000 ms
// rule. A request stays until answered, cancelled or the window goes; the window owns
// every packet it holds.
//
// Threads: the udpts thread only (the download side's run and its cancel); no lock.
#pragma once

#include <cstdint>
#include <vector>

namespace libvelmora::net_io {

class udpt;
class udpt_packet;

class udpt_congestion_window {
public:
    static constexpr int initial_size = 13;
    static constexpr int request_resend_ms = 1000;

    udpt_congestion_window() = default;
    ~udpt_congestion_window();
    udpt_congestion_window(udpt_congestion_window const&) = delete;
    udpt_congestion_window& operator=(udpt_congestion_window const&) = delete;

    // The owning connection; every transmission goes through its send.
    void set_udpt(udpt* u) { udpt_ptr_ = u; }
    void set_size(int n) { cw_size_ = n; }
    int get_win_size() const { return cw_size_; }
    int get_cur_size() const { return static_cast<int>(cw_list_.size()); }
    bool isfull() const { return get_cur_size() >= cw_size_; }
    bool isempty() const { return cw_list_.empty(); }

    // Takes a mini request and appends it, sending it at once when send is true.
    void push_packet(udpt_packet* pkt, bool send);
    // Retires the request with sequence number s (then runs the ageing rule); whether
    // one was held.
    bool del_req_packet(int s);
    // Ageing rule for an answer with sequence number s; 0.
    int handle_aging_pkt(int s);
    // age 0 -> 1, 1 -> 2, 2 -> 1; other values stay.
    static void change_aging_status(udpt_packet* pkt);
    // Window-wide time-out, with the connection's round-trip time in ms (0 unmeasured).
    void if_schedule_time_out(int rtt);
    // Sends every request whose last send is more than 1000 ms ago.
    void force_resend_timeout_req();
    // Removes the requests of one sub-piece (index, offset, sub-piece length).
    void clear_subpiece_req(std::uint32_t idx, std::uint32_t offset, std::uint32_t len);

    // The time-out of the window-wide rule for a round-trip time: rtt_min..rtt_max
    // around 2 x rtt (settings 17 and 18, 800 and 600 ms by default).
    static int time_out_for(int rtt);
    // The packet with sequence number s, or null.
    udpt_packet const* find(int s) const;

private:
    friend struct udpt_peer;

    void transmit(udpt_packet* pkt);

    std::vector<udpt_packet*> cw_list_;  // owned
    int cw_size_ = initial_size;
    std::int32_t last_event_time_ = 0;
    udpt* udpt_ptr_ = nullptr;
};

}  // namespace libvelmora::net_io
