// The request window's operations that read the clock or check their callers.
#include "libvelmora/peer_link/req_mgmt.hpp"

#include "libvelmora/peer/peer_node.hpp"
#include "libvelmora/utility/clock.hpp"

#include <cstdio>
#include <cstdlib>

namespace libvelmora::peer {

namespace {

// An internal consistency check: callers keep these true, network input cannot break
// them. A violation is a programming fault and stops the program.
void check(bool ok, char const* what) {
    if (ok) return;
    std::fprintf(stderr, "src/peer/req_mgmt: assertion failed: %s\n", what);
    std::abort();
}

std::uint64_t now_ms() { return static_cast<std::uint64_t>(utility::run_time()); }

}  // namespace

void req_mgmt::send_req(peer_node& req) {
    check(un_send_req_ > 0, "un_send_req_>0");
    std::uint64_t const now = now_ms();
    if (check_start_time_ == unset || send_req_ == 0) {
        // The first request, or one entering an empty window, starts the silence clock
        // and the interval base again.
        check_start_time_ = now;
        last_rcv_time_ = now;
    }
    send_req();
    req.req_state = 1;
    req.send_time = static_cast<std::uint32_t>(now);
}

std::uint64_t req_mgmt::rcv_piece() {
    --send_req_;
    std::uint64_t const now = now_ms();
    if (check_start_time_ != unset) {
        if (last_sub_piece_time_ == unset)
            last_sub_piece_time_ = now - last_rcv_time_;
        else
            last_sub_piece_time_ = (last_sub_piece_time_ + now - last_rcv_time_) >> 1;
    }
    last_rcv_time_ = now;
    check_start_time_ = now;
    return now;
}

void req_mgmt::return_req(peer_node const& req) {
    if (req.req_state == 1) {
        if (send_req_ > 0) --send_req_;
        check_start_time_ = now_ms();
    } else if (req.req_state == 0) {
        --un_send_req_;
    }
}

void req_mgmt::reset() {
    un_send_req_ = 0;
    send_req_ = 0;
    slide_win_ = 1;
    check_start_time_ = unset;
    time_out_ = unset;
    last_sub_piece_time_ = unset;
}

void req_mgmt::set_time_out(std::uint64_t t) {
    check(t > 0, "time>0");
    time_out_ = t;
}

bool req_mgmt::is_time_out() const {
    if (check_start_time_ == unset || time_out_ == unset || send_req_ == 0) return false;
    auto const now32 = static_cast<std::uint32_t>(now_ms());
    auto const start32 = static_cast<std::uint32_t>(check_start_time_);
    auto const elapsed = static_cast<std::int64_t>(static_cast<std::int32_t>(now32 - start32));
    return static_cast<std::uint64_t>(elapsed) > time_out_;
}

}  // namespace libvelmora::peer
