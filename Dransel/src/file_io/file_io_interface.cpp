// The storage facade's free functions: forwarding to the piece cache, the file pool
// and the file thread, and the chunked read path.
#include "libvelmora/file_io/file_io_interface.hpp"

#include "log_line.hpp"
#include "libvelmora/file_io/cache.hpp"
#include "libvelmora/file_io/file_pool.hpp"
#include "libvelmora/file_io/file_thread.hpp"
#include "libvelmora/utility/conversions.hpp"

#include <algorithm>

namespace libvelmora::file_io {

using detail::file_log;

namespace {

std::string hex(std::string const& infohash) { return utility::id2string(infohash); }

}  // namespace

// Loading an infohash the pool already holds changes nothing: add_file_queue returns early on a
// duplicate, so the new sub-file list, folder and sizes are ignored and the first layout stays.
int load(std::string const& infohash, std::vector<subfile_info> const& infos, std::wstring const& task_name,
         std::wstring const& media_dir, std::uint32_t piece_len, std::uint64_t total_size) {
    // The switch is tested here so that the infohash is not converted to text when the log is off.
    if (detail::file_log_on()) file_log("Load file Task|infohash:%1%", hex(infohash));
    file_pool::instance().add_file_queue(infohash, infos, task_name, media_dir, piece_len, total_size);
    return 0;
}

// The list goes to check_sum under the infohash, not into the layout, so this works whether or not
// load has run for the task.
void set_sha(std::string const& infohash, std::shared_ptr<char const> sha_list) {
    file_pool::instance().set_sha(infohash, std::move(sha_list));
}

// The layout stays in the pool after this. Closing also resets the layout's disk-full, file-error
// and write-failed flags, so a task closed after an error starts with them cleared.
void close(std::string const& infohash) {
    cache::instance().delete_file_cache(infohash);
    file_pool::instance().close_file_queue(infohash);
}

// Unlike close, this erases the layout, so a later read finds a piece length of 0 and returns -1.
// With with_files set, the sub-files and the task's backup files are deleted from disk as well.
int remove(std::string const& infohash, bool with_files) {
    cache::instance().delete_file_cache(infohash);
    file_pool::instance().delete_file_queue(infohash, with_files);
    return 0;
}

namespace {

// Both write overloads end here; they differ only in whether block carries an owner for its
// buffer.
int write_block(std::string const& infohash, received_block& block, std::uint32_t piece, std::uint32_t offset,
                std::uint32_t length) {
    if (block.data == nullptr) return -1;
    if (detail::file_log_on())
        file_log("Write file Task|infohash:%1%|piece idx:%2%|offset:%3%|len=%4%|", hex(infohash), piece, offset, length);
    // Offsets and lengths beyond the signed range cannot belong to any piece; they
    // reach the cache as negative or oversized values, which it refuses.
    return cache::instance().add_file_cache(infohash, block, piece, static_cast<std::int32_t>(offset),
                                            static_cast<std::int32_t>(length));
}

}  // namespace

int write(std::string const& infohash, char const* buffer, std::uint32_t piece, std::uint32_t offset,
          std::uint32_t length) {
    // The null owner marks the bytes as borrowed: the caller keeps the buffer and frees it.
    received_block lent{buffer, nullptr};
    return write_block(infohash, lent, piece, offset, length);
}

int write(std::string const& infohash, std::unique_ptr<char[]> block, std::uint32_t piece, std::uint32_t offset,
          std::uint32_t length) {
    // Braced initialisers run left to right, so get() takes the address before the move empties
    // block. In the other order data would be null and write_block would refuse it.
    received_block handed{block.get(), std::move(block)};
    return write_block(infohash, handed, piece, offset, length);
}

// Returns 0 only when the whole range was read. On -1 the buffer may already hold the chunks that
// came before the failing one.
int read(std::string const& infohash, char* buffer, std::uint64_t offset, std::uint32_t length, bool for_player) {
    if (detail::file_log_on())
        file_log("Read file Task for player|infohash:%1%|offset:%2%|len:%3%|", hex(infohash), offset, length);
    if (buffer == nullptr) return -1;
    file_pool& pool = file_pool::instance();
    const std::uint32_t piece_len = pool.get_task_piece_len(infohash);
    // A task without a layout reports 0, which would also be a division by zero in the loop. The
    // test precedes the one for an empty length, so an empty read of an unknown task still fails.
    if (piece_len == 0) return -1;
    if (length == 0) return 0;

    // Each chunk lies inside one piece: the tail of the first piece, then whole pieces.
    std::uint64_t at = offset;
    std::uint64_t remaining = length;
    char* out = buffer;
    // With 16-byte pieces, offset 20 and length 30, the chunks are 12 bytes at offset 4 of piece
    // 1, all 16 of piece 2, and the first 2 of piece 3.
    while (remaining > 0) {
        const std::uint64_t piece = at / piece_len;
        const std::uint32_t in_piece = static_cast<std::uint32_t>(at % piece_len);
        // Without this stop the cast to 32 bits would wrap to a low index and return another
        // piece's bytes.
        if (piece > 0xFFFFFFFFu) break;   // no piece index of the task goes this far
        const std::uint32_t chunk =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, piece_len - in_piece));
        const std::uint32_t idx = static_cast<std::uint32_t>(piece);
        // Each source is tried only when the one before it fails: the cache, then the backups,
        // then the sub-files through the layout.
        if (cache::instance().read(infohash, out, idx, in_piece, chunk, for_player) != 0) {
            if (pool.read_backup_data(out, infohash, static_cast<int>(idx), static_cast<int>(in_piece),
                                      static_cast<int>(chunk)) == 0) {
                // A hit here shows a backup still waiting to be merged, so the restore pass is
                // queued, as add_file_queue does at load.
                cache::instance().set_start_restore_dat_file(infohash);
            } else if (pool.read(infohash, out, idx, in_piece, chunk) != 0) {
                break;
            }
        }
        remaining -= chunk;
        at += chunk;
        out += chunk;
    }
    return remaining > 0 ? -1 : 0;
}

// The list is taken as the complete set: a sub-file of the layout that is absent from infos is
// dropped and its file deleted from disk. Passing a partial list therefore loses data.
int update_download_info(std::string const& infohash, std::vector<subfile_info>& infos) {
    return file_pool::instance().update_download_info(infohash, infos);
}

void get_checked_piece(std::string const& infohash, std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) {
    cache::instance().get_checked_piece(infohash, out);
}

std::uint32_t get_status(std::string const& infohash) {
    std::uint32_t status = 0;
    file_pool& pool = file_pool::instance();
    pool.get_file_status(infohash, status);
    // Complete pieces with no hash list to check them against fail for ever: the task
    // can never finish, which the task layer handles as a file error.
    if (pool.has_task(infohash) && cache::instance().is_missing_hash_list(infohash)) status |= status_file_error;
    // The cache is asked without an infohash, so this bit can appear for a task the pool does not
    // know.
    if (cache::instance().is_cache_full()) status |= status_cache_full;
    return status;
}

// More than a lookup: a sub-file found under its final name may have its lacking pieces read and
// hashed before it counts as present. Indices are appended; out is not cleared first.
int get_exist_files(std::string const& infohash, std::vector<std::uint32_t>& indices) {
    return file_pool::instance().get_exist_files(infohash, indices);
}

void rearm(std::string const& infohash) { file_pool::instance().rearm(infohash); }

std::vector<std::pair<std::uint32_t, std::wstring>> get_disk_names(std::string const& infohash) {
    return file_pool::instance().get_disk_names(infohash);
}

std::uint64_t get_claim_generation(std::string const& infohash) {
    return file_pool::instance().get_claim_generation(infohash);
}

void init_file_thread() { file_thread::instance().start(); }

void stop_file_thread() {
    file_thread::instance().stop();
    file_thread::finalize();
}

std::string get_file_header_hash(std::string const& infohash, int file_idx) {
    return file_pool::instance().get_file_header_hash(infohash, file_idx);
}

void update_free_memory(std::uint64_t bytes) { cache::instance().update_free_memory(bytes); }

void create_zero_size_file(std::string const& infohash) { file_pool::instance().create_zero_size_file(infohash); }

// An empty names list applies start to all sub-files of the task; otherwise a name must equal the
// sub-file's full file name to match.
void set_start_stop_file_list(std::string const& infohash, std::vector<std::wstring> names, bool start) {
    file_pool::instance().set_start_stop_file_list(infohash, std::move(names), start);
}

}  // namespace libvelmora::file_io
