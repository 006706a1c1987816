// The file pool: one task file layout (`file`) per info-hash, and the routing of every
// storage request of a task to it. The storage facade uses it for task operations,
// the piece cache for piece geometry and for writing verified pieces, the header
// hasher to store computed header hashes.
//
// Keys are the 20 raw bytes of a task's info-hash. A task is absent when the pool
// holds no layout for it; every member answers an absent task as documented below.
//
// Threads: members are called from the engine's worker thread (the downloader's
// writes, status polls and peer reads; task commands), the task layer's threads, the
// local web server's request threads (player reads) and the file thread (writes of
// verified pieces, restores, flushes, header hashes).
//
// Locking: the pool lock is a reader/writer lock. Adding, removing and destroying
// layouts (add_file_queue, delete_file_queue, finalize) take it exclusively; every
// other member holds it shared for its whole call, so no call ever meets a layout that
// a concurrent removal frees, while reads, writes and queries of tasks still run side
// by side. No member calls back into the pool or into the piece cache while holding
// the lock. The layout guards its own state (file.hpp).
#pragma once

#include "libvelmora/file_io/byte_spans.hpp"
#include "libvelmora/file_io/subfile_info.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::file_io {

class file;

class file_pool final {
public:
    // The process-wide pool, made on first use (safe against concurrent first calls).
    static file_pool& instance();
    // Destroys the pool and every layout it holds; the next instance() makes a fresh,
    // empty pool. Callers make sure no other thread uses the pool meanwhile.
    static void finalize();

    file_pool(file_pool const&) = delete;
    file_pool& operator=(file_pool const&) = delete;

    // Creates the task's layout unless it has one (then 0, nothing changes). 0 added,
    // -1 when no layout could be created. Upload-log 371 on adding, 370 on failure. A
    // layout that finds backup files of the task on disk queues the task with the
    // piece cache for restore, so the backups are merged once the sub-files take them.
    virtual int add_file_queue(std::string const& infohash, std::vector<subfile_info> const& infos,
                               std::wstring const& task_name, std::wstring const& media_dir,
                               std::uint32_t piece_len, std::uint64_t total_size);
    // Registers the task's piece hash list with the piece hash registry, which shares
    // its ownership (answer dropped).
    void set_sha(std::string const& infohash, std::shared_ptr<char const> sha_list);
    // Deletes the task's layout, with its files on disk first when with_files is set.
    // Always 0; upload-log 372 whether or not the task was present.
    int delete_file_queue(std::string const& infohash, bool with_files);
    // Whether the pool holds a layout for the task.
    bool has_task(std::string const& infohash);
    // Closes every open sub-file handle of the task and clears its status flags. 0.
    int close_file_queue(std::string const& infohash);
    // The layout's rearm (the user starts the task again); nothing for an absent task.
    void rearm(std::string const& infohash);
    // The layout's get_disk_names; empty for an absent task.
    std::vector<std::pair<std::uint32_t, std::wstring>> get_disk_names(std::string const& infohash);
    // The layout's claim generation; 0 (never a layout's) for an absent task.
    std::uint64_t get_claim_generation(std::string const& infohash);

    // A range kept in a backup file: 0 read, -1 not there or absent task.
    int read_backup_data(char* buffer, std::string const& infohash, int piece, int offset, int length);
    // length bytes at piece * P + offset from the sub-files: 0, or -1 (null buffer,
    // absent task, any failure of the layout).
    int read(std::string const& infohash, char* buffer, std::uint32_t piece, std::uint32_t offset,
             std::uint32_t length);
    // Writes a verified block at a byte offset of the whole content. -1 for a null
    // buffer, a length of 0 or less or an absent task; else the layout's result (0
    // stored, 1 stored in part, -1 nothing stored, 2 no sub-file for the offset).
    // flush: in, ask for an fdatasync; out, set when one was made. After a result of 0
    // the task's backup files are merged back where the sub-files take them.
    int write(std::string const& infohash, char const* buffer, std::uint64_t offset, int length, bool& flush);
    // The same for a block held in several buffers (a cached piece's subpieces).
    int write(std::string const& infohash, byte_spans const& data, std::uint64_t offset, bool& flush);
    // fdatasync of every open sub-file of the task: 0, or -1 (absent task, a failed
    // flush). The piece cache calls it to release verdicts of a task with no further
    // write pending.
    int flush_file_queue(std::string const& infohash);

    // The piece's length; -1 for an absent task or a piece past the end.
    int get_piece_size(std::string const& infohash, std::uint64_t piece);
    // Whether the piece is the last piece of one of the task's long sub-files (longer
    // than ten pieces); false for an absent task.
    bool is_the_last_piece(std::string const& infohash, std::uint64_t piece);
    // Whether the piece is the one piece its sub-file still lacks: the sub-file that
    // holds the piece's first byte ends in this piece, and every other bit of its piece
    // bitfield is set while this piece's is clear. False for an absent task.
    bool is_only_missing_piece(std::string const& infohash, std::uint64_t piece);
    // The task's piece length; 0 for an absent task.
    std::uint32_t get_task_piece_len(std::string const& infohash);
    // Whether [offset, offset + length) lies inside the task's content; false for an
    // absent task or a length of 0.
    bool is_in_content(std::string const& infohash, std::uint64_t offset, std::uint64_t length);
    // Merges the task's backup files back into its sub-files. True while the task
    // still has backup files afterwards (ask again later), false when none is left or
    // the task is absent.
    bool restore_dat_files(std::string const& infohash);

    // -1 for an absent task, else the layout's update_download_info (0).
    int update_download_info(std::string const& infohash, std::vector<subfile_info>& infos);
    // Sets bit 1 (disk full) and bit 2 (file error) of status from the layout, other
    // bits kept; an absent task leaves the word unchanged.
    void get_file_status(std::string const& infohash, std::uint32_t& status);
    // Appends the indices of the task's sub-files present on disk. Always 0.
    int get_exist_files(std::string const& infohash, std::vector<std::uint32_t>& indices);
    // The sub-file's header hash (40 lower-case hex characters) once known; empty
    // until then and for an absent task. Asking for an unknown one queues a request.
    std::string get_file_header_hash(std::string const& infohash, int file_idx);
    void set_file_header_hash(std::string const& infohash, int file_idx, std::string hash);
    void create_zero_size_file(std::string const& infohash);
    void set_start_stop_file_list(std::string const& infohash, std::vector<std::wstring> names, bool start);

private:
    file_pool() = default;
    ~file_pool();

private:
    // The task's layout, or null; callers hold pool_mutex_ (either way) while they use it.
    file* get_media_file_queue(std::string const& infohash);

    std::shared_mutex pool_mutex_;
    std::map<std::string, std::unique_ptr<file>> file_map_;
};

}  // namespace libvelmora::file_io
