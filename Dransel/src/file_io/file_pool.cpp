// The file pool: the map of task layouts and the routing of task requests to them.
#include "libvelmora/file_io/file_pool.hpp"

#include "libvelmora/file_io/cache.hpp"
#include "libvelmora/file_io/check_sum.hpp"
#include "libvelmora/file_io/file.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/utility/conversions.hpp"

#include "log_line.hpp"

#include <boost/format.hpp>

#include <atomic>
#include <mutex>
#include <new>

namespace libvelmora::file_io {

namespace {

constexpr int log_layout_failed = 370;
constexpr int log_layout_added = 371;
constexpr int log_layout_removed = 372;

// Guards creation and destruction of the pool; the atomic pointer lets later callers of instance()
// skip this mutex.
std::mutex g_instance_mutex;
std::atomic<file_pool*> g_instance{nullptr};

// Asks if_upload first, so the text is not formatted for an id that is not uploaded.
void record(int id, std::string const& infohash) {
    if (!logger::upload_log::if_upload(id)) return;
    logger::upload_log::record_log(id, boost::format("%1%") % utility::id2string(infohash));
}

using shared_lock = std::shared_lock<std::shared_mutex>;
using unique_lock = std::unique_lock<std::shared_mutex>;

}  // namespace

file_pool& file_pool::instance() {
    // The acquire pairs with the release store below: a thread that sees the pointer also sees the
    // fully constructed pool.
    if (file_pool* pool = g_instance.load(std::memory_order_acquire)) return *pool;
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    // Another thread may have created the pool while this one waited for the mutex, hence the
    // second look. Relaxed order is enough because the mutex already orders the two threads.
    file_pool* pool = g_instance.load(std::memory_order_relaxed);
    if (pool == nullptr) {
        pool = new file_pool;
        g_instance.store(pool, std::memory_order_release);
    }
    return *pool;
}

// References obtained from instance() dangle after this, so users of the pool must have finished.
// A second call deletes null, which does nothing, and a later instance() builds a new, empty pool.
void file_pool::finalize() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    file_pool* pool = g_instance.exchange(nullptr);
    delete pool;
}

file_pool::~file_pool() {
    unique_lock lock(pool_mutex_);
    file_map_.clear();
}

// Takes no lock itself: the caller must hold pool_mutex_, shared or exclusive, for as long as it
// uses the pointer, because delete_file_queue destroys the layout under the exclusive lock.
file* file_pool::get_media_file_queue(std::string const& infohash) {
    auto it = file_map_.find(infohash);
    return it == file_map_.end() ? nullptr : it->second.get();
}

int file_pool::add_file_queue(std::string const& infohash, std::vector<subfile_info> const& infos,
                              std::wstring const& task_name, std::wstring const& media_dir, std::uint32_t piece_len,
                              std::uint64_t total_size) {
    bool has_backups = false;
    {
        // The lock covers the lookup, the construction and the insertion, so two loads of one task
        // cannot both build a layout. Requests for other tasks wait meanwhile.
        unique_lock lock(pool_mutex_);
        if (file_map_.count(infohash) != 0) return 0;
        std::unique_ptr<file> layout;
        try {
            layout = std::make_unique<file>(infohash, infos, task_name, media_dir, piece_len, total_size);
        } catch (std::exception const& e) {
            // An allocation failure while building the layout: no layout for the task.
            logger::dump_failure(detail::file_log_module, "file_pool|add_file_queue", e);
        }
        if (!layout) {
            record(log_layout_failed, infohash);
            return -1;
        }
        // Must be read before the move below, which leaves layout null.
        has_backups = !layout->get_backup_pieces().empty();
        file_map_.emplace(infohash, std::move(layout));
        record(log_layout_added, infohash);
    }
    // Backups left on disk by an earlier run are merged by the file thread's pass once
    // the sub-files take them (queued outside the pool lock: the cache calls the pool).
    if (has_backups) cache::instance().set_start_restore_dat_file(infohash);
    return 0;
}

void file_pool::set_sha(std::string const& infohash, std::shared_ptr<char const> sha_list) {
    check_sum::instance().add_SHA1(infohash, std::move(sha_list));
}

// The exclusive lock waits for running requests, which hold the shared one, so no layout is
// destroyed while in use. An unknown task also yields 0 and is still recorded as removed.
int file_pool::delete_file_queue(std::string const& infohash, bool with_files) {
    unique_lock lock(pool_mutex_);
    auto it = file_map_.find(infohash);
    if (it != file_map_.end()) {
        // Comes before the erase because the layout holds the names and the folder needed to find
        // the files.
        if (with_files) it->second->delete_all_file();
        file_map_.erase(it);
    }
    record(log_layout_removed, infohash);
    return 0;
}

bool file_pool::has_task(std::string const& infohash) {
    shared_lock lock(pool_mutex_);
    return get_media_file_queue(infohash) != nullptr;
}

// The shared lock is enough: the map does not change, and the layout guards its own sub-files with
// layout_mutex_.
int file_pool::close_file_queue(std::string const& infohash) {
    shared_lock lock(pool_mutex_);
    if (file* layout = get_media_file_queue(infohash)) layout->close_all_file();
    return 0;
}

void file_pool::rearm(std::string const& infohash) {
    shared_lock lock(pool_mutex_);
    if (file* layout = get_media_file_queue(infohash)) layout->rearm();
}

std::vector<std::pair<std::uint32_t, std::wstring>> file_pool::get_disk_names(std::string const& infohash) {
    shared_lock lock(pool_mutex_);
    file* layout = get_media_file_queue(infohash);
    return layout == nullptr ? std::vector<std::pair<std::uint32_t, std::wstring>>() : layout->get_disk_names();
}

std::uint64_t file_pool::get_claim_generation(std::string const& infohash) {
    shared_lock lock(pool_mutex_);
    file* layout = get_media_file_queue(infohash);
    return layout == nullptr ? 0 : layout->get_claim_generation();
}

int file_pool::read_backup_data(char* buffer, std::string const& infohash, int piece, int offset, int length) {
    shared_lock lock(pool_mutex_);
    file* layout = get_media_file_queue(infohash);
    if (layout == nullptr) return -1;
    return layout->read_backup_data(buffer, infohash, piece, offset, length);
}

int file_pool::read(std::string const& infohash, char* buffer, std::uint32_t piece, std::uint32_t offset,
                    std::uint32_t length) {
    if (buffer == nullptr) return -1;
    shared_lock lock(pool_mutex_);
    file* layout = get_media_file_queue(infohash);
    if (layout == nullptr) return -1;
    return layout->read(buffer, piece, offset, length) == 0 ? 0 : -1;
}

int file_pool::write(std::string const& infohash, char const* buffer, std::uint64_t offset, int length, bool& flush) {
    // The sign is tested before the cast below, where a length of -1 would become
    // 18446744073709551615.
    if (buffer == nullptr || length <= 0) return -1;
    return write(infohash, one_span(buffer, static_cast<std::uint64_t>(length)), offset, flush);
}

// When the data is empty or the task unknown, flush keeps the value the caller gave it.
int file_pool::write(std::string const& infohash, byte_spans const& data, std::uint64_t offset, bool& flush) {
    if (spans_size(data) == 0) return -1;
    shared_lock lock(pool_mutex_);
    file* layout = get_media_file_queue(infohash);
    if (layout == nullptr) return -1;
    const int result = layout->write(data, offset, flush);
    // A successful write is followed by an attempt to merge waiting backups. Its outcome is
    // ignored, so the caller gets the result of the write alone.
    if (result == 0) layout->restore_backup_file(infohash);
    return result;
}

int file_pool::flush_file_queue(std::string const& infohash) {
    shared_lock lock(pool_mutex_);
    file* layout = get_media_file_queue(infohash);
    if (layout == nullptr) return -1;
    // One failing sub-file makes the result -1, but the layout still flushes the remaining ones.
    return layout->flush_all_file();
}

int file_pool::get_piece_size(std::string const& infohash, std::uint64_t piece) {
    shared_lock lock(pool_mutex_);
    file* layout = get_media_file_queue(infohash);
    return layout == nullptr ? -1 : layout->get_piece_size(piece);
}

bool file_pool::is_the_last_piece(std::string const& infohash, std::uint64_t piece) {
    shared_lock lock(pool_mutex_);
    file* layout = get_media_file_queue(infohash);
    return layout != nullptr && layout->is_the_last_piece(piece);
}

// True when the piece ends its sub-file and is the one bit that sub-file lacks. With 5 bits, the
// first four set and the last clear, the count is 4 = 5 - 1. Other sub-files are not looked at.
bool file_pool::is_only_missing_piece(std::string const& infohash, std::uint64_t piece) {
    shared_lock lock(pool_mutex_);
    file* layout = get_media_file_queue(infohash);
    if (layout == nullptr) return false;
    const std::uint64_t piece_len = layout->get_task_piece_len();
    // The quotient is the largest index whose product with piece_len fits in 64 bits; beyond it
    // the offset below would wrap to an unrelated sub-file.
    if (piece_len == 0 || piece > ~std::uint64_t{0} / piece_len) return false;
    // The sub-file holding the piece's first byte; when the piece is that sub-file's
    // last piece, the bitfield's last bit stands for it.
    const std::int64_t idx = layout->find_file_idx_by_offset(piece * piece_len);
    if (idx < 0 || !layout->is_the_last_piece(piece)) return false;
    const utility::bitfield bits = layout->get_subbitfield_fileidx(static_cast<int>(idx));
    const int n = bits.size();
    // An empty bitfield, which the layout returns for an unknown index, has no last bit to test; a
    // set last bit means the piece is already held.
    if (n <= 0 || bits.get_bit(n - 1)) return false;
    return static_cast<int>(bits.count()) == n - 1;
}

// The 0 doubles as the sign of an unknown task, which the chunked read relies on.
std::uint32_t file_pool::get_task_piece_len(std::string const& infohash) {
    shared_lock lock(pool_mutex_);
    file* layout = get_media_file_queue(infohash);
    return layout == nullptr ? 0 : layout->get_task_piece_len();
}

bool file_pool::is_in_content(std::string const& infohash, std::uint64_t offset, std::uint64_t length) {
    // An empty range has no last byte, and the second test keeps offset + length from wrapping
    // round to a small, seemingly valid position.
    if (length == 0 || offset > ~std::uint64_t{0} - length) return false;
    shared_lock lock(pool_mutex_);
    file* layout = get_media_file_queue(infohash);
    if (layout == nullptr) return false;
    const std::uint64_t piece_len = layout->get_task_piece_len();
    if (piece_len == 0) return false;
    // The last byte must lie inside its piece, whose size the layout knows.
    const std::uint64_t last = offset + length - 1;
    const int size = layout->get_piece_size(last / piece_len);
    // Take 16-byte pieces and a last piece, index 2, of 8 bytes. Offset 30 with length 10 ends at
    // byte 39, position 7 of the piece, and passes; length 11 ends at position 8 and fails.
    // Testing size > 0 first keeps a negative size from turning into a huge unsigned one.
    return size > 0 && last % piece_len < static_cast<std::uint64_t>(size);
}

bool file_pool::restore_dat_files(std::string const& infohash) {
    shared_lock lock(pool_mutex_);
    file* layout = get_media_file_queue(infohash);
    if (layout == nullptr) return false;
    return layout->restore_backup_file(infohash) > 0;
}

// The shared pool lock suffices even though sub-files are added and removed, since the layout
// takes its own mutex exclusively for that.
int file_pool::update_download_info(std::string const& infohash, std::vector<subfile_info>& infos) {
    shared_lock lock(pool_mutex_);
    file* layout = get_media_file_queue(infohash);
    return layout == nullptr ? -1 : layout->update_download_info(infos);
}

// Leaves status as it was for an unknown task, so the caller must initialise it.
void file_pool::get_file_status(std::string const& infohash, std::uint32_t& status) {
    shared_lock lock(pool_mutex_);
    if (file* layout = get_media_file_queue(infohash)) layout->get_file_status(status);
}

int file_pool::get_exist_files(std::string const& infohash, std::vector<std::uint32_t>& indices) {
    shared_lock lock(pool_mutex_);
    if (file* layout = get_media_file_queue(infohash)) layout->get_exist_files(indices);
    return 0;
}

// An empty string is returned for an unknown task as well as for a negative or unknown file index.
std::string file_pool::get_file_header_hash(std::string const& infohash, int file_idx) {
    shared_lock lock(pool_mutex_);
    file* layout = get_media_file_queue(infohash);
    return layout == nullptr ? std::string() : layout->get_file_header_hash(file_idx);
}

// The hash is dropped without notice when the task or the index is unknown, so the layout must be
// loaded first.
void file_pool::set_file_header_hash(std::string const& infohash, int file_idx, std::string hash) {
    shared_lock lock(pool_mutex_);
    if (file* layout = get_media_file_queue(infohash)) layout->set_file_header_hash(file_idx, std::move(hash));
}

// Only sub-files of length 0 that are not yet on disk are created; the others are left alone.
void file_pool::create_zero_size_file(std::string const& infohash) {
    shared_lock lock(pool_mutex_);
    if (file* layout = get_media_file_queue(infohash)) layout->create_zero_size_file();
}

void file_pool::set_start_stop_file_list(std::string const& infohash, std::vector<std::wstring> names, bool start) {
    shared_lock lock(pool_mutex_);
    if (file* layout = get_media_file_queue(infohash)) layout->set_start_stop_file_list(names, start);
}

}  // namespace libvelmora::file_io
