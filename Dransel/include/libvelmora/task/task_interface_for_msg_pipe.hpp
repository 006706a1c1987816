// The task layer's entry points for the local control server's commands and its play
// path: add, query and manage tasks, read a task's file, its size and its play
// status, and the free-memory figure that sizes the piece cache. Each looks the task
// up in the task container by its raw 20-byte key and runs the task's operation
// through the container's call helper, which holds the container lock for the call.
// A read holds the lock only while its task says where the bytes lie; the read from
// piece storage runs after the lock is released.
//
// Threads: the thread pool's worker, which pumps the message pipe, and the pipe's play
// thread (reads, sizes, play status).
#pragma once

#include "libvelmora/msg_pipe_records/command_records.hpp"

#include <cstdint>
#include <string>

namespace libvelmora::task {

// Adds one task: 6 refused (key left empty), 1 a task with that key exists, 9 the
// record could not be made, else the container's create_task answer (0 created).
// `key` gets the task's raw key in every case but 6.
int add_task(std::string& key, msg_pipe::single_task* entry);
// Checks an add entry by task type; may rewrite its info-hash text (magnet, local
// torrent) and, for a local torrent, copy the file and send a report.
bool parse_param(msg_pipe::single_task* entry);

// Fills the query's entries (or one per task when it lists none) and its
// load-finished flag. Always 0.
int get_task_info(msg_pipe::query_task_info* query);
// Runs a manage command: 8 no such task, 6 bad file choice, 0 for an id that does
// nothing, else the task's or the container's answer.
int manage_task(msg_pipe::manage_task* manage);

// Reads `length` bytes at `offset` of the task's file into `buffer`: 0 read, -1 not
// readable yet (or the task was removed while its bytes were being read), -2 no such
// task. The container lock is released before piece storage is read, so a read held
// up on a slow disk delays no command.
int read(std::string const& key, std::wstring const& file_name, std::uint64_t offset,
         std::uint32_t length, char* buffer);
// The piece storage read behind `read` (file_io::read's form: key, buffer, offset in
// the whole content, length, for the player). Only tests set it, to stand a slow file
// layer in; the product always reads through file_io::read. Returns the one installed
// before (null while the default was in place); null puts the default back.
using play_storage_read = int (*)(std::string const& key, char* buffer, std::uint64_t offset,
                                  std::uint32_t length, bool for_player);
play_storage_read set_play_storage_read(play_storage_read read);
// The size of the task's file, or -1 when there is no such task.
std::int64_t get_subfile_size(std::string const& key, std::wstring const& file_name);
// A file of the task starts or stops being played; an unknown key is ignored.
void set_play_status(std::string const& key, std::wstring const& file_name, bool playing);
// Hands the free memory, given in KiB, to piece storage as bytes.
void set_current_free_memory(std::uint32_t free_kib);

}  // namespace libvelmora::task
