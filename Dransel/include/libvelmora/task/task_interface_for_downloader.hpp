// The task services for the download scheduler: eight free functions keyed by a task's
// raw 20-byte info-hash. The scheduler never holds task objects; these look the task up
// in the task container and run the task's operation through the container's call
// helper, or go straight to piece storage.
//
// Threads: the thread-pool worker, inside the scheduler's pass.
#pragma once

#include "libvelmora/task/task_types.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::task {

// One block of a piece for upload to a peer: 0 when read, -1 otherwise; 0 for no task.
int read(std::string const& key, char* buffer, std::uint32_t piece, std::uint32_t offset,
         std::uint32_t length);
// Hands a received block to piece storage: -1 for a null buffer, else storage's answer.
int write(std::string const& key, char const* buffer, std::uint32_t piece, std::uint32_t offset,
          std::uint32_t length);
// The same for a block handed over (an array-new buffer of at least length bytes),
// which storage may keep instead of copying.
int write(std::string const& key, std::unique_ptr<char[]> block, std::uint32_t piece, std::uint32_t offset,
          std::uint32_t length);
// Moves the task's newly verified pieces (piece index, check result) into the list. 0.
int get_checked_piece(std::string const& key,
                      std::vector<std::pair<std::uint32_t, std::uint32_t>>& pieces);
// The piece has been verified and stored: the task's answer; 0 for no task.
int on_downloaded(std::string const& key, std::uint32_t piece);
// The storage status word, unchanged; the task's error code follows it: 2 when the disk
// is full, else 7 on a file error, else 0 (a full cache sets nothing).
std::uint32_t get_status(std::string const& key);
// The error code a storage status word gives a task: 2 when bit 1 (disk full) is set,
// else 7 when bit 2 (file error) is set, else 0.
int status_error_code(std::uint32_t status);
// Torrent metadata for the task: its answer; -1 for no task.
int on_downloaded_torrent(std::string const& key, char const* data, int length,
                          char const* server_address, std::string torrent_url,
                          std::uint32_t size, torrent_dld_type how);
// Fetching the torrent metadata failed: the task's answer; -1 for no task.
int on_torrent_fail(std::string const& key, int error, std::uint32_t received,
                    char const* server_address, std::string torrent_url, std::uint32_t size);
// The task's metadata bytes; null for no task.
std::shared_ptr<char[]> get_metadata(std::string const& key);

}  // namespace libvelmora::task
