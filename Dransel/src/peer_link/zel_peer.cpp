// The own-protocol peer: its handshake, bitfield, have messages and dispatch, and its
// download differences (token probe, tokenless start, merged media-server requests,
// the transport's window hint), its keep-alive and per-tick checks.
#include "libvelmora/peer_link/zel_peer.hpp"

#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/peer/handshake.hpp"
#include "libvelmora/peer_link/peer_settings.hpp"
#include "libvelmora/peer/p2p_protocol.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/flux.hpp"
#include "libvelmora/utility/random.hpp"

#include <boost/format.hpp>

#include <cstring>
#include <string>

namespace libvelmora::peer {

namespace {

// Numbers of the upload-log records written below. Each is first put to if_upload, so the text is
// not formatted when that record is not wanted.
constexpr int ul_handshake_accepted = 12;
constexpr int ul_merged_request = 33;
constexpr int ul_handshake_refused = 45;

// Byte offsets of the advertised rates in the own handshake record (8 KiB units).
constexpr int at_current_download = 25;
constexpr int at_current_upload = 26;
constexpr int at_max_upload = 27;
constexpr int at_max_download = 72;

}  // namespace

zel_peer::zel_peer(peer_mode_type mode, connection_ptr connection_, downloader::downloader_interface_for_peer* task,
                   utility::peer_link_node const& node)
    : peer_common(std::move(connection_), task, node) {
    // The base constructor does not get the mode, so it is stored here; peer_kind is 1 for a media
    // server and 0 otherwise, and parse_handshake works it out again.
    peer_mode = mode;
    peer_kind = is_media_server() ? 1 : 0;
}

// Fills one record with the task's infohash, the own peer id and the process-wide rates, task
// counts and peer count, and queues it. The st_handshake_sent status set at the end is what
// broadcast_have requires before it queues anything.
int zel_peer::send_handshake() {
    handshake_sent_time = now32();
    auto const track = static_cast<std::uint32_t>(settings::enable_peer_track());
    auto const request2 = static_cast<std::uint32_t>(settings::enable_request2());
    bool const passive = peer_mode == peer_mode_passive;
    // Only a passive peer puts its public address and UDP port in the record; in the other modes
    // both fields go out with all bits set.
    std::uint32_t const ip = passive ? link_node.public_ip_ : 0xFFFFFFFFu;
    std::uint16_t const port = passive ? link_node.udpport : 0xFFFF;
    auto* gi = global_info::get_instance();
    zel_handshake record(infohash.data(), infohash.size(), gi->get_global_peer_id(), utility::peer_id::size, track, ip,
                         port, utility::random(), 1);
    record.max_speeds(gi->max_download_speed(), gi->max_upload_speed());
    record.current_speeds(gi->current_download_speed(), gi->current_upload_speed());
    record.tasks(gi->current_tasks(), gi->current_running_tasks());
    record.peers(gi->current_peers(), 0);
    record.enable_request2(request2);

    queue_with_payload(msg_type::handshake, record.data(), zel_handshake::size);
    set_status(st_handshake_sent);
    return 0;
}

// Null data is read as an empty record. Versions 0 and -1 are refused, and the infohash is
// compared only after the version has passed. A refusal closes the peer and returns -1 before
// link_node is touched, so a rejected record leaves no rates or peer id behind.
int zel_peer::parse_handshake(char const* data, std::size_t len) {
    zel_handshake const record(data ? data : "", data ? len : 0);
    int const version = record.version(zel_handshake_check::enabled());
    // A record for another task is refused like a bad one: the remote is not a source of
    // this task's pieces.
    bool const refused = version == 0 || version == -1 || !is_own_infohash(record.info_hash());
    if (refused) {
        close(err_handshake_refused);
        if (logger::upload_log::if_upload(ul_handshake_refused))
            logger::upload_log::record_log(ul_handshake_refused,
                                           boost::format("%1%|%2%") % log_addr_info() % version);
        if (log_on())
            log(boost::format("parse_handshake|peer=%1%|fhs.version=%2%|") % log_addr_info() % version);
        return -1;
    }

    // The step through unsigned char keeps a byte above 127 from being sign-extended where char is
    // signed: 0xC8 must read as 200, not 4294967240.
    auto const byte = [&](int at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(record.data()[at])); };
    // value1 keeps the remote's current upload and value2 its current download, still in 8 KiB
    // units; get_kernel_info scales them to bytes.
    link_node.value1 = byte(at_current_upload);
    link_node.value2 = byte(at_current_download);
    link_node.value3 = byte(at_max_upload);
    link_node.max_download_rate = byte(at_max_download);
    if (log_on())
        log(boost::format("[peer info]peer download upload info|peer=%1%|max_upload_rate=%2%|upload_rate=%4%|"
                          "max_download_rate=%3%|download_rate=%5%|total_tasks=%6%|running_tasks=%7%|") %
            get_address() % link_node.value3 % link_node.max_download_rate % link_node.value1 % link_node.value2 %
            byte(68) % byte(71));

    link_node.peer_id = utility::peer_id(record.peer_id(), utility::peer_id::size);
    peer_kind = is_media_server() ? 1 : 0;
    set_status(st_handshake_received);
    if (logger::upload_log::if_upload(ul_handshake_accepted))
        logger::upload_log::record_log(ul_handshake_accepted,
                                       boost::format("%1%|%2%|%3%|%4%|%5%|%6%") % log_addr_info() %
                                           utility::id2string(infohash) % link_node.value3 % link_node.value1 %
                                           link_node.max_download_rate % link_node.value2);
    return 0;
}

int zel_peer::send_bitfield() { return queue_task_bitfield(false); }

// Queues a have message only once the own handshake was sent, the link is connected or
// downloading, and the remote lacks the piece. The range test must stand before get_bit, which it
// guards; with an empty remote bitfield no index passes. A return of -1 means nothing was queued.
int zel_peer::broadcast_have(std::uint32_t piece) {
    bool const connected = download_state == dl_connected || download_state == dl_downloading;
    bool const in_range = piece < static_cast<std::uint32_t>(remote_bitfield.size());
    if (!(status & st_handshake_sent) || !connected || !in_range || remote_bitfield.get_bit(static_cast<int>(piece)))
        return -1;
    peer_node msg(msg_type::have);
    msg.set_index(piece);
    send_queue.push_back(std::move(msg));
    return 0;
}

int zel_peer::get_kernel_info(peer_kernel_info& info) {
    peer_common::get_kernel_info(info);
    // Set after the base call so that these values stand. The source is a single byte, so the
    // largest product, 255 * 8192 = 2088960, fits an int.
    info.remote_download_rate = static_cast<int>(link_node.value2 * 8192u);
    info.remote_upload_rate = static_cast<int>(link_node.value1 * 8192u);
    return 0;
}

int zel_peer::handle_msg(peer_node& msg) { return dispatch(msg); }

int zel_peer::handle_other(peer_node& msg) {
    if (msg.type == msg_type::request) return handle_msg_request(msg);
    if (msg.type == msg_type::piece) return handle_msg_piece(msg);
    return 0;
}

// ---- download ------------------------------------------------------------------------

int zel_peer::get_token_for_pieces() {
    // Tokens to ask for: four, or a whole piece's worth in whole-piece mode. The ordinary path
    // returns the number granted, which may be 0. Whole-piece mode returns -1 when requests are
    // outstanding or nothing was granted, otherwise the number the media bucket matched: with 5
    // granted and 3 matched, 2 go back and 3 is returned.
    int n = 4;
    bool const whole_pieces = is_media_server() && downloader && downloader->is_piece_alloc_unit();
    if (whole_pieces) {
        // One piece at a time: nothing more until the piece in work is done.
        if (req_window.get_req() > 0) return -1;
        n = static_cast<int>(piece_len / request_token);
    }
    if (is_media_server()) req_window.set_slide_win(n);
    int granted = 0;
    while (granted < n && get_download_token(msg_type::request)) ++granted;
    if (!whole_pieces) return granted;
    if (granted == 0) return -1;
    // downloader cannot be null here, because whole_pieces is true only when it is set.
    utility::token_bucket& media = downloader->get_token_bucket(downloader::token_media_download);
    int taken = 0;
    while (taken < granted && media.get_token(request_token)) ++taken;
    // The caller gives back only the probe it is told of: download tokens the media
    // bucket did not match go back here.
    give_back_token_for_pieces(static_cast<std::uint32_t>(granted - taken) * request_token);
    return taken;
}

void zel_peer::on_no_tokens_probed() {
    // A fast source may start the task's download without tokens.
    bool const fast = interval32() <= 1000 && (is_media_server() || req_window.is_fast_peer());
    if (!fast) return;
    // Without a downloader the start counts as 0. Tokenless allocation is allowed only while the
    // start lies strictly below the configured end position.
    int const start = downloader ? downloader->get_slide_window_start() : 0;
    if (start < settings::slide_window_notoken_end_pos()) {
        if (log_on())
            log(boost::format("[allocate fastest peer subpiece when begin]|peer=%1%|piece_num=%2%|"
                              "slide_window_start=%3%|") %
                get_address() % 0 % start);
        allocate_subpiece_to_peer_without_token();
    } else if (log_on()) {
        log(boost::format("[no tokens when allocate request]|peer=%1%|piece_num=%2%|slide_window_start=%3%|") %
            get_address() % 0 % start);
    }
}

int zel_peer::allocate_subpiece_to_peer_without_token() {
    // Token accounting in the window is off only for this one allocation and must be switched on
    // again. alloc_without_token lasts longer: it lets send_req skip the token until
    // end_request_pass clears it.
    req_window.set_tokened(false);
    alloc_requests(3);
    req_window.set_tokened(true);
    alloc_without_token = true;
    return 0;
}

// A refused request returns -1 before request_sent, so it is not recorded as sent. An accepted one
// is recorded before merging, although its message may still wait in m.
int zel_peer::send_req(merge_state& m, peer_node& req) {
    // A media server's request goes out even when its token is refused (the token is
    // still taken when there is one).
    bool const may_go = alloc_without_token || get_download_token(req.type) || is_media_server();
    if (!may_go) {
        log_token_refused(req);
        return -1;
    }
    request_sent(req, "send_req_fast|idx=%1%|ofs=%2%|peer=%3%|rate=%4%|rq=%5%|slide_window_start=%6%|reqtype=%7%|");
    merge_and_send_req(m, req);
    return 0;
}

// Joins adjoining media-server requests of one type and piece; other peers get each request at
// once. For lengths of 16384 at offsets 0, 16384 and 65536, the first two grow m to 0..32768, and
// the third sends that range and starts m again at 65536..81920. The last range stays in m until
// it is flushed.
void zel_peer::merge_and_send_req(merge_state& m, peer_node const& req) {
    if (!is_media_server()) {
        send_request_copy(req.type, req.index(), req.begin(), req.length());
        return;
    }
    if (m.empty()) {
        m = merge_state{req.type, req.index(), req.begin(), req.begin() + req.length()};
        return;
    }
    if (m.cmd == req.type && m.index == req.index() && req.begin() == m.end) {
        m.end += req.length();
        return;
    }
    send_merge_req(m.cmd, m.index, m.begin, m.end);
    m = merge_state{req.type, req.index(), req.begin(), req.begin() + req.length()};
}

void zel_peer::send_merge_req(int cmd, std::uint32_t index, std::uint32_t begin, std::uint32_t end) {
    // end is exclusive and the subtraction unsigned, so end must never be below begin.
    send_request_copy(cmd, index, begin, end - begin);
    if (logger::upload_log::if_upload(ul_merged_request))
        logger::upload_log::record_log(
            ul_merged_request, boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%") % log_addr_info() % index % begin %
                                   (end - begin) % get_peer_properties(property_download_rate) %
                                   (downloader ? downloader->get_task_max_download_token() : 0) %
                                   global_info::get_instance()->get_max_down_token());
    if (log_on())
        log(boost::format("send_merge_req|peer=%1%|idx=%2%|ofs=%3%|len=%4%|type=%5%|") % get_address() % index % begin %
            (end - begin) % cmd);
}

void zel_peer::end_request_pass() {
    // Sends the range still held from the pass. pass_merge must then be emptied, or the next pass
    // would extend or repeat a range already sent.
    if (!pass_merge.empty()) send_merge_req(pass_merge.cmd, pass_merge.index, pass_merge.begin, pass_merge.end);
    pass_merge = merge_state{};
    alloc_without_token = false;
}

void zel_peer::on_piece_arrival(peer_node const& piece) {
    // Stored first because update_slide_win_time_out reads it. Media servers skip that update and
    // keep the window set in get_token_for_pieces.
    udpt_send_window = piece.send_window;
    if (!is_media_server()) update_slide_win_time_out();
}

// Turns the transport's hint and the piece interval into a window of 1 to 4 and a time-out; a
// negative hint changes neither. A hint of 2 at interval 1500 gives window 3 and time-out 15000,
// while a hint of 0 at 6000 gives 1 and 20000.
int zel_peer::update_slide_win_time_out() {
    std::uint32_t const t = interval32();
    int const w = udpt_send_window;
    if (w < 0) return 0;
    int window;
    if (w == 0)
        window = t > 5000 ? 1 : (t > 2000 ? 2 : 3);
    else if (w <= 3)
        window = t <= 2000 ? w + 1 : w;
    else
        window = t <= 2000 ? 4 : 3;
    req_window.set_time_out(t > 5000 ? 20000 : 15000);
    req_window.set_slide_win(window);
    return 0;
}

// ---- upkeep -----------------------------------------------------------------------------

int zel_peer::if_send_keep_alive() {
    if (keep_alive_timer.elapsed() <= static_cast<double>(settings::keep_alive_time_out())) return 0;
    // Traffic does not restart the timer: a busy link sends at its first quiet tick.
    if (download_flux.get_flux() != 0 || upload_flux.get_flux() != 0) return 0;
    queue_msg(msg_type::keep_alive);
    // Restarted only when a message was queued, so the next one waits the full keep-alive time
    // again.
    keep_alive_timer.restart();
    return 0;
}

int zel_peer::checked_when_dorun() {
    if_send_keep_alive();
    return check_time_out();
}

std::string zel_peer::report_peer_id() const {
    // The explicit size keeps zero bytes inside the binary id from cutting it short.
    return utility::id2string(std::string(link_node.peer_id.data(), utility::peer_id::size));
}

}  // namespace libvelmora::peer
