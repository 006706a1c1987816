// The upload side both peer kinds share: the remote's requests accepted into the
// response queue, the per-tick serving of at most one of them against upload tokens,
// and the upload-token operations.
//
// A response queue entry is a type-6 message holding the remote's index, begin and
// length, with `send_time` the arrival time and `timeout` the request time-out.
#include "libvelmora/peer_link/peer_common.hpp"

#include "libvelmora/downloader/downloader_global_rate_limit.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/peer_link/peer_settings.hpp"

#include <boost/format.hpp>

#include <new>

namespace libvelmora::peer {

namespace {

// Upload-log record ids written here.
constexpr int ul_request_received = 3;
constexpr int ul_piece_read = 4;

// The largest block a remote may ask for: the sub-piece. BitTorrent clients use 16 KiB
// blocks and drop peers that ask for more; a bigger request is never read.
constexpr std::uint32_t max_request_length = 16384;

// Network type with no start exemption, and the last piece index that gets one.
constexpr int net_type_no_exemption = 2;
constexpr std::uint32_t last_exempt_piece = 12;

}  // namespace

std::uint32_t peer_common::get_upload_token(std::uint32_t bytes) {
    if (!downloader) return 0;
    return downloader->get_global_rate_limit_controller().get_upload_token(
        upload_bucket, downloader->get_token_bucket(downloader::token_task_upload), bytes, downloader);
}

void peer_common::give_back_upload_token(std::uint32_t bytes) {
    if (!downloader || bytes == 0) return;
    downloader->get_global_rate_limit_controller().give_back_upload_token(
        upload_bucket, downloader->get_token_bucket(downloader::token_task_upload), bytes, downloader);
}

int peer_common::response_queue_size() { return settings::conmax_resp_count() + 1; }

int peer_common::handle_msg_request(peer_node const& req) {
    if (!(status & st_am_unchoking)) return 0;
    // Sent before the remote saw the choke that answered its overrun: it has dropped
    // them itself.
    if (overrun_state == overrun_choked) return 0;
    if (resp_queue.size() > static_cast<std::size_t>(settings::conmax_resp_count())) {
        if (answers_overrun() && overrun_state == overrun_none) {
            overrun_state = overrun_seen;
            if (log_on())
                log(boost::format(tagged("resp_overrun|peer=%1%|idx=%2%|ofs=%3%|rq=%4%|")) % get_address() %
                    req.index() % req.begin() % resp_queue.size());
        }
        return 0;
    }
    peer_node entry(msg_type::request);
    entry.set_index(req.index());
    entry.set_begin(req.begin());
    entry.set_length(req.length());
    entry.timeout = static_cast<std::uint32_t>(settings::request_timeout());
    entry.send_time = now32();
    entry.req_state = 0;
    resp_queue.push_back(std::move(entry));
    set_queued_resp_count(queued_resp_count() + 1);

    bool const logging = log_on();
    bool const recording = logger::upload_log::if_upload(ul_request_received);
    if (logging || recording) {
        int const rate = get_peer_properties(property_upload_rate);
        if (logging)
            log(boost::format(tagged("rcv_request|idx=%1%|ofs=%2%|peer=%3%|rate=%4%|rq=%5%|head_idx=%6%|"
                                     "base_piece_idx=%7%|")) %
                req.index() % req.begin() % get_address() % rate % resp_queue.size() % 0 % 0);
        if (recording)
            logger::upload_log::record_log(ul_request_received, boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%") %
                                                                    req.index() % req.begin() % log_addr_info() %
                                                                    rate % resp_queue.size() % 0 % 0);
    }
    return 0;
}

std::list<peer_node>::iterator peer_common::erase_response(std::list<peer_node>::iterator it) {
    set_queued_resp_count(queued_resp_count() - 1);
    return resp_queue.erase(it);
}

void peer_common::step_overrun_answer() {
    if (overrun_state == overrun_seen && resp_queue.empty()) {
        // Every request the queue took has been served (or dropped as bad): the choke
        // follows the last piece, and tells the remote its other requests are void.
        queue_msg(msg_type::choke);
        overrun_choke_time = now32();
        overrun_state = overrun_choked;
        if (log_on()) log(boost::format(tagged("resp_overrun|choke|peer=%1%|")) % get_address());
    } else if (overrun_state == overrun_choked &&
               now32() - overrun_choke_time >= overrun_unchoke_hold_ms) {
        queue_msg(msg_type::unchoke);
        overrun_state = overrun_none;
        if (log_on()) log(boost::format(tagged("resp_overrun|unchoke|peer=%1%|")) % get_address());
    }
}

int peer_common::process_resp_queue() {
    if (overrun_state == overrun_choked) step_overrun_answer();
    if (resp_queue.empty()) {
        step_overrun_answer();
        return 0;
    }
    std::uint32_t const token = get_upload_token(upload_token_size());
    if (log_on()) log(boost::format(tagged("process_resp_queue token|token=%1%|")) % token);

    auto const piece_count = static_cast<std::uint32_t>(downloader ? downloader->get_bitfield().size() : 0);
    std::uint32_t const now = now32();
    bool produced = false;
    for (auto it = resp_queue.begin(); it != resp_queue.end();) {
        std::uint32_t const index = it->index();
        std::uint32_t const begin = it->begin();
        std::uint32_t const length = it->length();
        bool const expired = static_cast<std::int32_t>(now - (it->send_time + it->timeout)) > 0;
        // A block is at most one sub-piece and lies inside its piece (when the piece
        // length is known); anything else is never read.
        bool const bad_range = length == 0 || length > max_request_length ||
                               (piece_len != 0 && std::uint64_t{begin} + length > piece_len);
        bool const have = index < piece_count && downloader && downloader->if_have_bit(index);
        if (expired || !have || bad_range) {
            if (log_on())
                log(boost::format(tagged("bad_request|peer=%1%|idx=%2%|ofs=%3%|timeout=%4%|have_bit=%5%|")) %
                    get_address() % index % begin % it->timeout % have);
            it = erase_response(it);
            continue;
        }
        if (token == 0 && (global_info::get_instance()->net_type() == net_type_no_exemption ||
                           index > last_exempt_piece)) {
            ++it;
            continue;
        }

        char* buffer = new (std::nothrow) char[length];
        int const read = buffer ? downloader->read(buffer, index, begin, length) : -2;
        if (logger::upload_log::if_upload(ul_piece_read))
            logger::upload_log::record_log(ul_piece_read, boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%") % index %
                                                              begin % log_addr_info() %
                                                              get_peer_properties(property_upload_rate) %
                                                              resp_queue.size() % token % read);
        if (read != 0) {
            delete[] buffer;
            if (log_on())
                log(boost::format(tagged("read_piece_fail|peer=%1%|idx=%2%|ofs=%3%|rq=%4%")) % get_address() % index %
                    begin % resp_queue.size());
            ++it;
            continue;
        }

        downloader->update_peer_flux(this, 0, length);
        global_info::get_instance()->add_upload_flux_by_location(static_cast<std::uint16_t>(link_node.location),
                                                                 length);
        upload_flux.add(length, upload_flux_kind());
        peer_node piece(msg_type::piece);
        piece.set_index(index);
        piece.set_begin(begin);
        piece.attach_payload(buffer, static_cast<int>(length));
        send_queue.push_back(std::move(piece));
        if (log_on())
            log(boost::format(tagged("send_piece|idx=%1%|ofs=%2%|peer=%3%|rate=%4%|rq=%5%|token=%6%|")) % index %
                begin % get_address() % get_peer_properties(property_upload_rate) % resp_queue.size() % token);
        erase_response(it);
        produced = true;
        break;
    }
    if (!produced && token != 0) give_back_upload_token(token);
    if (overrun_state == overrun_seen) step_overrun_answer();
    return 0;
}

}  // namespace libvelmora::peer
