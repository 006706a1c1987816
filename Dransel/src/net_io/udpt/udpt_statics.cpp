// The udpt traffic meter's rate calculations (upload, download, requests).
#include "libvelmora/net_io/udpt/udpt_statics.hpp"

namespace libvelmora::net_io {

// Works on differences against the marks of the last busy calculation. An idle call zeroes the
// published rates and averages but leaves marks, totals and count alone, so the averages return
// with the next busy period, which is also charged with losses reported meanwhile.
void udpt_statics::calc_upload_factor() {
    const std::int32_t now = get_runtime();
    const std::uint32_t sent = get_send_packet() - send_packet_mark;
    // Unsigned subtraction keeps a wrapped clock well defined; the signed result shows a clock
    // that went back as a negative span.
    const std::int32_t span = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) -
                                                         static_cast<std::uint32_t>(upload_calc_time));
    if (sent == 0) {
        // An idle period: the next busy one is measured from the last busy calculation.
        loss_rate = 0;
        valid_upload_rate = 0;
        upload_rate = 0;
        avg_valid_upload_rate = 0;
        avg_loss_packet_rate = 0;
        return;
    }
    // Returns before a mark moves, so these packets stay in the next difference and nothing is
    // divided by a zero span.
    if (span <= 0) return;
    const std::uint32_t lost_now = get_loss_packet();
    const std::uint32_t lost = lost_now - loss_packet_mark;
    loss_packet_mark = lost_now;
    send_packet_mark += sent;
    // Losses per thousand packets sent: 5 lost of 200 give 5000 / 200 = 25.
    loss_rate = static_cast<std::uint32_t>(static_cast<std::int32_t>(lost * 1000) / static_cast<std::int32_t>(sent));
    const float secs = static_cast<float>(span) / 1000.0f;
    // More losses reported than packets sent in one period (resends asked for packets
    // of an earlier one) count as no valid traffic, not as a negative rate.
    const std::int64_t valid = lost < sent ? static_cast<std::int64_t>(sent - lost) * packet_bytes : 0;
    valid_upload_rate = static_cast<std::uint32_t>(static_cast<float>(valid) / secs);
    if (valid_upload_rate > max_valid_upload_rate) max_valid_upload_rate = valid_upload_rate;
    upload_rate = static_cast<std::uint32_t>(static_cast<float>(static_cast<std::int64_t>(sent) * packet_bytes) / secs);
    upload_calc_time = now;
    total_valid_upload_rate += valid_upload_rate;
    total_loss_rate += loss_rate;
    ++upload_calc_count;
    // A plain mean over busy periods, not weighted by length: rates of 100 and 300 give 200 even
    // if the second period was longer.
    avg_valid_upload_rate = total_valid_upload_rate / upload_calc_count;
    avg_loss_packet_rate = total_loss_rate / upload_calc_count;
}

// Unlike the upload side, a period with nothing received counts here: its rate of 0 pulls the
// average down.
void udpt_statics::calc_download_factor() {
    const std::int32_t now = get_runtime();
    const std::int32_t span = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) -
                                                         static_cast<std::uint32_t>(download_calc_time));
    if (span <= 0) return;
    const std::uint32_t rcvd_now = get_rcv_packet();
    const std::uint32_t received = rcvd_now - rcv_packet_mark;
    download_rate = static_cast<std::uint32_t>(static_cast<float>(static_cast<std::int64_t>(received) * packet_bytes) /
                                               (static_cast<float>(span) / 1000.0f));
    rcv_packet_mark = rcvd_now;
    download_calc_time = now;
    total_download_rate += download_rate;
    ++download_calc_count;
    avg_download_rate = total_download_rate / download_calc_count;
}

void udpt_statics::calc_reqeust_factor() {
    auto step = [](std::uint32_t* counter, std::uint32_t& mark, std::uint32_t& delta) {
        // Adding 0 reads the shared counter atomically without changing it. A counter at 120 with
        // a mark of 100 gives a delta of 20.
        const std::uint32_t v = utility::atomic_exchange_add(counter, 0u);
        delta = v - mark;
        mark = v;
    };
    step(&post_req_num, post_req_num_mark, post_req_num_delta);
    step(&send_mini_req, send_mini_req_mark, send_mini_req_delta);
    step(&send_age_req, send_age_req_mark, send_age_req_delta);
    step(&send_timeout_req, send_timeout_req_mark, send_timeout_req_delta);
    const std::uint32_t ic = get_init_connect();
    // A difference since the previous call, not divided by time, so its scale depends on how often
    // this method runs.
    init_connect_rate = ic - init_connect_mark;
    init_connect_mark = ic;
    const std::uint32_t sc = get_succ_init_connect();
    succ_connect_rate = sc - succ_init_connect_mark;
    succ_init_connect_mark = sc;
}

}  // namespace libvelmora::net_io
