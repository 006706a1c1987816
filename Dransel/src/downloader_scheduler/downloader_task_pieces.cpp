// The download task's piece maps: the sub-file choice turned into the have and
// to-download maps, blocks from peers handed to piece storage, verified pieces
// confirmed, and the values derived from the maps.
#include "libvelmora/downloader_scheduler/downloader_task.hpp"

#include "libvelmora/downloader_scheduler/downloader_bit.hpp"
#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"
#include "libvelmora/downloader_scheduler/peers_pool_interface.hpp"
#include "libvelmora/downloader_scheduler/strategy_facade.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/peer/peer_interface.hpp"
#include "libvelmora/task/task_interface_for_downloader.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <map>

namespace libvelmora::downloader {
namespace {

// Entries with this state get their missing pieces put in bf_to_dld_ and a statistic of their own.
// Entries in other states still contribute the pieces they hold to have_.
constexpr std::int32_t chosen_state = 1281;
constexpr int piece_passed_upload_log_id = 7;
constexpr int piece_failed_upload_log_id = 8;
constexpr int bitfields_begin_upload_log_id = 1551;
constexpr int bitfields_entry_upload_log_id = 1552;

// k counts from the entry's own first piece, not from the task's. A missing map, or one too short
// for k, reads as "not held", so a chosen entry without a map is downloaded in full.
bool map_bit(download_info const& e, std::uint64_t k) {
    return e.bits && k < std::uint64_t(e.bits->size()) && e.bits->get_bit(int(k));
}

// The first set bit of `bits` in [start, limit), or `limit`. Whole clear words and
// bytes are skipped: the window's cursors call this on every confirmed piece, over
// maps of 100,000 pieces and more.
std::uint32_t first_set_bit(utility::bitfield const& bits, std::uint32_t start, std::uint32_t limit) {
    char const* const bytes = bits.data();
    for (std::uint32_t i = start; i < limit;) {
        // The bound on i + 64 keeps the skip from passing limit and the read from passing the map,
        // provided limit does not exceed the map's size. memcpy avoids an unaligned access, and
        // byte order is irrelevant because the word is only compared with zero.
        if ((i & 63) == 0 && i + 64 <= limit) {
            std::uint64_t word;
            std::memcpy(&word, bytes + (i >> 3), sizeof word);
            if (word == 0) {
                i += 64;
                continue;
            }
        }
        // Narrows down inside a word that has some bit set. If the first set bit is 77, the word
        // at 0 is skipped, then the byte at 64, and bits 72 to 77 are tested singly.
        if ((i & 7) == 0 && i + 8 <= limit && bytes[i >> 3] == 0) {
            i += 8;
            continue;
        }
        if (bits.get_bit(int(i))) return i;
        ++i;
    }
    return limit;
}

}  // namespace

// ---- derived values ---------------------------------------------------------------------

int downloader_task::get_failed_piece_count(std::uint32_t address) const {
    // Counts failed pieces the address helped to fill, as kept by process_writed_pieces(). An
    // unknown address gives 0 without gaining an entry.
    auto const it = failed_pieces_.find(address);
    return it == failed_pieces_.end() ? 0 : it->second;
}

int downloader_task::get_piece_count() const {
    std::uint64_t const p = piece_len_.load();
    if (p == 0) return 0;
    // Rounds up so that a short tail is a piece of its own: 1000 bytes in pieces of 256 give 1255
    // / 256 = 4.
    return static_cast<int>((task_size_.load() + p - 1) / p);
}

// Full length except for the tail: with 1000 bytes and pieces of 256, piece 3 starts at 768 and
// has 232. A piece at or beyond the end gives 0.
std::uint32_t downloader_task::get_piece_len(std::uint32_t piece) {
    std::uint64_t const p = piece_len_.load();
    std::uint64_t const start = std::uint64_t(piece) * p;
    std::uint64_t const size = task_size_.load();
    if (start >= size) return 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(p, size - start));
}

// Widened before adding 1, since the largest 32-bit index would otherwise wrap to 0 and match an
// empty map.
bool downloader_task::is_the_last_piece(std::uint32_t piece) { return std::int64_t(piece) + 1 == have_.size(); }

// In thousandths of the pieces that were missing when the choice was last applied: 40 missing then
// and 10 now gives 750. Pieces held beforehand are not in piece_choosen_, and a choice with
// nothing missing reads as complete.
int downloader_task::get_download_progress() {
    if (piece_choosen_ == 0) return 1000;
    return static_cast<int>(std::int64_t(piece_choosen_ - bf_to_dld_.count()) * 1000 / piece_choosen_);
}

// Also in thousandths, despite the name, and measured over all pieces of the task, chosen or not:
// 1 of 8 gives 125.
int downloader_task::get_percent_of_whole_file() const {
    int const n = get_piece_count();
    if (n == 0) return 0;
    return static_cast<int>(std::int64_t(have_pieces_.load()) * 1000 / n);
}

// Gives the map's size, one past the last piece, when nothing is left to download.
std::uint32_t downloader_task::get_first_chosen_piece() const {
    auto const total = static_cast<std::uint32_t>(bf_to_dld_.size());
    return first_set_bit(bf_to_dld_, 0, total);
}

std::uint32_t downloader_task::get_next_piece_to_dld(std::uint32_t start, std::uint32_t end) {
    std::uint32_t const total = static_cast<std::uint32_t>(bf_to_dld_.size());
    // An end of 0 means the whole map.
    if (end == 0) end = total;
    std::uint32_t const limit = std::min(end, total);
    std::uint32_t const found = first_set_bit(bf_to_dld_, start, limit);
    // On failure the caller's own end is returned, even if it lies beyond the map, so a caller can
    // compare the result with the value it passed.
    return found < limit ? found : end;
}

bool downloader_task::if_piece_need_download(std::uint32_t piece) {
    return piece < std::uint32_t(bf_to_dld_.size()) && bf_to_dld_.get_bit(int(piece));
}

bool downloader_task::if_have_bit(std::uint32_t piece) {
    return piece < std::uint32_t(have_.size()) && have_.get_bit(int(piece));
}

piece_bit_map* downloader_task::get_bit_map() {
    if (state_.load() < state_ready || !bit_array_) return nullptr;
    return bit_array_->get_bit_map();
}

// The facade exists only after the first choice has been applied; until then the window is 0.
std::uint32_t downloader_task::get_slide_window_len() { return mgmt_facade_ ? mgmt_facade_->get_slide_window_len() : 0; }

void downloader_task::clear_imperfect_bits() {
    if (state_.load() >= state_ready && bit_array_) bit_array_->clear_imperfect_bits();
}

std::uint64_t downloader_task::held_bytes() const {
    int const n = have_.size();
    if (n == 0) return 0;
    std::uint64_t const p = piece_len_.load();
    std::uint64_t held = std::uint64_t(have_.count()) * p;
    // The last piece counts at its own length.
    if (have_.get_bit(n - 1)) held -= std::uint64_t(n) * p - task_size_.load();
    return held;
}

// ---- the sub-file choice ------------------------------------------------------------------

void downloader_task::apply_update_task_item(std::vector<download_info> const& items) {
    // Rebuilds every map from the new choice instead of patching the old ones. An empty list, or a
    // task not yet inited, leaves everything as it was.
    int const state = state_.load();
    if (state < state_inited || items.empty()) return;
    int const n = get_piece_count();
    have_.resize(n);
    // Needed after the resize because update_bitfields() only sets bits; leftovers would keep
    // pieces from the earlier choice.
    have_.clear_all();
    bf_to_dld_.resize(n);
    bf_to_dld_.clear_all();
    piece_choosen_ = 0;
    download_list_ = items;
    // Worked out once per choice so that download_rate_add() can pick binary search or a full scan
    // for each block.
    list_sorted_ = std::is_sorted(download_list_.begin(), download_list_.end(),
                                  [](download_info const& a, download_info const& b) {
                                      return a.offset + a.len <= b.offset && a.offset < b.offset;
                                  });
    update_bitfields(items);
    have_pieces_.store(have_.count());
    // Reads download_list_, so it must follow the assignment above.
    update_sub_stats();
    // On the first choice the facade is made before the bit array, which takes its size from the
    // facade's window. Later choices keep both objects and only drop pieces no longer wanted.
    if (state == state_inited) {
        mgmt_facade_ = new strategy_facade(pool_, this, 0);
        bit_array_ = new downloader_bit_array(piece_len_.load(), mgmt_facade_->get_slide_window_len());
    } else if (bit_array_) {
        // Indexes are gathered first so that no piece is released while its map is being walked.
        std::vector<std::uint32_t> dropped;
        for (auto const& [piece, bit] : *bit_array_->get_bit_map())
            if (!if_piece_need_download(piece)) dropped.push_back(piece);
        for (std::uint32_t piece : dropped) {
            if (downloader_bit* bit = bit_array_->get_bit_by_idx(piece)) bit->reset_all_sub_bit();
            bit_array_->release_bit(piece);
        }
    }
    mgmt_facade_->init_dld_range(items);
    // With nothing to download this passes the piece count, one past the last index.
    set_max_read_buf_idx(get_first_chosen_piece());
    left_.store(task_size_.load() - held_bytes());
    // Comes last so that the state is judged on the finished maps and the new left_ value.
    transfer_state();
}

// Turns each entry's own piece map into the task-wide maps. Whole pieces are copied bit by bit. A
// piece shared by neighbouring entries is held only if all its bytes are, so the held bytes are
// summed in `partial` and compared with the piece length at the end. Both maps must be sized and
// cleared beforehand.
void downloader_task::update_bitfields(std::vector<download_info> const& items) {
    std::uint64_t const p = piece_len_.load();
    std::uint64_t const n = static_cast<std::uint64_t>(get_piece_count());
    bool const dump = logger::if_dump(kernel_log);
    std::string const ih = short_ih(info_hash_, 4);
    if (dump)
        logger::dump(kernel_log, boost::format("[downloader]update_bitfields|begin|ih=%1%|sub file num=%2%|bit_total=%3%|") %
                                     ih % items.size() % n);
    if (logger::upload_log::if_upload(bitfields_begin_upload_log_id))
        logger::upload_log::record_log(bitfields_begin_upload_log_id,
                                       boost::format("%1%|%2%|%3%") % ih % items.size() % n);
    std::map<std::uint32_t, std::uint32_t> partial;
    for (download_info const& e : items) {
        // A sub-file of no bytes covers no piece.
        if (e.len == 0 || p == 0) continue;
        // The last byte, inclusive. The zero-length check above keeps this from going below the
        // offset.
        std::uint64_t const end = e.offset + e.len - 1;
        std::uint64_t const first = e.offset / p;
        std::uint64_t last = end / p;
        // Skips an entry that reaches beyond the task, or whose offset plus length wraps round 64
        // bits, as its bits would fall outside the maps.
        if (first >= n || last >= n || end < e.offset) continue;
        if (dump)
            logger::dump(kernel_log, boost::format("[downloader]update_bitfields|ih=%1%|idx=%2%|state=%3%|offset=%4%|"
                                                   "len=%5%|begin_idx=%6%|end_idx=%7%|") %
                                         ih % e.index % e.state % e.offset % e.len % first % last);
        if (logger::upload_log::if_upload(bitfields_entry_upload_log_id))
            logger::upload_log::record_log(bitfields_entry_upload_log_id,
                                           boost::format("%1%|%2%|%3%|%4%|%5%|%6%|%7%") % ih % e.index % e.state %
                                               e.offset % e.len % first % last);
        // A shared piece is wanted as soon as one chosen entry lacks it, whatever its neighbours
        // hold.
        if (e.state == chosen_state)
            for (std::uint64_t j = first; j <= last; ++j)
                if (!map_bit(e, j - first)) bf_to_dld_.set_bit(int(j));
        // An entry within one piece contributes its whole length, even when it fills the piece;
        // the final comparison then sets the bit.
        if (first == last) {
            if (map_bit(e, 0)) partial[std::uint32_t(first)] += static_cast<std::uint32_t>(e.len);
            continue;
        }
        // k walks the entry's own map while i walks task pieces; both must skip a shared first
        // piece together.
        std::uint64_t k = 0;
        std::uint64_t i = first;
        if (e.offset % p != 0) {
            // Bytes from the entry's start to the end of the piece. With pieces of 256 and an
            // entry at 300, that is 256 - 44 = 212; a neighbour covering 0 to 299 adds the other
            // 44.
            if (map_bit(e, 0))
                partial[std::uint32_t(first)] += get_piece_len(std::uint32_t(first)) - std::uint32_t(e.offset % p);
            i = first + 1;
            k = 1;
        }
        // Bytes of the last piece that the entry covers. Comparing with the real piece length lets
        // the task's short tail count as whole: an end of 999 with pieces of 256 gives 232, the
        // full length of piece 3.
        std::uint64_t const t = end % p + 1;
        if (t != get_piece_len(std::uint32_t(last))) {
            if (map_bit(e, last - first)) partial[std::uint32_t(last)] += std::uint32_t(t);
            // Cannot go below zero, since last is greater than first here.
            last -= 1;
        }
        for (std::uint64_t j = i; j <= last && j >= i; ++j, ++k)
            if (map_bit(e, k)) have_.set_bit(int(j));
    }
    for (auto const& [piece, bytes] : partial)
        if (piece < n && bytes == get_piece_len(piece)) have_.set_bit(int(piece));
    // Counted from the map, so a piece wanted by two entries counts once.
    piece_choosen_ = bf_to_dld_.count();
}

void downloader_task::update_sub_stats() {
    // Statistics of sub-files that stay chosen are moved across, so their rates survive a changed
    // choice. Newly chosen ones start fresh and the rest are destroyed after the swap.
    std::map<int, downloader_statistic> kept;
    for (download_info const& e : download_list_) {
        if (e.state != chosen_state) continue;
        auto it = sub_stats_.find(e.index);
        if (it != sub_stats_.end()) kept.emplace(e.index, std::move(it->second));
        else kept.try_emplace(e.index);
    }
    sub_stats_.swap(kept);
}

// ---- blocks ----------------------------------------------------------------------------------

int downloader_task::write(peer::peer_interface* from, char const* data, std::uint32_t piece, std::uint32_t offset,
                           std::uint32_t length) {
    // The caller keeps ownership of data; the null pointer makes store_block() use the raw-pointer
    // overload of task::write().
    return store_block(from, data, nullptr, piece, offset, length);
}

int downloader_task::write_block(peer::peer_interface* from, std::unique_ptr<char[]> block, std::uint32_t piece,
                                 std::uint32_t offset, std::uint32_t length) {
    // Taken before the move. Calling block.get() within the argument list could yield null, as the
    // order in which arguments are evaluated is unspecified.
    char const* data = block.get();
    return store_block(from, data, std::move(block), piece, offset, length);
}

// Common path of both write calls. Returns -1 when the task is not downloading, 1 for a block it
// already has, and otherwise the result of task::write().
int downloader_task::store_block(peer::peer_interface* from, char const* data, std::unique_ptr<char[]> owned,
                                 std::uint32_t piece, std::uint32_t offset, std::uint32_t length) {
    if (state_.load() != state_downloading || !bit_array_) return -1;
    bool const media_server = from && from->is_media_server();
    // Widened before multiplying so that large tasks do not overflow. Piece 3 of length 256 at
    // offset 16 is position 784.
    download_rate_add(std::uint64_t(piece) * piece_len_.load() + offset, length, media_server ? 1 : 2);
    if (from)
        global_info::get_instance()->add_download_flux_by_location(
            static_cast<std::uint16_t>(from->get_link_node().location), length);
    if (bit_array_->if_sub_piece_download(piece, offset)) {
        if (logger::if_dump(kernel_log))
            logger::dump(kernel_log, boost::format("[downloader]write discard|ih=%1%|idx=%2%|offset=%3%|len=%4%|") %
                                         short_ih(info_hash_, 4) % piece % offset % length);
        // An owned buffer is freed on this return, as it was not handed on.
        return 1;
    }
    // In the owning case data points into the buffer being moved away, so it must not be read
    // after this call.
    int const result = owned ? task::write(info_hash_, std::move(owned), piece, offset, length)
                             : task::write(info_hash_, data, piece, offset, length);
    // Remembered by address so that process_writed_pieces() can hold the suppliers to account if
    // the piece fails its check. A set, so several blocks from one address count once.
    if (from && result >= 0) piece_suppliers_[piece].insert(from->get_link_node().public_ip_);
    // Called for failed writes too, with the result telling the bit array which case it is.
    bit_array_->update_download_sub_piece(from, piece, offset, result);
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log, boost::format("[downloader]write|ih=%1%|idx=%2%|offset=%3%|len=%4%|ret=%5%|") %
                                     short_ih(info_hash_, 4) % piece % offset % length % result);
    return result;
}

int downloader_task::return_request(peer::peer_interface* from, std::uint32_t piece, std::uint32_t offset,
                                    std::uint32_t length) {
    // Accepts returns in every state from ready on, unlike store_block(), which requires
    // downloading. The result is 0 whether or not anything was returned.
    if (state_.load() < state_ready || !bit_array_) return 0;
    if (logger::if_dump(kernel_log))
        logger::dump(kernel_log,
                     boost::format("[downloader]return_request|ih=%1%|rpeer_ip=%2%|idx=%3%|offset=%4%|len=%5%|") %
                         short_ih(info_hash_, 4) % get_peer_address_str(from) % piece % offset % length);
    bit_array_->return_request(from, piece, offset, length);
    return 0;
}

void downloader_task::process_writed_pieces() {
    enter_pass();
    int const state = state_.load();
    if (state < state_ready || !bit_array_) return;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> checked;
    task::get_checked_piece(info_hash_, checked);
    bool const dump = logger::if_dump(kernel_log);
    // Results are fetched even for a completed task, but then only logged; the maps stay
    // untouched.
    if (state == state_completed) {
        if (dump && !checked.empty())
            logger::dump(kernel_log, boost::format("[downloader]process_writed_pieces|task is state_completed|ih=%1%|"
                                                   "checked pieces num=%2%|") %
                                         short_ih(info_hash_, 4) % checked.size());
        if (dump)
            for (auto const& [piece, status] : checked)
                logger::dump(kernel_log, boost::format("[downloader]process_writed_pieces|in state_completed state|"
                                                       "ih=%1%|idx=%2%|status=%3%|") %
                                             short_ih(info_hash_, 4) % piece % status);
        return;
    }
    std::uint32_t const window = get_slide_window_len();
    for (auto const& [piece, status] : checked) {
        // The suppliers are taken out and the entry erased whatever the result, so a second
        // attempt at the piece starts with an empty list and blames only those who fill it then.
        std::set<std::uint32_t> suppliers;
        if (auto const it = piece_suppliers_.find(piece); it != piece_suppliers_.end()) {
            suppliers.swap(it->second);
            piece_suppliers_.erase(it);
        }
        // A failed piece holding blocks of an address already refused for bad data is
        // explained by them: the others who filled it (honest peers finishing a piece a
        // refused one began, or its blocks still in flight when it was refused) are not
        // counted against.
        bool const explained =
            std::any_of(suppliers.begin(), suppliers.end(), [this](std::uint32_t address) {
                return get_failed_piece_count(address) >= failed_pieces_refused;
            });
        // Each supplier is charged once per failed piece. The equality test refuses an address
        // just as it reaches the limit; from then on its pieces count as explained, so its count
        // goes no higher.
        if (status == 2 && !explained)
            for (std::uint32_t const address : suppliers)
                if (++failed_pieces_[address] == failed_pieces_refused) {
                    if (dump)
                        logger::dump(kernel_log, boost::format("[downloader]refuse_peer|ih=%1%|addr=%2%|"
                                                               "failed_pieces=%3%|") %
                                                     short_ih(info_hash_, 4) % address % failed_pieces_refused);
                    pool_->refuse_peer_address(address);
                }
        if (dump)
            logger::dump(kernel_log, boost::format("[downloader]process_writed_pieces|ih=%1%|idx=%2%|status=%3%|"
                                                   "slide_win_len=%4%|") %
                                         short_ih(info_hash_, 4) % piece % status % window);
        // Skips pieces dropped by a changed choice and repeated results for a confirmed piece. It
        // stands after the supplier count, so a failure is charged even if the piece is no longer
        // wanted.
        if (!if_piece_need_download(piece)) continue;
        if (status == 2) {
            if (logger::upload_log::if_upload(piece_failed_upload_log_id))
                logger::upload_log::record_log(piece_failed_upload_log_id,
                                               boost::format("%1%|%2%|%3%") % short_ih(info_hash_, 4) % piece % window);
            // The piece keeps its bit in bf_to_dld_, so it remains to be downloaded.
            bit_array_->reset_piece(piece);
            continue;
        }
        bit_array_->release_bit(piece);
        if (logger::upload_log::if_upload(piece_passed_upload_log_id))
            logger::upload_log::record_log(piece_passed_upload_log_id,
                                           boost::format("%1%|%2%|%3%") % short_ih(info_hash_, 4) % piece % window);
        // Only status 0 makes the piece held and announces it to peers. Any other status except 2
        // still takes it off the to-download map below.
        if (status == 0) {
            have_.set_bit(int(piece));
            have_pieces_.store(have_.count());
            // held_bytes() reads have_, so the bit must be set first.
            left_.store(task_size_.load() - held_bytes());
            pool_->broadcast_have(piece);
        }
        // Cleared before the calls below, so that anything asking if_piece_need_download() from
        // there on sees the piece as done.
        bf_to_dld_.clear_bit(int(piece));
        task::on_downloaded(info_hash_, piece);
        mgmt_facade_->notify_download_piece(int(piece));
        // Run after each piece, once both maps agree, so the state can move on as soon as the last
        // wanted piece is in.
        transfer_state();
    }
}

}  // namespace libvelmora::downloader
