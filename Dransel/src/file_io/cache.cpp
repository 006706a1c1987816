// The piece cache object: singleton, the path of a received block (lent and copied, or
// handed over and kept), reads of cached
// pieces, removal of a task, the restore queue and the read-only views.
#include "libvelmora/file_io/cache.hpp"

#include "libvelmora/file_io/file_pool.hpp"
#include "libvelmora/file_io/file_thread.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "cache_log.hpp"
#include "log_line.hpp"

#include <new>

namespace libvelmora::file_io {

using detail::file_log;
using detail::hex_id;

namespace {
// Collects received blocks into pieces held per task and serves reads from them. A block is added
// to its piece under piece_mutex_; the block that completes the piece puts its index on the finish
// queue and wakes the file thread, whose pass verifies and stores it. Reads copy from the same
// pieces under the same lock. The locks are recursive because methods that hold one call others
// that take it again.
std::mutex g_instance_mutex;
cache* g_instance = nullptr;
}  // namespace

// Built on first use under the lock, so two first callers cannot both construct it. A call after
// finalize builds a new, empty cache.
cache& cache::instance() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (g_instance == nullptr) g_instance = new cache;
    return *g_instance;
}

// References handed out by instance() dangle after this, so no thread may still be using one.
void cache::finalize() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    delete g_instance;
    g_instance = nullptr;
}

cache::cache() = default;

cache::~cache() {
    std::lock_guard<std::recursive_mutex> lock(piece_mutex_);
    for (auto& task : piece_map_) clear_piece_map(task.second);
    piece_map_.clear();
}

int cache::add_file_cache(std::string const& ihi, char const* data, std::uint64_t piece_idx, std::int32_t offset,
                          std::int32_t len) {
    received_block lent{data, nullptr};
    return add_file_cache(ihi, lent, piece_idx, offset, len);
}

int cache::add_file_cache(std::string const& ihi, std::unique_ptr<char[]> block, std::uint64_t piece_idx,
                          std::int32_t offset, std::int32_t len) {
    // A braced list is evaluated left to right, so block.get() is read before the move empties
    // block. In the other order the data pointer would be null and the block refused with -1.
    received_block handed{block.get(), std::move(block)};
    return add_file_cache(ihi, handed, piece_idx, offset, len);
}

// Returns 0 when the block was taken or was not needed, -1 for null data, -2 for an unknown size
// or a bad range, -3 when an existing piece refuses the block, and -4 or -5 when no new piece
// could be made, -5 being for a task with no entry yet.
int cache::add_file_cache(std::string const& ihi, received_block& data, std::uint64_t piece_idx, std::int32_t offset,
                          std::int32_t len) {
    file_log("Write data to cache|utility::infohash:%1%|piece idx:%2%|offset:%3%|len:%4%|", hex_id{ihi},
             piece_idx, offset, len);
    if (data.data == nullptr) return -1;
    const int size = file_pool::instance().get_piece_size(ihi, piece_idx);
    // A negative offset must stop here: the cast to unsigned further down would turn it into a
    // huge position.
    if (size < 1 || offset < 0 || len > size) return -2;

    std::lock_guard<std::recursive_mutex> lock(piece_mutex_);
    auto task = piece_map_.find(ihi);
    if (task == piece_map_.end()) {
        auto piece = create_piece(ihi, data, piece_idx, offset, len, size);
        if (!piece) return -5;
        // The task's entry is made only once its piece exists. An empty entry left by a failure
        // would cost the task the free admission that ready_for_write_piece gives to a first
        // piece.
        piece_map_[ihi].emplace(piece_idx, std::move(piece));
        return 0;
    }
    auto found = task->second.find(piece_idx);
    if (found == task->second.end()) {
        // This may evict other pieces of the same task. Outer entries are not erased by that, so
        // the task iterator stays valid.
        auto piece = create_piece(ihi, data, piece_idx, offset, len, size);
        if (!piece) return -4;
        task->second.emplace(piece_idx, std::move(piece));
        return 0;
    }
    piece_cache* piece = found->second.get();
    if (piece->is_finished()) {
        // Complete and waiting for write-out: the block adds nothing.
        if (piece->get_type() != 0) return 0;
        // A block for a written piece starts it collecting anew.
        piece->reset();
    }
    if (piece->write_data(data, static_cast<std::uint64_t>(offset), len, size) != 0) return -3;
    // Queues the index only for the block that completes the piece; blocks arriving while it waits
    // return above, so one collection is queued once.
    insert_finish_piece(ihi, piece, piece_idx);
    return 0;
}

std::unique_ptr<piece_cache> cache::create_piece(std::string const& ihi, received_block& data, std::uint64_t piece_idx,
                                                 std::int32_t offset, std::int32_t len, std::int32_t piece_size) {
    file_log("Create piece |piece_idx=%1%|offset=%2%|len=%3%|piece_len=%4%|", piece_idx, offset, len, piece_size);
    // Room is made before the new piece is allocated, so a refusal costs no allocation.
    if (ready_for_write_piece(ihi) != 0) return nullptr;
    std::unique_ptr<piece_cache> piece(new (std::nothrow) piece_cache(piece_size, 1));
    // No memory for the piece or its image, or a block that does not fit: refused.
    if (!piece || offset < 0 || piece->write_data(data, static_cast<std::uint64_t>(offset), len, piece_size) != 0)
        return nullptr;
    // Counted only after the first block was accepted, so a refused piece leaves the sum
    // untouched.
    update_current_use_memory(static_cast<std::uint32_t>(piece_size), false);
    // The index is queued before the caller has put the piece in the map. The file thread cannot
    // miss it, because add_file_cache still holds piece_mutex_, which the write pass needs for its
    // lookup.
    insert_finish_piece(ihi, piece.get(), piece_idx);
    return piece;
}

void cache::insert_finish_piece(std::string const& ihi, piece_cache* piece, std::uint64_t piece_idx) {
    if (piece == nullptr || !piece->is_finished()) return;
    {
        std::lock_guard<std::recursive_mutex> lock(finish_mutex_);
        auto it = finish_piece_map_.find(ihi);
        if (it == finish_piece_map_.end()) {
            finish_piece_map_[ihi].push_back(piece_idx);
        } else {
            file_log("if_need_to_check|utility::infohash:%1%|piece idx:%2%|", hex_id{ihi}, piece_idx);
            it->second.push_back(piece_idx);
        }
    }
    // Woken after finish_mutex_ is released, since the pass takes that lock to collect the queue.
    file_thread::wake_current();
}

// The caller must hold piece_mutex_ for as long as it uses the pointer: an eviction or a task
// removal destroys the piece.
piece_cache* cache::get_piece(std::string const& ihi, std::uint64_t piece_idx) {
    auto task = piece_map_.find(ihi);
    if (task == piece_map_.end()) return nullptr;
    auto it = task->second.find(piece_idx);
    return it == task->second.end() ? nullptr : it->second.get();
}

int cache::read(std::string const& ihi, char* dst, std::uint32_t piece_idx, std::uint32_t offset, std::uint32_t len,
                bool for_player) {
    if (for_player) {
        std::lock_guard<std::recursive_mutex> lock(piece_mutex_);
        // Remembered even if the read then fails; check_if_write_piece uses it to hold back the
        // last piece of the task being played.
        player_ihi_ = ihi;
    }
    file_log("Read data from cache|utility::infohash:%1%|piece_idx:%2%|offset:%3%|len:%4%|", hex_id{ihi},
             piece_idx, offset, len);
    if (dst == nullptr) return -1;
    // A length that does not fit the piece's signed length can never be served.
    if (len > 0x7FFFFFFFu) return -1;
    // Held during the copy too, so the piece cannot be evicted halfway through it.
    std::lock_guard<std::recursive_mutex> lock(piece_mutex_);
    piece_cache* piece = get_piece(ihi, piece_idx);
    if (piece == nullptr) return -1;
    if (piece->read_data(dst, offset, static_cast<std::int32_t>(len)) != 0) {
        file_log("Read data from cache read piece failed|");
        return -1;
    }
    file_log("Read data from cache success|utility::infohash:%1%|piece_idx:%2%|offset:%3%|len:%4%|",
             hex_id{ihi}, piece_idx, offset, len);
    return 0;
}

// Each lock is released before the next is taken. The write pass takes piece_mutex_ while holding
// pending_write_mutex_, so holding them here in the opposite order could deadlock. The first block
// also waits for a running pass to end, so what that pass added to the other maps is erased below.
int cache::delete_file_cache(std::string const& ihi) {
    {
        std::lock_guard<std::recursive_mutex> lock(pending_write_mutex_);
        pending_write_piece_map_.erase(ihi);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(need_flush_mutex_);
        need_flush_piece_map_.erase(ihi);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(write_piece_mutex_);
        write_piece_map_.erase(ihi);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(piece_mutex_);
        auto task = piece_map_.find(ihi);
        if (task != piece_map_.end()) {
            // Takes the pieces off the memory sum first; erasing the task alone would leave the
            // sum too high and the cache full too early.
            clear_piece_map(task->second);
            piece_map_.erase(task);
            latest_write_piece_idx_.erase(ihi);
        }
    }
    {
        std::lock_guard<std::mutex> lock(missing_sha_mutex_);
        missing_sha_.erase(ihi);
    }
    return 0;
}

void cache::set_start_restore_dat_file(std::string const& ihi) {
    {
        std::lock_guard<std::recursive_mutex> lock(restore_mutex_);
        // A task may be queued twice: restore_dat_files removes every equal entry once its backups
        // are restored.
        restore_dat_file_list_.push_back(ihi);
    }
    file_thread::wake_current();
}

}  // namespace libvelmora::file_io
