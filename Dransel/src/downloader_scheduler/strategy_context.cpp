// The download window of a task: ranges and their cursors, the read position, the
// window and download status, the media-server unit and token limit, interest in a
// peer, and the two cached rate thresholds.
#include "libvelmora/downloader_scheduler/strategy_context.hpp"

#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"
#include "libvelmora/downloader_scheduler/scheduler_settings.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/peer/peer_interface.hpp"
#include "libvelmora/utility/bitfield.hpp"
#include "libvelmora/utility/conversions.hpp"

#include "kept_setting.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>

namespace libvelmora::downloader {
namespace {
// Tracks how far a task's download runs ahead of its reader and derives from it how urgently
// pieces are needed. init_dld_range turns the running sub-files into piece ranges, each with a
// cursor. A finished piece and a moved read position both end in update_slide_window_start, which
// advances cursors, drops full ranges and then refreshes the status, allocation unit and token
// limit. The task view has to be pushed before the ranges are built, since piece length, piece
// count and cursors come from it.
constexpr int window_upload_log_id = 250;
constexpr int ms_token_upload_log_id = 1553;
constexpr std::int32_t running_state = 1281;

// A rate threshold read from its setting once, replaceable by its setter.
struct kept_rate {
    int id;
    int def;
    std::atomic<bool> loaded{false};
    std::atomic<std::uint32_t> value{0};

    // With set true, v replaces the kept value and the configuration is not consulted until a
    // reset; with set false, v is ignored. The value is stored before the loaded flag, so a thread
    // that sees the flag also sees the value.
    std::uint32_t get(bool set, std::uint32_t v) {
        if (set) {
            value.store(v);
            loaded.store(true);
        } else if (!loaded.load()) {
            value.store(logger::config::ulvalue_of(id, def));
            loaded.store(true);
        }
        return value.load();
    }
};

kept_rate s_need_more{logger::config::dld_need_more_rate, 2097152};
kept_rate s_sufficient{logger::config::dld_sufficient_zel_download_speed, 10485760};
}  // namespace

namespace settings {
// Also discards a threshold put in through the setter: the next plain get returns to the
// configured value.
void reset_rate_thresholds() {
    s_need_more.loaded.store(false);
    s_sufficient.loaded.store(false);
}
}  // namespace settings

std::uint32_t normal_peers_dld_rate_threshold(bool set, std::uint32_t value) { return s_need_more.get(set, value); }
std::uint32_t task_dld_rate_threshold(bool set, std::uint32_t value) { return s_sufficient.get(set, value); }

// ---- forwarding ---------------------------------------------------------------------

bool strategy_context::if_upload(peer::peer_interface* peer, strategy* s) { return s && s->if_upload(peer, this); }
bool strategy_context::if_download(peer::peer_interface* peer, strategy* s) { return s && s->if_download(peer, this); }
int strategy_context::alloc_requests_to_peer(peer::peer_interface* peer, strategy* s, int count) {
    return s ? s->alloc_requests_to_peer(peer, this, count) : 0;
}

void strategy_context::push_task_interface(strategy_task* task) {
    task_view_ = task;
    // The length is copied when a task is attached, so a later settings reset reaches this context
    // only through another push. A null task leaves the old length in place.
    if (task) slide_window_len = static_cast<std::uint32_t>(settings::zel_bit_count_in_slide_window());
}

int strategy_context::notify_download_piece(std::uint32_t piece) {
    update_slide_window_start(piece, false);
    return 0;
}

std::uint32_t strategy_context::piece_total() const {
    // Without a view, or with a count of zero or less, the total is 0, and the window status is
    // then finished at any position.
    int const total = task_view_ ? task_view_->get_bit_total() : 0;
    return total > 0 ? static_cast<std::uint32_t>(total) : 0;
}

// ---- ranges ---------------------------------------------------------------------------

void strategy_context::init_dld_range(std::vector<download_info> const& items) {
    dld_ranges.clear();
    // clear() invalidates the old iterator. Setting it to end() before the early return lets
    // get_dld_range answer null.
    cur_dld_range = dld_ranges.end();
    if (!task_view_) return;
    std::uint64_t const piece_len = task_view_->get_piece_len();
    std::uint32_t const total = piece_total();
    if (piece_len > 0) {
        // First piece and one past the last piece of a sub-file, kept inside the task's
        // pieces; a sub-file of no bytes covers no piece.
        auto span = [&](download_info const& d) {
            std::uint64_t b = d.offset / piece_len;
            // The end is exclusive. With pieces of 64 bytes, offset 100 and length 50, the last
            // byte is 149, so b is 1 and e is 149 / 64 + 1 = 3: pieces 1 and 2. The - 1 needs a
            // length above zero, which both loops check before calling.
            std::uint64_t e = (d.offset + d.len - 1) / piece_len + 1;
            return std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(std::min<std::uint64_t>(b, total)),
                                                           static_cast<std::uint32_t>(std::min<std::uint64_t>(e, total)));
        };
        if (settings::enable_concurrent_download() != 0) {
            for (download_info const& d : items) {
                if (d.state != running_state || d.len == 0) continue;
                auto [b, e] = span(d);
                dld_ranges.emplace(d.index, dld_range_info(b, e));  // a key present keeps its first range
            }
        } else {
            std::uint32_t b = total;
            std::uint32_t e = 0;
            for (download_info const& d : items) {
                if (d.state != running_state || d.len == 0) continue;
                auto [fb, fe] = span(d);
                // One range covers all running sub-files together with whatever lies between them:
                // [2, 5) and [9, 12) become [2, 12).
                b = std::min(b, fb);
                e = std::max(e, fe);
            }
            dld_ranges.emplace(0, dld_range_info(b, e));
        }
    }
    for (auto& [key, r] : dld_ranges) r.cur = task_view_->get_next_piece_to_dld(r.begin, 0);
    cur_dld_range = dld_ranges.begin();
}

dld_range_info* strategy_context::get_dld_range() {
    // The pointer refers to an element of dld_ranges, so it must not be kept across init_dld_range
    // or update_slide_window_start, which may remove that element.
    return cur_dld_range == dld_ranges.end() ? nullptr : &cur_dld_range->second;
}

// Steps to the next range in turn and from the last back to the first. The result is true only if
// another range became current, so with one range or none it is false.
bool strategy_context::update_dld_range() {
    if (dld_ranges.size() <= 1) {
        if (cur_dld_range == dld_ranges.end()) cur_dld_range = dld_ranges.begin();
        return false;
    }
    auto const before = cur_dld_range;
    if (cur_dld_range != dld_ranges.end()) ++cur_dld_range;
    if (cur_dld_range == dld_ranges.end()) cur_dld_range = dld_ranges.begin();
    return cur_dld_range != before;
}

// With set true the reader has moved, and the cursor of each range holding the piece jumps to it.
// With set false a piece has arrived, and only a cursor standing on that piece advances.
void strategy_context::update_slide_window_start(std::uint32_t piece, bool set) {
    if (task_view_) {
        auto it = dld_ranges.begin();
        while (true) {
            // The search goes on after a hit because neighbouring sub-files can share a piece:
            // with 64-byte pieces, bytes 0 to 99 and 100 to 149 give [0, 2) and [1, 3), both
            // holding piece 1.
            it = std::find_if(it, dld_ranges.end(),
                              [piece](auto const& kv) { return kv.second.begin <= piece && piece < kv.second.end; });
            if (it == dld_ranges.end()) break;
            dld_range_info& r = it->second;
            if (set) {
                r.cur = piece;
            } else if (r.cur != piece) {
                // This cursor stands on another piece and stays. The iterator has to step on, or
                // the search would find the same range forever.
                ++it;
                continue;
            }
            std::uint32_t next = task_view_->get_next_piece_to_dld(r.cur, r.end);
            // Nothing is left from the cursor to the end, but a jump forward may have passed over
            // pieces, so the search starts once more at the beginning of the range.
            if (next == r.end) next = task_view_->get_next_piece_to_dld(r.begin, r.end);
            if (next == r.end) {
                // Every piece of the range is held: it goes.
                bool const was_current = it == cur_dld_range;
                it = dld_ranges.erase(it);
                // The comparison was made before erase because erase invalidates the iterator. If
                // the last range went, begin() equals end() and no range is current.
                if (was_current) cur_dld_range = dld_ranges.begin();
            } else {
                r.cur = next;
                ++it;
            }
        }
        // Searched from the read position rather than from a range cursor, and done even if no
        // range held the piece, so the status below follows the reader.
        playing_update_idx = task_view_->get_next_piece_to_dld(read_buf_idx, 0);
    }
    // The order counts: the stable flag feeds the download status, which feeds both the allocation
    // unit and the token limit. Another order would work with the previous round's status.
    handle_on_status(get_slide_window_start_status_only_download());
    update_task_download_status();
    update_ms_alloc_unit();
    update_ms_token_limit();

    if (logger::if_dump(kernel_log)) {
        std::string const ih = task_view_ ? short_ih(task_view_->get_infohash(), 4) : std::string();
        logger::dump(kernel_log, boost::format("[downloader]update_slide_window_start|is_downloading_stable_=%1%|"
                                               "playing_idx=%2%|playing_update_idx=%3%|status=%4%|alloc_unit=%5%|"
                                               "peers_rate=%6%|ih=%7%|") %
                                     is_downloading_stable_ % read_buf_idx % playing_update_idx %
                                     task_download_status % alloc_unit %
                                     (task_view_ ? task_view_->get_peers_download_rate() : 0) % ih);
    }
    if (logger::upload_log::if_upload(window_upload_log_id))
        logger::upload_log::record_log(window_upload_log_id,
                                       boost::format("%1%|%2%|%3%|%4%|%5%|%6%") %
                                           (task_view_ ? utility::id2string(task_view_->get_infohash()) : std::string()) %
                                           is_downloading_stable_ % read_buf_idx % playing_update_idx %
                                           task_download_status % alloc_unit);
}

// ---- read position and status ------------------------------------------------------

void strategy_context::set_max_read_buf_idx(std::uint32_t piece) {
    // The task's maps end at the piece count: a position past it is the end.
    piece = std::min(piece, piece_total());
    if (piece == read_buf_idx) return;
    if (logger::if_dump(kernel_log) && task_view_)
        logger::dump(kernel_log,
                     boost::format("[downloader]set_max_read_buf_idx|ih=%1%|idx=%2%|total=%3%|download_progress=%4%|") %
                         short_ih(task_view_->get_infohash(), 4) % piece % task_view_->get_bit_total() %
                         task_view_->get_download_progress());
    read_buf_idx = piece;
    // The new position has to be stored first, as the update measures from read_buf_idx.
    update_slide_window_start(piece, true);
}

int strategy_context::get_slide_window_start_status_only_download() const {
    if (playing_update_idx >= piece_total()) return window_finished;
    std::uint32_t const jitter = static_cast<std::uint32_t>(settings::jitter_buffer_length());
    // The lead must exceed the buffer. With the default of 64 and the reader at 100, a next piece
    // of 165 is ahead, while 164 is still close.
    if (read_buf_idx + jitter < playing_update_idx) return window_ahead;
    return window_close;
}

void strategy_context::handle_on_status(int status) {
    // A finished window counts as stable, so a short remainder at the end of the task is not taken
    // for urgent.
    if (status == window_ahead || status == window_finished) is_downloading_stable_ = true;
    else if (status == window_close) is_downloading_stable_ = false;
}

void strategy_context::update_task_download_status() {
    if (is_downloading_stable_) {
        task_download_status = status_normal;
        return;
    }
    // The signed cast keeps a next piece behind the reader from becoming a huge lead: reader 100
    // and next piece 98 give -2, which is urgent. A next piece of 116 gives 16, which is normal
    // although the window is not yet stable.
    std::int32_t const ahead = static_cast<std::int32_t>(playing_update_idx - read_buf_idx);
    task_download_status = ahead < 16 ? status_urgent : status_normal;
}

void strategy_context::update_ms_alloc_unit() {
    std::uint32_t const task_token = task_view_ ? task_view_->get_task_max_download_token() : 0;
    std::uint32_t const global_token = libvelmora::global_info::get_instance()->get_max_down_token();
    // Both token limits have to reach the minimum before the unit can be 2; one low limit forces 1
    // whatever the status.
    if (task_token < piece_unit_min_token || global_token < piece_unit_min_token) alloc_unit = 1;
    else alloc_unit = task_download_status == status_urgent ? 1 : 2;
}

void strategy_context::update_ms_token_limit() {
    // The default 102400 gives 104857600. The product is 32 bits wide, so the setting has to stay
    // below 4194304 to avoid wrapping.
    std::uint32_t const limit = static_cast<std::uint32_t>(settings::ms_token_limit()) * 1024u;
    std::uint32_t applied = 0;
    // ms_token_limited remembers what was last applied, so the task is told only on a change:
    // urgent lifts the limit, normal puts it back, and a repeated status returns early.
    if (ms_token_limited && task_download_status == status_urgent) {
        applied = no_ms_token_limit;
        ms_token_limited = false;
    } else if (!ms_token_limited && task_download_status == status_normal) {
        applied = limit;
        ms_token_limited = true;
    } else {
        return;
    }
    if (task_view_) task_view_->limit_ms_download_token(applied);
    std::string const ih = task_view_ ? task_view_->get_infohash() : std::string();
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]update_ms_token_limit|limit=%1%|ih=%2%|") % applied %
                                     short_ih(ih, 4));
    if (logger::upload_log::if_upload(ms_token_upload_log_id))
        logger::upload_log::record_log(ms_token_upload_log_id,
                                       boost::format("%1%|%2%") % applied % utility::id2string(ih));
}

// ---- interest --------------------------------------------------------------------------

bool strategy_context::is_bit_interest(peer::peer_interface* peer) {
    if (!peer || !task_view_) return false;
    utility::bitfield const& theirs = peer->get_bitfield();
    if (theirs.empty()) return false;
    if (task_view_->get_download_progress() == 1000) return false;
    utility::bitfield const& wanted = task_view_->get_bf_to_dld();
    // The two bitfields may differ in size; bits beyond the shorter one are not compared. A single
    // piece that is wanted and held by the peer settles the answer.
    int const n = std::min(theirs.size(), wanted.size());
    for (int i = 0; i < n; ++i)
        if (wanted.get_bit(i) && theirs.get_bit(i)) return true;
    return false;
}

}  // namespace libvelmora::downloader
