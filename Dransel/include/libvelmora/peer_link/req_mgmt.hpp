// `req_mgmt`: one peer's bookkeeping of outgoing sub-piece requests — how many the task
// handed it that still wait in its send queue, how many are on the wire unanswered, the
// slide window (most requests in flight), the silence time-out of the in-flight window
// and a smoothed interval between received sub-pieces (the peer's measure of the
// remote's speed). No I/O; the request messages themselves live in the peer's queue.
//
// Times are engine run-time milliseconds (utility::run_time). "Unset" is all ones.
//
// Threads: the scheduler thread that runs the owning peer; no locks.
#pragma once

#include <cstdint>

namespace libvelmora::peer {

class peer_node;

class req_mgmt {
public:
    static constexpr std::uint64_t unset = ~std::uint64_t{0};

    req_mgmt() = default;

    // Adds n requests the task allocated (queued, not yet sent).
    void add_req(int n) { un_send_req_ += n; }
    // Takes n from the in-flight count (a dropped request).
    void decrease_req(int n) { send_req_ -= n; }
    // Moves one request from queued to in flight.
    void send_req() {
        --un_send_req_;
        ++send_req_;
    }
    // Marks the queued request `req` sent: restarts the silence clock when the window
    // was empty, moves it to in flight, stamps its state (1) and send time. A call with
    // no queued request counted stops the program (an internal fault).
    void send_req(peer_node& req);
    // One in-flight request was answered: updates the interval average; returns now.
    std::uint64_t rcv_piece();
    // `req` leaves the window unanswered (state 1: in flight, 0: queued).
    void return_req(peer_node const& req);
    bool is_req_sendable() const { return send_req_ < slide_win_; }
    // Zeroes both counts, window 1, the three measurements unset; flags, the last
    // receive time and the life total stay.
    void reset();
    int get_req() const { return un_send_req_ + send_req_; }
    int get_send_req() const { return send_req_; }
    // How many more requests the task may allocate (never negative).
    int get_alloc_req() const {
        int const n = slide_win_ - send_req_ - un_send_req_;
        return n > 0 ? n : 0;
    }
    int get_slide_win() const { return slide_win_; }
    void set_slide_win(int n) { slide_win_ = n; }
    // Lowers the window by n while it is above 1.
    void decrease_slide_win(int n) {
        if (slide_win_ > 1) slide_win_ -= n;
    }
    std::uint64_t get_time_out() const { return time_out_; }
    // t must be above 0 (an internal fault otherwise).
    void set_time_out(std::uint64_t t);
    // True when requests are in flight and the window stayed silent longer than the
    // time-out (a clock difference that went negative also counts as expired).
    bool is_time_out() const;
    std::uint64_t get_last_sub_piece_time() const { return last_sub_piece_time_; }
    void set_last_sub_piece_time(std::uint64_t t) { last_sub_piece_time_ = t; }
    bool get_delay_timeout_flag() const { return delay_timeout_flag_; }
    void set_delay_timeout_flag(bool on) { delay_timeout_flag_ = on; }
    bool is_fast_peer() const { return fast_peer_; }
    void set_fast_peer(bool on) { fast_peer_ = on; }
    bool is_tokened() const { return tokened_; }
    void set_tokened(bool on) { tokened_ = on; }
    bool is_hidden_ms() const { return hidden_ms_flag_; }
    void set_hidden_ms_flag(bool on) { hidden_ms_flag_ = on; }
    void add_total_req_count(int n) { total_req_count_ += static_cast<std::uint64_t>(n); }
    std::uint64_t get_total_req_count() const { return total_req_count_; }
    std::uint64_t get_check_start_time() const { return check_start_time_; }
    std::uint64_t get_last_rcv_time() const { return last_rcv_time_; }

private:
    std::int32_t un_send_req_ = 0;
    std::int32_t send_req_ = 0;
    std::int32_t slide_win_ = 1;
    bool delay_timeout_flag_ = false;
    bool fast_peer_ = false;
    bool tokened_ = true;
    bool hidden_ms_flag_ = false;
    std::uint64_t check_start_time_ = unset;
    std::uint64_t time_out_ = unset;
    std::uint64_t last_sub_piece_time_ = unset;
    std::uint64_t last_rcv_time_ = 0;
    std::uint64_t total_req_count_ = 0;
};

}  // namespace libvelmora::peer
