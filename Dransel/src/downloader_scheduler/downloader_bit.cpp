// The pieces pool: piece entries split into sub-pieces, their counts, the check results
// and the map of pieces in download with its capacity.
#include "libvelmora/downloader_scheduler/downloader_bit.hpp"

#include "libvelmora/logger/log.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"

#include <boost/format.hpp>

namespace libvelmora::downloader {
namespace {
// Tracks pieces in download as map entries, each split into sub-pieces with status 0 (not
// started), 1 (downloading) or 2 (downloaded). insert_piece makes an entry,
// insert_sub_piece_to_peer gives its sub-pieces to peers, and update_download_sub_piece records
// what arrives. notify_download_piece then stores the check result, on which release_downloaded
// acts: a complete piece that passed leaves the map, a failed one is reset. The counts kept in an
// entry are derived from the sub-piece statuses and must be refreshed after each change.
constexpr std::uint32_t sub_size = downloader_sub_bit::sub_piece_size;
}  // namespace

// ---- downloader_bit --------------------------------------------------------------

downloader_bit::downloader_bit() : create_time(utility::run_time()) {}

downloader_bit::~downloader_bit() {
    if (logger::if_dump(kernel_log)) {
        // Read once, so that the logged cost is exactly end minus begin.
        std::int64_t const now = utility::run_time();
        logger::dump(kernel_log,
                     boost::format("[downloader]destructor downloader_bit|piece_idx=%1%|cost_time=%2%|begin=%3%|end=%4%|") %
                         piece_idx % (now - create_time) % create_time % now);
    }
}

// Rounds the number of sub-pieces up and gives the last one the remainder. With a sub_size of
// 16384, a length of 40000 makes 3 sub-pieces, the last of 7232 bytes; 32768 makes 2 full ones.
// The 64-bit sum keeps the rounding from wrapping for very large lengths.
void downloader_bit::init_bit(std::uint32_t piece, std::uint32_t length) {
    set_sub_bit_count(static_cast<int>((static_cast<std::uint64_t>(length) + sub_size - 1) / sub_size));
    std::uint32_t const last = length % sub_size;
    // Must follow set_sub_bit_count, which rebuilds every sub-piece and would wipe this length. A
    // remainder of 0 means the last one is full, not empty.
    set_last_bit(last == 0 ? sub_size : last);
    piece_idx = piece;
}

// Replaces all sub-pieces, so any progress in the entry is lost. A negative count is taken as 0.
void downloader_bit::set_sub_bit_count(int n) {
    if (n < 0) n = 0;
    sub_bits.assign(static_cast<std::size_t>(n), downloader_sub_bit());
    sub_bit_count = n;
    not_downloaded_count = static_cast<std::uint32_t>(n);
    is_downloading_count = 0;
}

void downloader_bit::set_last_bit(std::uint32_t length) {
    if (!sub_bits.empty()) sub_bits.back().set_sub_piece_len(static_cast<int>(length));
}

downloader_sub_bit* downloader_bit::get_sub_bit_by_offset(std::uint32_t offset) {
    // The shift divides by 16384, so any offset inside a sub-piece finds it: 16384 and 20000 both
    // give index 1. Offsets past the end give null.
    std::uint32_t const k = offset >> 14;
    return k < sub_bits.size() ? &sub_bits[k] : nullptr;
}

downloader_sub_bit const* downloader_bit::get_sub_bit(int k) const {
    return k >= 0 && static_cast<std::size_t>(k) < sub_bits.size() ? &sub_bits[static_cast<std::size_t>(k)] : nullptr;
}

bool downloader_bit::if_sub_bit_downloaded(std::uint32_t offset) {
    downloader_sub_bit const* s = get_sub_bit_by_offset(offset);
    return s && s->get_status() == 2;
}

void downloader_bit::check_download_status() {
    for (auto const& s : sub_bits)
        if (s.get_status() != 2) {
            download_status = 0;
            return;
        }
    download_status = 1;
}

// Recounts from the statuses instead of adjusting the old numbers, so it is right after any
// change. Downloaded sub-pieces fall into neither count.
void downloader_bit::check_download_count() {
    std::uint32_t not_downloaded = 0;
    std::uint32_t downloading = 0;
    for (auto const& s : sub_bits) {
        if (s.get_status() == 0) ++not_downloaded;
        else if (s.get_status() == 1) ++downloading;
    }
    not_downloaded_count = not_downloaded;
    is_downloading_count = downloading;
}

// Gives at most n sub-pieces to the peer and returns how many were taken. An index of -1 in param
// tries the piece from its start; any other index tries just that one, and one out of range gives
// 0.
int downloader_bit::insert_sub_bit_to_peer(peer::peer_interface* peer, int n, downloader_req_parameter& param) {
    int given = 0;
    if (n < 1) return 0;
    if (param.sub_bit_idx == -1) {
        for (std::size_t k = 0; k < sub_bits.size() && given < n; ++k) {
            // Writes the index into the caller's param, so each sub-piece is called with its own
            // number. Afterwards param holds the last index tried, and must be set to -1 again
            // before another search of the whole piece.
            param.sub_bit_idx = static_cast<std::int32_t>(k);
            if (sub_bits[k].insert_sub_bit_to_peer(peer, param) == 1) ++given;
        }
    } else if (param.sub_bit_idx >= 0 && static_cast<std::size_t>(param.sub_bit_idx) < sub_bits.size()) {
        if (sub_bits[static_cast<std::size_t>(param.sub_bit_idx)].insert_sub_bit_to_peer(peer, param) == 1) ++given;
    }
    if (given > 0) check_download_count();
    return given;
}

// Returns 1 when the piece is complete after this block, 0 when more is needed, and -1 for a bad
// offset or a sub-piece already downloaded, so duplicates change nothing.
int downloader_bit::sub_bit_downloaded(std::uint32_t offset, peer::peer_interface* peer, int write_result) {
    downloader_sub_bit* s = get_sub_bit_by_offset(offset);
    if (!s || s->get_status() == 2) return -1;
    s->sub_bit_downloaded(peer, write_result);
    check_download_status();
    check_download_count();
    return download_status == 1 ? 1 : 0;
}

void downloader_bit::peer_return_sub_bit(std::uint32_t offset, peer::peer_interface* peer) {
    // A late return must not reopen a piece whose sub-pieces have all arrived.
    if (download_status == 1) return;
    downloader_sub_bit* s = get_sub_bit_by_offset(offset);
    if (!s) return;
    s->peer_return_sub_bit(peer);
    download_status = 0;
    check_download_count();
}

// Unlike peer_return_sub_bit, this also reopens a complete piece.
void downloader_bit::reset_sub_bit(std::uint32_t offset) {
    downloader_sub_bit* s = get_sub_bit_by_offset(offset);
    if (!s) return;
    s->reset();
    download_status = 0;
    check_download_count();
}

void downloader_bit::reset_all_sub_bit() {
    for (auto& s : sub_bits) s.reset();
    download_status = 0;
    not_downloaded_count = static_cast<std::uint32_t>(sub_bit_count);
    is_downloading_count = 0;
}

// Returns 0 only for a complete piece whose check passed (2). A failed check (1) resets every
// sub-piece first, which clears download_status and so gives -1.
int downloader_bit::release_downloaded_sub_bit() {
    if (piece_check_status == 1) reset_all_sub_bit();
    return download_status == 1 && piece_check_status == 2 ? 0 : -1;
}

// Age counts from the entry's creation, not from the last block received.
bool downloader_bit::if_last_too_long() const { return utility::run_time() - create_time > max_entry_age_ms; }

// ---- downloader_bit_array --------------------------------------------------------

downloader_bit_array::downloader_bit_array(std::uint32_t piece_len_, std::uint32_t max_bit_count_)
    : piece_len(piece_len_), max_bit_count(max_bit_count_) {}

// The map owns its entries, which insert_piece makes with new, so they are deleted here.
downloader_bit_array::~downloader_bit_array() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& [piece, bit] : bit_map) delete bit;
    bit_map.clear();
}

std::size_t downloader_bit_array::size() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return bit_map.size();
}

// The pointer still belongs to the map: callers must not delete it, nor use it once the entry is
// released.
downloader_bit* downloader_bit_array::get_bit_by_idx(std::uint32_t piece) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = bit_map.find(piece);
    return it == bit_map.end() ? nullptr : it->second;
}

int downloader_bit_array::insert_piece(std::uint32_t piece, std::uint32_t length) {
    // A piece has at least one byte; a zero length would make an entry with no sub-piece
    // that could never complete.
    if (length == 0) return -1;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Tested before the capacity, so a piece already present gives -1 even when the map is full;
    // slide_window_full is kept for a new piece that finds no room.
    if (bit_map.count(piece)) return -1;
    if (bit_map.size() >= max_bit_count) return slide_window_full;
    auto* bit = new downloader_bit();
    bit->init_bit(piece, length);
    bit_map.emplace(piece, bit);
    return 0;
}

// bits and sub_bits are the caller's remaining allowances for pieces and sub-pieces. With 4 and
// 10, a piece that gives 3 leaves 3 and 7; one that gives none leaves both as they were.
int downloader_bit_array::insert_sub_piece_to_peer(peer::peer_interface* peer, int& bits, int& sub_bits,
                                                   downloader_req_parameter& param) {
    downloader_bit* bit = get_bit_by_idx(param.piece_idx);
    if (!bit) return -1;
    int const n = bit->insert_sub_bit_to_peer(peer, sub_bits, param);
    if (n >= 1) {
        sub_bits -= n;
        bits -= 1;
    }
    return n;
}

int downloader_bit_array::update_download_sub_piece(peer::peer_interface* peer, std::uint32_t piece,
                                                    std::uint32_t offset, int write_result) {
    downloader_bit* bit = get_bit_by_idx(piece);
    return bit ? bit->sub_bit_downloaded(offset, peer, write_result) : -1;
}

bool downloader_bit_array::if_sub_piece_download(std::uint32_t piece, std::uint32_t offset) {
    downloader_bit* bit = get_bit_by_idx(piece);
    // A piece without an entry counts as downloaded, while a bad offset within a known piece
    // counts as not downloaded.
    return bit ? bit->if_sub_bit_downloaded(offset) : true;
}

int downloader_bit_array::return_request(peer::peer_interface* peer, std::uint32_t piece, std::uint32_t offset,
                                         std::uint32_t) {
    downloader_bit* bit = get_bit_by_idx(piece);
    if (!bit) return 0;
    bit->peer_return_sub_bit(offset, peer);
    // An entry with nothing downloaded and nothing under way is dropped, which frees its place in
    // the capacity. bit must not be used after this call.
    if (bit->get_is_downloading_count() == 0 && bit->get_downloaded_count() == 0) release_bit(piece);
    return 0;
}

// Only stores the result, 2 for passed and 1 for failed; nothing is freed or reset until
// release_downloaded runs.
int downloader_bit_array::notify_download_piece(std::uint32_t piece, bool passed) {
    downloader_bit* bit = get_bit_by_idx(piece);
    if (!bit) return -1;
    bit->set_piece_check_status(passed ? 2 : 1);
    return 0;
}

// Appends the numbers of the freed pieces to released without clearing it first.
void downloader_bit_array::release_downloaded(std::list<std::uint32_t>& released) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto it = bit_map.begin(); it != bit_map.end();) {
        if (it->second->release_downloaded_sub_bit() == 0) {
            released.push_back(it->first);
            delete it->second;
            // erase returns the next valid iterator, which is why the loop header does not
            // advance.
            it = bit_map.erase(it);
        } else {
            ++it;
        }
    }
}

void downloader_bit_array::release_bit(std::uint32_t piece) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = bit_map.find(piece);
    if (it == bit_map.end()) return;
    delete it->second;
    bit_map.erase(it);
}

void downloader_bit_array::reset_piece(std::uint32_t piece) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = bit_map.find(piece);
    if (it != bit_map.end()) it->second->reset_all_sub_bit();
}

// Deletes every entry whatever its state, complete pieces included.
void downloader_bit_array::clear_imperfect_bits() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& [piece, bit] : bit_map) delete bit;
    bit_map.clear();
}

// Returns -1 for a piece without an entry, to tell it from 0, where every sub-piece has at least
// been started.
int downloader_bit_array::get_not_download_sub_piece(std::uint32_t piece) {
    downloader_bit* bit = get_bit_by_idx(piece);
    return bit ? static_cast<int>(bit->get_not_downloaded_count()) : -1;
}

bool downloader_bit_array::if_sub_piece_not_begin_download(std::uint32_t piece) {
    downloader_bit* bit = get_bit_by_idx(piece);
    return bit ? bit->sub_bit_not_begin_download() : false;
}

// A piece without an entry is never too old.
bool downloader_bit_array::if_sub_piece_last_too_long(std::uint32_t piece) {
    downloader_bit* bit = get_bit_by_idx(piece);
    return bit ? bit->if_last_too_long() : false;
}

std::uint32_t downloader_bit_array::get_download_sub_piece(std::uint32_t begin, std::uint32_t end) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::uint32_t sum = 0;
    for (auto const& [piece, bit] : bit_map) {
        if (piece < begin || piece >= end) break;
        sum += bit->get_downloaded_count();
    }
    return sum;
}

}  // namespace libvelmora::downloader
