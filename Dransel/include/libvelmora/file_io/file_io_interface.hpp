// The storage facade: the free functions through which the rest of the engine reaches
// piece storage. Every task operation is keyed by the task's info-hash as a byte
// string of its 20 raw bytes (log lines show it as 40 upper-case hex characters). The
// functions forward to the piece cache, the file pool and the file thread; the facade
// keeps no state and takes no lock of its own.
//
// Storage status word (get_status), only three bits used:
//   bit 0 (1): the piece cache is full (global, not specific to the task)
//   bit 1 (2): the task's layout ran out of disk space (directory, sub-file or backup)
//   bit 2 (4): file error: the task's folder or a sub-file could not be created or
//              opened, or complete pieces of the task found no piece hash list to be
//              verified against (the task can never finish as it is)
// An absent task (no layout in the file pool) has bits 1 and 2 clear.
//
// Threads: callable from any thread: the engine's worker thread (writes, verdicts,
// status, peer reads, task commands), the task layer's threads, the local web
// server's threads (player reads) and the file thread (header hash reads).
#pragma once

#include "libvelmora/file_io/subfile_info.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::file_io {

// Status bits of get_status.
constexpr std::uint32_t status_cache_full = 0x1;
constexpr std::uint32_t status_disk_full = 0x2;
constexpr std::uint32_t status_file_error = 0x4;

// Registers the task's sub-files; a task already loaded keeps its first layout. 0.
int load(std::string const& infohash, std::vector<subfile_info> const& infos, std::wstring const& task_name,
         std::wstring const& media_dir, std::uint32_t piece_len, std::uint64_t total_size);
// Registers the task's piece hashes (20 bytes per piece, piece 0 first). Storage shares
// the list's ownership, so it stays readable while storage verifies the task's pieces,
// also after the task itself is gone; its bytes must not change meanwhile.
void set_sha(std::string const& infohash, std::shared_ptr<char const> sha_list);
// Drops the task's cached pieces, then closes its open sub-files and clears its status
// flags; the layout stays.
void close(std::string const& infohash);
// Drops the task's cached pieces, then its layout (and its files on disk when
// with_files is set). 0.
int remove(std::string const& infohash, bool with_files);
// Hands a received block to the piece cache: -1 for a null buffer, else the cache's
// answer (0 stored or ignored, -2 to -5 refused).
int write(std::string const& infohash, char const* buffer, std::uint32_t piece, std::uint32_t offset,
          std::uint32_t length);
// The same for a block handed over (an array-new buffer of at least length bytes): the
// cache keeps it as it is when it is exactly one 16 KiB subpiece of its piece.
int write(std::string const& infohash, std::unique_ptr<char[]> block, std::uint32_t piece, std::uint32_t offset,
          std::uint32_t length);
// Reads length bytes at a byte offset of the task's whole content, piece-sized chunk
// by chunk, each from the piece cache, a backup file or the sub-files. for_player
// marks the task as the one the player reads. 0 when every byte was read, else -1
// (bytes already copied stay in the buffer).
int read(std::string const& infohash, char* buffer, std::uint64_t offset, std::uint32_t length, bool for_player);
// Brings the layout's sub-files in line with the list: -1 for an absent task, else 0.
int update_download_info(std::string const& infohash, std::vector<subfile_info>& infos);
// Replaces out with the task's released verdicts (piece index, result: 0 or 1 written,
// 2 failed its check); out is left as it was when the task has none.
void get_checked_piece(std::string const& infohash, std::vector<std::pair<std::uint32_t, std::uint32_t>>& out);
// The storage status word above.
std::uint32_t get_status(std::string const& infohash);
// Appends the indices of the task's sub-files present on disk. 0.
int get_exist_files(std::string const& infohash, std::vector<std::uint32_t>& indices);
// The user starts the task again: clears its disk-full, file-error and failed-write
// state and lets sub-files whose files were lost make them anew.
void rearm(std::string const& infohash);
// (sub-file index, bare name on disk) for each sub-file whose file was claimed under
// another name than its own because that one was taken.
std::vector<std::pair<std::uint32_t, std::wstring>> get_disk_names(std::string const& infohash);
// A number that stays the same while get_disk_names would answer the same for the task:
// it moves whenever a sub-file claims a name other than its own or the task's set of
// sub-files changes, to a value never given before. 0 for an absent task.
std::uint64_t get_claim_generation(std::string const& infohash);
// Starts the file thread (engine start-up); stops and joins it, then destroys the
// piece cache and the file pool.
void init_file_thread();
void stop_file_thread();
// The SHA-1 (40 lower-case hex characters) of the 0x100000 bytes starting at the
// sub-file's first byte, once the file thread has computed it; empty until then and
// for an absent task.
std::string get_file_header_hash(std::string const& infohash, int file_idx);
// The free memory the cache may use a fifth of, in bytes.
void update_free_memory(std::uint64_t bytes);
// Creates the task's zero-length sub-files that do not exist yet.
void create_zero_size_file(std::string const& infohash);
// Selects (start) or deselects the named sub-files for writing; an empty list means all.
void set_start_stop_file_list(std::string const& infohash, std::vector<std::wstring> names, bool start);

}  // namespace libvelmora::file_io
