// The end and the upkeep of a link both peer kinds share: the handshake time-out, the
// score the scheduler ranks peers by, and the release with its statistics report.
#include "libvelmora/peer_link/peer_common.hpp"

#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/p2p_nat_facts/nat_facts.hpp"
#include "libvelmora/peer_link/peer_settings.hpp"
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/conversions.hpp"

#include <boost/format.hpp>

#include <cstdlib>
#include <string>
#include <type_traits>

namespace libvelmora::peer {

namespace {

// Upload-log record of the peer report's value.
constexpr int ul_peer_report = 707;

// Score bases (lower ranks better).
constexpr std::uint32_t marks_media_server = 0x12000;
constexpr std::uint32_t marks_no_bitfield = 0xE000;
// The two supplier bases are int because they are passed through the calculate_*_supplier
// functions, whose results are cast back to unsigned before the rate or gap is applied.
constexpr int marks_vital_supplier = 0x6000;
constexpr std::uint32_t marks_uploading = 0x8000;
constexpr int marks_regular_supplier = 0xC000;
// More pieces apart than this makes a remote a regular supplier.
constexpr std::uint32_t regular_supplier_gap = 5;

}  // namespace

// Acts only while the link is still handshaking and no handshake has arrived. Returns -1 once it
// has closed the download side, otherwise 0; the error it stores is later sent in the peer report.
int peer_common::check_time_out() {
    if (download_state != dl_handshaking || (status & st_handshake_received)) return 0;
    if (link_timer.elapsed() < static_cast<double>(settings::handshake_timeout())) return 0;
    if (log_on()) log(boost::format(tagged("handshake time out|peer=%1%|")) % get_address());
    last_error = err_handshake_time_out;
    transfer_download_state(dl_closed);
    return -1;
}

// Branch order matters: a media server is ranked before its bitfield is looked at, and downloading
// outranks unchoking when both bits are set. Faster peers get lower marks.
std::uint32_t peer_common::calculate_marks() {
    auto const down = static_cast<std::uint32_t>(get_peer_properties(property_download_rate));
    auto const up = static_cast<std::uint32_t>(get_peer_properties(property_upload_rate));
    // Summed in 64 bits so two large rates cannot wrap. Rates of 2000000 and 500000 give 2500, so
    // a peer without a bitfield scores 57344 - 2500 = 54844.
    std::uint32_t const s = static_cast<std::uint32_t>((std::uint64_t{down} + up) / 1000);
    if (is_media_server()) {
        marks = marks_media_server - down / 1024;
    } else if (!(status & st_bitfield_received)) {
        marks = marks_no_bitfield - s;
    } else if (status & st_downloading) {
        marks = static_cast<std::uint32_t>(calculate_vital_supplier(marks_vital_supplier)) - s;
    } else if (status & st_am_unchoking) {
        marks = marks_uploading - s;
    } else {
        int const ours = downloader ? downloader->get_bitfield().count() : 0;
        // Compares piece counts only, not which pieces differ, and ignores who is ahead. A gap of
        // 5 still takes the bitfield base; a gap of 6 adds 600 / 64 = 9 to the regular supplier
        // mark.
        auto const d = static_cast<std::uint32_t>(std::abs(ours - remote_bitfield.count()));
        if (d > regular_supplier_gap)
            marks = static_cast<std::uint32_t>(calculate_regular_supplier(marks_regular_supplier)) + d * 100u / 64u;
        else
            marks = marks_no_bitfield - s;
    }
    return marks;
}

// Fields are positional, so an empty string after the first field still gets its separator and
// later fields keep their place.
std::string peer_common::peer_report_value() {
    std::string v;
    auto const field = [&v](auto const& x) {
        if (!v.empty()) v += '|';
        if constexpr (std::is_convertible_v<decltype(x), std::string const&>)
            v += x;
        else
            v += std::to_string(x);
    };
    field(static_cast<int>(reporter::report_version_common));
    field(utility::ip2string(p2p::get_nat_public_address()));
    field(utility::id2string(infohash));
    field(link_node.public_ip_);
    // Unsigned subtraction stays right across one wrap of the millisecond clock; 12999 ms is
    // reported as 12 seconds.
    field((now32() - handshake_time) / 1000u);
    field(download_flux.get_total_average_flux());
    field(upload_flux.get_total_average_flux());
    field(download_flux.get_total_len(0) >> 10);
    field(upload_flux.get_total_len(0) >> 10);
    field(last_error);
    field(report_kind());
    field(static_cast<int>(link_node.source));
    field(report_peer_id());
    return v;
}

void peer_common::send_peer_report() {
    std::string const value = peer_report_value();
    // The query percent-encodes the value, so raw peer-id bytes never reach the request
    // line as they are.
    std::string const path = reporter::report_query("peer", value, reporter::report_buffer_medium);
    reporter::report(path.c_str());
    if (logger::upload_log::if_upload(ul_peer_report))
        logger::upload_log::record_log(ul_peer_report, boost::format("%1%") % value);
}

// Ends with delete this, so the object must come from new and the caller must not touch it
// afterwards. The report goes first, while the link's state is still intact; a peer that never
// started running sends none.
int peer_common::release() {
    if (run_started) send_peer_report();
    clear_upload_download_state();
    release_req_queue(msg_type::none);
    release_resp_queue();
    if (connection) connection->release();
    delete this;
    return 0;
}

}  // namespace libvelmora::peer
