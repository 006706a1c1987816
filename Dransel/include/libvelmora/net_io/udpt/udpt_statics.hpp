// The reliable transport's traffic meter (`udpt_statics`): one inside every udpt
// connection and one transport-wide in the connection set: its counters, their adders
// and the rate calculations over them. Rates count every packet as 1400 bytes.
//
// Threads: the adders are atomic and may be raised from any code path of the
// transport; the other fields are read and written on the udpts thread only.
#pragma once

#include "libvelmora/utility/atomic.hpp"
#include "libvelmora/utility/clock.hpp"

#include <cstdint>

namespace libvelmora::net_io {

class udpt_statics {
public:
    udpt_statics()
        : upload_calc_time(get_runtime()), download_calc_time(get_runtime()) {}
    virtual ~udpt_statics() = default;

    // Each adds n atomically and returns the value after the addition.
    std::uint32_t add_send_packet(std::uint32_t n) { return utility::atomic_exchange_add(&send_packet, n); }
    std::uint32_t add_loss_packet(std::uint32_t n) { return utility::atomic_exchange_add(&loss_packet, n); }
    std::uint32_t add_rcv_packet(std::uint32_t n) { return utility::atomic_exchange_add(&rcv_packet, n); }
    std::uint32_t add_init_connect(std::uint32_t n) { return utility::atomic_exchange_add(&init_connect, n); }
    std::uint32_t add_passive_connect(std::uint32_t n) { return utility::atomic_exchange_add(&passive_connect, n); }
    std::uint32_t add_succ_init_connect(std::uint32_t n) {
        return utility::atomic_exchange_add(&succ_init_connect, n);
    }
    std::uint32_t add_post_req_num(std::uint32_t n) { return utility::atomic_exchange_add(&post_req_num, n); }
    std::uint32_t add_send_mini_req(std::uint32_t n) { return utility::atomic_exchange_add(&send_mini_req, n); }
    std::uint32_t add_send_age_req(std::uint32_t n) { return utility::atomic_exchange_add(&send_age_req, n); }
    std::uint32_t add_send_timeout_req(std::uint32_t n) {
        return utility::atomic_exchange_add(&send_timeout_req, n);
    }

    // The counters as they stand (atomic reads).
    std::uint32_t get_send_packet() { return utility::atomic_exchange_add(&send_packet, 0); }
    std::uint32_t get_loss_packet() { return utility::atomic_exchange_add(&loss_packet, 0); }
    std::uint32_t get_rcv_packet() { return utility::atomic_exchange_add(&rcv_packet, 0); }
    std::uint32_t get_init_connect() { return utility::atomic_exchange_add(&init_connect, 0); }
    std::uint32_t get_passive_connect() { return utility::atomic_exchange_add(&passive_connect, 0); }
    std::uint32_t get_succ_init_connect() { return utility::atomic_exchange_add(&succ_init_connect, 0); }

    std::uint32_t get_loss_rate() const { return loss_rate; }
    std::uint32_t get_upload_rate() const { return upload_rate; }
    std::uint32_t get_valid_upload_rate() const { return valid_upload_rate; }
    std::uint32_t get_download_rate() const { return download_rate; }
    std::uint32_t get_max_valid_upload_rate() const { return max_valid_upload_rate; }
    std::uint32_t get_avg_loss_packet_rate() const { return avg_loss_packet_rate; }
    std::uint32_t get_avg_valid_upload_rate() const { return avg_valid_upload_rate; }
    std::uint32_t get_avg_download_rate() const { return avg_download_rate; }
    std::uint32_t get_init_connect_rate() const { return init_connect_rate; }
    std::uint32_t get_succ_connect_rate() const { return succ_connect_rate; }

    // Upload rates of the period since the last calculation that had traffic: loss per
    // mille, bytes per second sent and sent-not-lost, with their means and maximum. A
    // period without sends reads 0 and leaves the period's start where it was.
    void calc_upload_factor();
    // Download rate of the period since the last calculation, with its mean.
    void calc_download_factor();
    // Growth of the request and connect counters since the last call.
    void calc_reqeust_factor();

    // Bytes one packet counts for in the rates.
    static constexpr std::uint32_t packet_bytes = 1400;

    // The run time in ms as a 32-bit integer.
    static std::int32_t get_runtime() { return static_cast<std::int32_t>(utility::run_time()); }

    std::uint32_t send_packet = 0;
    std::uint32_t send_packet_mark = 0;
    std::uint32_t loss_packet = 0;
    std::uint32_t loss_packet_mark = 0;
    std::uint32_t rcv_packet = 0;
    std::uint32_t rcv_packet_mark = 0;
    std::uint32_t loss_rate = 0;
    std::uint32_t upload_rate = 0;
    std::uint32_t valid_upload_rate = 0;
    std::uint32_t download_rate = 0;
    std::uint32_t max_valid_upload_rate = 0;
    std::uint32_t avg_loss_packet_rate = 0;
    std::uint32_t avg_valid_upload_rate = 0;
    std::uint32_t avg_download_rate = 0;
    std::uint32_t total_loss_rate = 0;
    std::uint32_t total_valid_upload_rate = 0;
    std::uint32_t total_download_rate = 0;
    std::uint32_t upload_calc_count = 0;
    std::uint32_t download_calc_count = 0;
    std::uint32_t init_connect = 0;
    std::uint32_t init_connect_mark = 0;
    std::uint32_t passive_connect = 0;
    std::uint32_t init_connect_rate = 0;
    std::uint32_t succ_init_connect = 0;
    std::uint32_t succ_init_connect_mark = 0;
    std::uint32_t succ_connect_rate = 0;
    std::uint32_t post_req_num = 0;
    std::uint32_t send_mini_req = 0;
    std::uint32_t send_age_req = 0;
    std::uint32_t send_timeout_req = 0;
    std::uint32_t post_req_num_mark = 0;
    std::uint32_t send_mini_req_mark = 0;
    std::uint32_t send_age_req_mark = 0;
    std::uint32_t send_timeout_req_mark = 0;
    std::uint32_t post_req_num_delta = 0;
    std::uint32_t send_mini_req_delta = 0;
    std::uint32_t send_age_req_delta = 0;
    std::uint32_t send_timeout_req_delta = 0;
    std::int32_t upload_calc_time;
    std::int32_t download_calc_time;
};

}  // namespace libvelmora::net_io
