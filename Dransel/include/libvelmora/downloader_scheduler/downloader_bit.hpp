// The pieces pool of a download task: the pieces in download (at least one sub-piece
// handed to a peer, not yet written and checked), each a `downloader_bit` split into
// 16384-byte sub-pieces. `downloader_pieces_pool` is the abstract pool the task holds;
// `downloader_bit_array` implements it over an ordered map (piece index -> entry) whose
// capacity is the slide-window length.
//
// Sub-piece arithmetic: a piece of L bytes has ceil(L / 16384) sub-pieces; sub-piece k
// starts at byte k * 16384; the last is L mod 16384 bytes long (16384 when L is a
// multiple). The sub-piece of an offset is offset >> 14; an offset at or past the last
// sub-piece names none.
//
// Threads: the pool's recursive mutex guards only the map (look-up, insertion, removal
// and the walks that say so). Work on an entry from get_bit_by_idx runs after the lock
// is released; entries have no lock: they are used on the engine's worker thread.
#pragma once

#include "libvelmora/downloader_scheduler/downloader_req_parameter.hpp"
#include "libvelmora/downloader_scheduler/downloader_sub_bit.hpp"
#include "libvelmora/downloader/strategy_task.hpp"

#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

namespace libvelmora::downloader {

// One piece in download.
class downloader_bit {
public:
    downloader_bit();
    // Writes the destruction line; does not cancel the requests peers still hold.
    ~downloader_bit();
    downloader_bit(downloader_bit const&) = delete;
    downloader_bit& operator=(downloader_bit const&) = delete;

    // set_sub_bit_count(ceil(length / 16384)), set_last_bit(length mod 16384 or 16384),
    // piece index := piece.
    void init_bit(std::uint32_t piece, std::uint32_t length);
    // n default sub-pieces, all not downloaded.
    void set_sub_bit_count(int n);
    // Length of the last sub-piece.
    void set_last_bit(std::uint32_t length);

    // The sub-piece of the byte offset, or null when the offset names none.
    downloader_sub_bit* get_sub_bit_by_offset(std::uint32_t offset);
    downloader_sub_bit const* get_sub_bit(int k) const;
    // False when the offset names no sub-piece.
    bool if_sub_bit_downloaded(std::uint32_t offset);
    // download_status := 1 when every sub-piece is downloaded, else 0.
    void check_download_status();
    // Recounts not-downloaded and downloading sub-pieces by a full scan.
    void check_download_count();
    std::uint32_t get_is_downloading_count() const { return is_downloading_count; }
    std::uint32_t get_not_downloaded_count() const { return not_downloaded_count; }
    std::uint32_t get_downloaded_count() const {
        return static_cast<std::uint32_t>(sub_bit_count) - not_downloaded_count - is_downloading_count;
    }
    bool if_all_sub_bit_downloaded() const { return download_status == 1; }
    bool sub_bit_not_begin_download() const {
        return not_downloaded_count == static_cast<std::uint32_t>(sub_bit_count);
    }
    void set_piece_check_status(std::uint32_t status) { piece_check_status = status; }
    std::uint32_t get_piece_check_status() const { return piece_check_status; }
    int get_sub_bit_count() const { return sub_bit_count; }
    std::uint32_t get_piece_idx() const { return piece_idx; }
    std::int64_t get_create_time() const { return create_time; }

    // Gives up to n sub-pieces of this piece to the peer (param.sub_bit_idx -1: any, in
    // index order; else that one only). The number given.
    int insert_sub_bit_to_peer(peer::peer_interface* peer, int n, downloader_req_parameter& param);
    // A block arrived: -1 (no sub-piece there, or already downloaded; nothing changes),
    // 1 when the piece is now complete, else 0.
    int sub_bit_downloaded(std::uint32_t offset, peer::peer_interface* peer, int write_result);
    // A peer gave a request back.
    void peer_return_sub_bit(std::uint32_t offset, peer::peer_interface* peer);
    // Cancels (reason 9) and frees one sub-piece / every sub-piece.
    void reset_sub_bit(std::uint32_t offset);
    void reset_all_sub_bit();
    // After a check: a failed piece is reset first; 0 (may be released) only when
    // complete and passed, else -1.
    int release_downloaded_sub_bit();
    // The entry is older than 30000 ms (counted from its creation).
    bool if_last_too_long() const;

    static constexpr std::int64_t max_entry_age_ms = 30000;

private:
    std::vector<downloader_sub_bit> sub_bits;
    std::int32_t download_status = 0;
    std::int32_t sub_bit_count = 0;
    std::uint32_t not_downloaded_count = 0;
    std::uint32_t is_downloading_count = 0;
    std::uint32_t piece_check_status = 0;  // 0 not checked, 1 failed, 2 passed
    std::int64_t create_time = 0;
    std::uint32_t piece_idx = 0xFFFFFFFFu;
};

// The pool as the download task holds it; operations in slot order.
class downloader_pieces_pool {
public:
    virtual ~downloader_pieces_pool() = default;
    // 0; a piece left with nothing requested and nothing downloaded is released.
    virtual int return_request(peer::peer_interface* peer, std::uint32_t piece, std::uint32_t offset,
                               std::uint32_t length) = 0;
    // Records the check result: 0, or -1 when the piece has no entry.
    virtual int notify_download_piece(std::uint32_t piece, bool passed) = 0;
    // Sum of downloaded sub-pieces of the entries from the lowest while in [begin, end).
    virtual std::uint32_t get_download_sub_piece(std::uint32_t begin, std::uint32_t end) = 0;
    // not_downloaded_count, or -1 when the piece has no entry.
    virtual int get_not_download_sub_piece(std::uint32_t piece) = 0;
    // The entry's sub_bit_downloaded, or -1 when the piece has no entry.
    virtual int update_download_sub_piece(peer::peer_interface* peer, std::uint32_t piece, std::uint32_t offset,
                                          int write_result) = 0;
    // Whether the sub-piece is downloaded; true when the piece has no entry.
    virtual bool if_sub_piece_download(std::uint32_t piece, std::uint32_t offset) = 0;
    virtual void clear_imperfect_bits() = 0;
    // Releases every entry that is complete and passed its check, listing its index.
    virtual void release_downloaded(std::list<std::uint32_t>& released) = 0;
    // -1 when the parameter's piece has no entry; else the number given, lowering the
    // sub-piece budget by it and the bit budget by 1 when some were given.
    virtual int insert_sub_piece_to_peer(peer::peer_interface* peer, int& bits, int& sub_bits,
                                         downloader_req_parameter& param) = 0;
    virtual void release_bit(std::uint32_t piece) = 0;
    // 0; -1 when the piece already has an entry (or the length is 0); -2 when full.
    virtual int insert_piece(std::uint32_t piece, std::uint32_t length) = 0;
    virtual bool if_sub_piece_not_begin_download(std::uint32_t piece) = 0;
    virtual bool if_sub_piece_last_too_long(std::uint32_t piece) = 0;
    virtual piece_bit_map* get_bit_map() = 0;
    virtual void reset_piece(std::uint32_t piece) = 0;
};

class downloader_bit_array : public downloader_pieces_pool {
public:
    static constexpr int slide_window_full = -2;

    downloader_bit_array(std::uint32_t piece_len, std::uint32_t max_bit_count);
    ~downloader_bit_array() override;
    downloader_bit_array(downloader_bit_array const&) = delete;
    downloader_bit_array& operator=(downloader_bit_array const&) = delete;

    int return_request(peer::peer_interface* peer, std::uint32_t piece, std::uint32_t offset,
                       std::uint32_t length) override;
    int notify_download_piece(std::uint32_t piece, bool passed) override;
    std::uint32_t get_download_sub_piece(std::uint32_t begin, std::uint32_t end) override;
    int get_not_download_sub_piece(std::uint32_t piece) override;
    int update_download_sub_piece(peer::peer_interface* peer, std::uint32_t piece, std::uint32_t offset,
                                  int write_result) override;
    bool if_sub_piece_download(std::uint32_t piece, std::uint32_t offset) override;
    void clear_imperfect_bits() override;
    void release_downloaded(std::list<std::uint32_t>& released) override;
    int insert_sub_piece_to_peer(peer::peer_interface* peer, int& bits, int& sub_bits,
                                 downloader_req_parameter& param) override;
    void release_bit(std::uint32_t piece) override;
    int insert_piece(std::uint32_t piece, std::uint32_t length) override;
    bool if_sub_piece_not_begin_download(std::uint32_t piece) override;
    bool if_sub_piece_last_too_long(std::uint32_t piece) override;
    piece_bit_map* get_bit_map() override { return &bit_map; }
    void reset_piece(std::uint32_t piece) override;

    // The entry of the piece, or null; looked up under the lock.
    downloader_bit* get_bit_by_idx(std::uint32_t piece);
    std::uint32_t get_piece_len() const { return piece_len; }
    std::uint32_t get_max_bit_count() const { return max_bit_count; }
    std::size_t size();

private:
    std::uint32_t piece_len;
    std::uint32_t max_bit_count;
    piece_bit_map bit_map;
    std::recursive_mutex mutex_;
};

}  // namespace libvelmora::downloader
