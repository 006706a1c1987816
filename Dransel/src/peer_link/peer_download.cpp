// The download side both peer kinds share: the allocation gate, request tokens, the
// sub-piece allocation, queuing requests, the per-tick sending pass with its late check,
// piece receipt with the release of overtaken requests, the window time-out, the
// supplier scores and the upload level.
//
// Requests live in the send queue as type-6 messages: `req_state` 0 while queued, 1
// once sent (with `send_time`). Only requests in flight are judged by time (late check,
// overtaken release); a queued request is sent later or leaves with the queue.
#include "libvelmora/peer_link/peer_common.hpp"

#include "libvelmora/downloader/downloader_global_rate_limit.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/peer_link/peer_settings.hpp"

#include <boost/format.hpp>

#include <iterator>
#include <string>

namespace libvelmora::peer {

namespace {

// Upload-log record ids written here.
constexpr int ul_request_sent = 1;
constexpr int ul_piece_answered = 2;
constexpr int ul_request_timed_out = 5;
constexpr int ul_request_overtaken = 6;
constexpr int ul_unmatched_piece = 30;

// Answers may arrive out of order by this many milliseconds of send time before an older request
// is given up.
constexpr std::uint32_t disorder_tolerance = 2000;
// Added to the window time-out for a single request, so one slow block is judged more leniently
// than a window that is silent altogether.
constexpr std::uint32_t late_margin = 8000;
constexpr std::uint32_t deferral = 8000;
constexpr std::uint32_t disordered_interval = 7000;
// Below the middle level, so a peer that let requests be overtaken counts as slow and gets no new
// work for a while.
constexpr int disordered_level = 45;
constexpr std::uint32_t far_from_read_position = 8;
// All ones stands for no interval measured. It has to be tested before any arithmetic, since it
// would otherwise pass for a very long interval.
constexpr std::uint32_t unmeasured = 0xFFFFFFFFu;

constexpr int level_slow = 40;
constexpr int level_middle = 50;
constexpr int level_fast = 60;
constexpr int level_fastest = 80;
// Compared with a strict greater-than, so the wait comes to a full 5000 ms.
constexpr int slow_level_hold = 4999;

}  // namespace

std::string peer_common::dl_prefix() const { return peer_kind == 2 ? tag() : ""; }

// ---- gate and tokens -------------------------------------------------------------------

bool peer_common::if_can_call_alloc() const {
    // The signed difference keeps the test right when the clock wraps. The bound itself is still
    // shut: a start of 20000 and an interval of 5000 give 0 at 25000 and open the gate at 25001.
    return realloc_interval == 0 || static_cast<std::int32_t>(now32() - (realloc_start_time + realloc_interval)) > 0;
}

int peer_common::get_download_token(int type) {
    // Only requests cost tokens, since they are what brings in data; other messages pass with 1.
    if (type != msg_type::request) return 1;
    if (!downloader) return 0;
    // Draws on the peer's own bucket and the task's bucket together, so both limits hold.
    return static_cast<int>(downloader->get_global_rate_limit_controller().get_download_token(
        download_bucket, downloader->get_token_bucket(downloader::token_task_download), request_token, downloader));
}

void peer_common::give_back_token_for_pieces(std::uint32_t bytes) {
    if (!downloader || bytes == 0) return;
    downloader->get_global_rate_limit_controller().give_back_download_token(
        download_bucket, downloader->get_token_bucket(downloader::token_task_download), bytes, downloader);
}

// ---- allocation and queuing ------------------------------------------------------------

void peer_common::alloc_requests(std::uint32_t n) {
    if (downloader) downloader->alloc_requests_to_peer(this, n);
}

int peer_common::allocate_subpiece_to_peer() {
    // No free slots can mean a full window or a pause that is still running, since the property
    // covers both.
    if (!(status & st_downloading) || get_peer_properties(property_free_req_slots) == 0) return 0;
    // A negative result ends the attempt silently. Zero means that no tokens were to be had and is
    // reported to on_no_tokens_probed.
    int const f = get_token_for_pieces();
    if (f < 0) return 0;
    if (f == 0) {
        on_no_tokens_probed();
        return 0;
    }
    on_tokens_probed(f);
    // A slow peer (not a media server) gets work again only after holding its level
    // for a while; then it is raised to the middle level.
    bool allocate = true;
    char const* what = "[allocate peer sub piece]";
    if (!is_media_server() && upload_level < level_middle) {
        // Traced with a level lowered to 45 at 10000: at 14999 the difference is 4999 and the peer
        // is still skipped; at 15000 it is raised to 50 and gets work in the same call. The level
        // and low_level_time must be set together for this to hold.
        if (static_cast<std::int32_t>(now32() - static_cast<std::uint32_t>(low_level_time)) > slow_level_hold) {
            upload_level = level_middle;
            low_level_time = -1;
            what = "[slow peer to middle peer]";
        } else {
            allocate = false;
            what = "[slow peer]";
        }
    }
    if (allocate) alloc_requests(static_cast<std::uint32_t>(f));
    if (log_on()) log(boost::format(dl_prefix() + what + "|peer=%1%|piece_num=%2%|") % get_address() % f);
    // The probe only showed the bandwidth is there: each request pays its own token
    // when it is sent.
    give_back_token_for_pieces(static_cast<std::uint32_t>(f) * request_token);
    return 0;
}

int peer_common::add_req(std::uint32_t index, std::uint32_t begin, std::uint32_t length) {
    // A block already queued or in flight is refused with -1. Without this one piece would answer
    // only the first of two entries and leave the second to time out.
    for (peer_node const& m : send_queue)
        if (m.type == msg_type::request && m.index() == index && m.begin() == begin && m.length() == length) return -1;
    req_window.add_req(1);
    peer_node req(msg_type::request);
    req.set_index(index);
    req.set_begin(begin);
    req.set_length(length);
    send_queue.push_back(std::move(req));
    // This count covers requests in flight as well: sending does not lower it, only erase_request
    // does.
    set_queued_req_count(queued_req_count() + 1);

    // Requests for the first pieces and far ahead wait longer before the window is
    // taken as silent.
    std::uint64_t const t = req_window.get_time_out();
    // Works on the time-out of the whole window, not of this request. From 10000, index 25 raises
    // it to 15000; index 5 then leaves it, as 15000 is not below 11000; index 0 sets it back to
    // 10000. Index 2 changes nothing. An unset time-out of all ones fails both less-than tests, so
    // only index 0 or 1 sets one here.
    if (index > 20 && t < 16000)
        req_window.set_time_out(15000);
    else if (index >= 3 && t < 11000)
        req_window.set_time_out(10000);
    else if (index <= 1)
        req_window.set_time_out(10000);

    if (log_on())
        log(boost::format("add_req|idx=%1%|ofs=%2%|peer=%3%|rate=%4%|rq=%5%|is_tokened=%6%|slide_window_start=%7%|") %
            index % begin % get_address() % get_peer_properties(property_download_rate) % req_window.get_req() %
            req_window.is_tokened() % (downloader ? downloader->get_slide_window_start() : 0));
    return 1;
}

// Requests have to leave the queue through here, so that the tally by kind of ending and the count
// in status stay in step with it. The window is not touched; the caller settles that beforehand.
// Returns the next position, for use inside a loop.
std::list<peer_node>::iterator peer_common::erase_request(std::list<peer_node>::iterator it, request_end way) {
    ++request_ends[way];
    std::uint32_t const q = queued_req_count();
    set_queued_req_count(q > 0 ? q - 1 : 0);
    return send_queue.erase(it);
}

// ---- the sending pass --------------------------------------------------------------------

void peer_common::send_request_copy(int type, std::uint32_t index, std::uint32_t begin, std::uint32_t length) {
    if (!connection) return;
    // A copy goes out while the original stays in send_queue, where handle_msg_piece later looks
    // for it to match the answer.
    peer_node out(type);
    out.set_index(index);
    out.set_begin(begin);
    out.set_length(length);
    connection->send_pkt(new net_io::net_io_packet(std::move(out)));
}

void peer_common::log_token_refused(peer_node const& req) {
    if (log_on())
        log(boost::format(dl_prefix() + "process_req_queue failed to get token|idx=%1%|ofs=%2%|peer=%3%|rate=%4%|rq=%5%|") %
            req.index() % req.begin() % get_address() % get_peer_properties(property_download_rate) %
            req_window.get_req());
}

void peer_common::request_sent(peer_node& req, char const* log_text) {
    req_window.send_req(req);
    // The total tells calculate_vital_supplier a peer that was never asked from one that was asked
    // and stayed silent.
    req_window.add_total_req_count(1);
    // The caller's text must have exactly seven placeholders, in the order given here, because
    // boost::format by default throws when the number of arguments differs.
    if (log_on())
        log(boost::format(dl_prefix() + log_text) % req.index() % req.begin() % get_address() %
            get_peer_properties(property_download_rate) % req_window.get_req() %
            (downloader ? downloader->get_slide_window_start() : 0) % req.type);
    if (logger::upload_log::if_upload(ul_request_sent))
        logger::upload_log::record_log(ul_request_sent, boost::format("%1%|%2%|%3%|%4%|%5%|%6%") % req.index() %
                                                            req.begin() % log_addr_info() %
                                                            get_peer_properties(property_download_rate) %
                                                            req_window.get_req() % link_node.priority);
}

bool peer_common::drop_if_late(std::list<peer_node>::iterator it) {
    // A request never sent has no send time: it is sent later or leaves with the queue.
    if (it->req_state != 1) return false;
    std::uint32_t const elapsed = now32() - it->send_time;
    // After a window reset the time-out is unset (all ones) and the sum wraps to 7999:
    // until a new time-out is set, a request in flight counts as late after 8 s, the
    // only check left for a window whose silence is not measured.
    std::uint64_t const limit = req_window.get_time_out() + late_margin;
    // With a time-out of 10000 a request is kept up to 18000 ms after sending and dropped at
    // 18001.
    if (static_cast<std::uint64_t>(elapsed) <= limit) return false;
    if (log_on())
        log(boost::format(dl_prefix() +
                          "[subpiece request time out]|unexpect req time out|peer=%1%|reqs=%2%|idx=%3%|ofs=%4%|"
                          "timeout=%5%|") %
            get_address() % req_window.get_req() % it->index() % it->begin() % req_window.get_time_out());
    if (downloader) downloader->return_request(this, it->index(), it->begin(), it->length());
    req_window.decrease_req(1);
    // The window shrinks along with the count in flight, so the freed place is not filled at once
    // on a peer that is falling behind.
    req_window.decrease_slide_win(1);
    erase_request(it, end_late);
    return true;
}

int peer_common::process_req_queue() {
    // A silent window is dealt with instead of the sending pass, so other queued messages wait for
    // the next tick.
    if (req_window.is_time_out()) return handle_bit_time_out();
    // Runs before the loop so that new requests can go out in the same pass.
    allocate_subpiece_to_peer();
    begin_request_pass();
    bool dropped_late = false;
    for (auto it = send_queue.begin(); it != send_queue.end();) {
        if (it->type == msg_type::request) {
            // A request the window cannot take stays in its place and does not hold up the
            // messages behind it.
            if (it->req_state == 0 && req_window.is_req_sendable()) {
                // The entry is kept whether or not it was sent. One that was not is still in state
                // 0 and gets another try on the next tick.
                send_req(*it);
                ++it;
                continue;
            }
            // Taken beforehand because drop_if_late may erase the current entry; in a std::list
            // the other iterators stay valid.
            auto const next = std::next(it);
            if (late_check_applies() && drop_if_late(it)) {
                dropped_late = true;
                it = next;
                continue;
            }
            ++it;
            continue;
        }
        // Read now because the message is moved away before the log line needs its type.
        // Non-request messages expect no match later, so they are moved out and erased; without a
        // connection they are simply dropped.
        int const type = it->type;
        if (connection) connection->send_pkt(new net_io::net_io_packet(std::move(*it)));
        it = send_queue.erase(it);
        if (log_on()) log(boost::format(tagged("send msg|peer=%1%|cmd=%2%|")) % get_address() % type);
    }
    end_request_pass();
    // If dropping late requests left none at all, the window time-out handling runs with nothing
    // to return: it resets the window, notes the time-out and pauses allocation for this peer.
    if (dropped_late && queued_req_count() == 0) handle_bit_time_out();
    return 0;
}

// ---- piece receipt -----------------------------------------------------------------------

int peer_common::handle_msg_piece(peer_node& piece) {
    on_piece_arrival(piece);
    std::uint32_t const now = now32();
    std::uint32_t const index = piece.index();
    std::uint32_t const begin = piece.begin();
    // Kept in a local because take_payload below takes the data out of the message while the
    // length is still needed.
    auto const len = static_cast<std::uint32_t>(piece.payload && piece.payload_len > 0 ? piece.payload_len : 0);

    auto match = send_queue.begin();
    // The length must match too, so a shortened block does not count as the answer and its request
    // stays open.
    for (; match != send_queue.end(); ++match)
        if (match->type == msg_type::request && match->index() == index && match->begin() == begin &&
            match->length() == len)
            break;
    bool const matched = match != send_queue.end();

    // Only a block this peer was asked for reaches the task: no remote pushes data it
    // was not asked for into the cache.
    int write_rtn = 0;
    if (matched && downloader) write_rtn = downloader->write_block(this, piece.take_payload(), index, begin, len);
    if (log_on())
        log(boost::format("rcv_subpiece|idx=%1%|ofs=%2%|peer=%3%|rate=%4%|rq=%5%|time_out=%6%|write_rtn=%7%|") %
            index % begin % get_address() % get_peer_properties(property_download_rate) % req_window.get_req() %
            req_window.get_time_out() % (matched ? std::to_string(write_rtn) : std::string("unrequested")));

    // Unrequested pieces count here as well, so the rates show what came over the wire, not what
    // was of use.
    if (downloader) downloader->update_peer_flux(this, len, 0);
    download_flux.add(len, is_media_server() ? 1 : 2);
    if (link_node.connect_count < 3) ++link_node.connect_count;

    if (!matched) {
        if (logger::upload_log::if_upload(ul_unmatched_piece))
            logger::upload_log::record_log(ul_unmatched_piece, boost::format("%1%|%2%|%3%|%4%|%5%") % index % begin %
                                                                   log_addr_info() %
                                                                   get_peer_properties(property_download_rate) %
                                                                   req_window.get_req());
        return 0;
    }

    if (match->req_state != 1) {
        // The answer to a request not sent yet: it leaves the queued count, and gives no
        // interval sample.
        req_window.return_req(*match);
        erase_request(match, end_answered);
        return 0;
    }

    last_piece_index = index;
    // Copied out because the entry is erased before release_overtaken needs its send time.
    std::uint32_t const rs = match->send_time;
    if (log_on())
        log(boost::format(dl_prefix() + "recv minipiece quickly|idx=%1%|ofs=%2%|peer=%3%|minipiece_interval=%4%|") %
            index % begin % get_address() % (now - rs));
    req_window.rcv_piece();
    // Once nothing is outstanding, the window may again be granted its single deferral in
    // handle_bit_time_out.
    if (req_window.get_delay_timeout_flag() && req_window.get_req() == 0) req_window.set_delay_timeout_flag(false);
    if (log_on())
        log(boost::format(dl_prefix() +
                          "subpiece_rcv_time|idx=%1%|ofs=%2%|peer=%3%|rate=%4%|rq=%5%|send_time=%6%|"
                          "last_subpiece_time=%7%|time_out=%8%|") %
            index % begin % get_address() % get_peer_properties(property_download_rate) % req_window.get_req() % rs %
            (now - rs) % req_window.get_time_out());
    if (logger::upload_log::if_upload(ul_piece_answered))
        logger::upload_log::record_log(ul_piece_answered, boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%") % index %
                                                              begin % log_addr_info() %
                                                              get_peer_properties(property_download_rate) %
                                                              req_window.get_req() % (now - rs) % write_rtn);
    erase_request(match, end_answered);
    // Must come before release_overtaken: that may lower the level to 45, and grading afterwards
    // would overwrite it.
    set_upload_level();
    release_overtaken(rs);
    return 0;
}

void peer_common::release_overtaken(std::uint32_t answered_send_time) {
    // Relies on sent requests standing in the order they were sent, so the first one recent enough
    // ends the search. If the answered request went out at 10000, one sent at 7500 gives 500 and
    // is released, while one sent at 8000 gives 0 and stops the loop.
    for (auto it = send_queue.begin(); it != send_queue.end();) {
        if (it->type != msg_type::request || it->req_state != 1) {
            ++it;
            continue;
        }
        // Sent within the tolerance before the answered one (or after it): the rest of
        // the queue was sent later still.
        if (static_cast<std::int32_t>(answered_send_time - (it->send_time + disorder_tolerance)) <= 0) break;
        std::uint32_t const now = now32();
        if (logger::upload_log::if_upload(ul_request_overtaken))
            logger::upload_log::record_log(ul_request_overtaken, boost::format("%1%|%2%|%3%|%4%|%5%") % it->index() %
                                                                     it->begin() % log_addr_info() %
                                                                     req_window.get_req() % it->send_time);
        if (downloader) downloader->return_request(this, it->index(), it->begin(), it->length());
        req_window.return_req(*it);
        req_window.set_last_sub_piece_time(disordered_interval);
        // The level and its time stamp go together: they stop allocation for five seconds, after
        // which allocate_subpiece_to_peer raises the peer again.
        upload_level = disordered_level;
        low_level_time = static_cast<int>(now);
        if (log_on())
            log(boost::format(dl_prefix() +
                              "[subpiece request time out]|disorder_piece_release_req|peer=%1%|reqs=%2%|idx=%3%|"
                              "ofs=%4%|timeout=%5%|") %
                get_address() % req_window.get_req() % it->index() % it->begin() % req_window.get_time_out());
        it = erase_request(it, end_overtaken);
    }
}

// ---- the window time-out -------------------------------------------------------------------

int peer_common::handle_bit_time_out() {
    // Both figures are read before the loop, which changes the window while the log lines still
    // need the old values.
    int const sent = req_window.get_send_req();
    std::uint64_t const old = req_window.get_time_out();
    std::uint32_t const read_idx = downloader ? downloader->get_read_buf_idx() : 0;
    std::string const prefix = dl_prefix();
    for (auto it = send_queue.begin(); it != send_queue.end();) {
        if (it->type != msg_type::request) {
            ++it;
            continue;
        }
        // With the read position at 10, index 18 gives 8 and is deferred, index 17 gives 7 and is
        // released, and index 9 wraps to 4294967295 and is deferred. The flag allows this only
        // once, so the next time-out releases everything. Near requests standing earlier in the
        // queue have already been returned when this branch is taken.
        if (it->index() - read_idx >= far_from_read_position && !req_window.get_delay_timeout_flag()) {
            // Busy with pieces playback does not need soon: one more chance, window frozen
            // at what is in flight. The difference is unsigned on purpose: a piece behind
            // the read position is no more urgent than one far ahead, so it is deferred too.
            req_window.set_delay_timeout_flag(true);
            // Extends the value read at the start: 10000 becomes 18000.
            req_window.set_time_out(old + deferral);
            req_window.set_slide_win(req_window.get_send_req());
            if (log_on())
                log(boost::format(prefix +
                                  "delay timeout|peer=%1%|reqs=%2%|idx=%3%|ofs=%4%|read_buf_idx=%5%|old_timeout=%6%|"
                                  "new_timeout=%7%") %
                    get_address() % sent % it->index() % it->begin() % read_idx % old % (old + deferral));
            return 0;
        }
        if (log_on())
            log(boost::format(prefix +
                              "[subpiece request time out]|handle_bit_time_out|peer=%1%|reqs=%2%|idx=%3%|ofs=%4%|"
                              "timeout=%5%|") %
                get_address() % sent % it->index() % it->begin() % old);
        if (logger::upload_log::if_upload(ul_request_timed_out))
            logger::upload_log::record_log(ul_request_timed_out, boost::format("%1%|%2%|%3%|%4%|%5%") % it->index() %
                                                                     it->begin() % log_addr_info() % sent % old);
        // Lets the task give the block to another peer.
        if (downloader) downloader->return_request(this, it->index(), it->begin(), it->length());
        // Only a sent request takes up room in flight, so only that case lowers the count and
        // narrows the window.
        if (it->req_state == 1) {
            req_window.decrease_req(1);
            req_window.decrease_slide_win(1);
        } else {
            req_window.return_req(*it);
        }
        it = erase_request(it, end_window_time_out);
    }
    // Comes after the loop, which still needs the window to settle each request.
    req_window.reset();
    set_queued_req_count(0);
    if (log_on())
        log(boost::format(prefix + "[discard peer]handle bit time out|peer=%1%|rate=%2%|rq=%3%|slide_window_start=%4%|") %
            get_address() % get_peer_properties(property_download_rate) % req_window.get_req() %
            (downloader ? downloader->get_slide_window_start() : 0));
    // The link stays open and its download state is unchanged; the peer merely gets no new work
    // until the interval set on the next line has passed.
    last_error = err_request_time_out;
    set_realloc_interval(static_cast<std::uint32_t>(settings::handle_bit_time_out()));
    return 0;
}

// ---- scores and grade ----------------------------------------------------------------------

int peer_common::calculate_vital_supplier(int base) {
    std::uint32_t const t = interval32();
    std::uint64_t const total = req_window.get_total_req_count();
    int const r = req_window.get_req();
    auto const threshold = static_cast<std::uint32_t>(settings::slow_peer_last_subpiece_time_threshold());
    int score = base;
    int cls = 9;
    // Nothing outstanding: a peer never asked gets 300 on top of the base, one that was asked but
    // gave no measured answer gets 1000, and one the task has no interest in gets 300. Otherwise
    // the interval counts.
    if (r == 0) {
        if (t == unmeasured && total == 0) {
            score = base + 300, cls = 1;
        } else if (t == unmeasured) {
            score = base + 1000, cls = 2;
        } else if (downloader && !downloader->if_interest(this)) {
            score = base + 300, cls = 3;
        } else {
            score = base + static_cast<int>(t / 100), cls = t >= threshold ? 4 : 5;
        }
    } else if (t == unmeasured) {
        // Requests are out but no interval has been measured yet, so a small fixed figure stands
        // in for it.
        score = base + 30, cls = 6;
    } else {
        // One point for each full 100 ms: an interval of 2550 adds 25. The threshold changes only
        // the class, not the score.
        score = base + static_cast<int>(t / 100), cls = t >= threshold ? 7 : 8;
    }
    marks = static_cast<std::uint32_t>(score);
    supplier_class = cls;
    return score;
}

int peer_common::calculate_regular_supplier(int base) {
    // Whole mebibytes, rounded down: 5000000 bytes count as 4.
    auto const mib = static_cast<std::int64_t>(download_flux.get_total_len(0) >> 20);
    std::int64_t score;
    // The order decides, since several conditions can hold at once: a held unchoke outranks the
    // interest bit, and last_error counts only for a peer marked not interested. With a base of
    // 1000, 4 MiB received and no special error, the last branch gives 796.
    if (status & st_unchoke_waited)
        score = std::int64_t{base} - 800;
    else if (!(status & st_am_not_interested))
        score = std::int64_t{base} - 500;
    else if (last_error == 10)
        score = std::int64_t{base} - 1000 - mib;
    else if (last_error == err_stopped_no_request)
        score = std::int64_t{base} - 800;
    else
        score = std::int64_t{base} - 200 - mib;
    return static_cast<int>(static_cast<std::uint32_t>(score));
}

void peer_common::set_upload_level() {
    // Grades the peer by its interval: up to 2000 ms gives 80, up to 5000 gives 60, and anything
    // longer 50 or 40. Each level of 50 or more clears low_level_time, as only the slow levels are
    // timed.
    std::uint32_t const t = interval32();
    if (t <= 2000) {
        upload_level = level_fastest;
        low_level_time = -1;
        return;
    }
    if (t <= 5000) {
        upload_level = level_fast;
        low_level_time = -1;
        return;
    }
    int const task_rate = downloader ? downloader->get_download_rate() : 0;
    if (log_on())
        log(boost::format("[slow peer info]|peer=%1%|download_rate=%2%|slide_window_start=%3%|buf_idx=%4%|"
                          "peer_slide_window=%5%|") %
            get_address() % task_rate % (downloader ? downloader->get_slide_window_start() : 0) %
            (downloader ? downloader->get_read_buf_idx() : 0) % req_window.get_slide_win());
    // A peer is slowed down only when the task can spare it: the task is fast enough already and
    // this peer's window has shrunk to 1. Without a task the rate counts as 0.
    if (task_rate >= settings::dld_sufficient_zel_download_speed() && req_window.get_slide_win() == 1) {
        upload_level = level_slow;
        low_level_time = static_cast<int>(now32());
        if (log_on()) log(boost::format("[slow peer to low upload level]"));
        return;
    }
    upload_level = level_middle;
    low_level_time = -1;
}

}  // namespace libvelmora::peer
