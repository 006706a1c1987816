// The records that the message pipe and the task layer exchange for a query command:
// one `task_info` per queried task and one `file_info` per file of it. The message
// pipe creates them on its pumping thread, the task layer fills them there, and the
// reply writer reads them; no record is shared with another thread.
#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace libvelmora::msg_pipe {

// One file of a queried task.
struct file_info {
    std::uint64_t file_size = 0;            // the file's length in bytes
    std::wstring file_name;                 // the file's name within the task
    std::wstring play_url;                  // the file's play address on the local server
    std::string file_id;                    // header hash while the file is played, else empty
    std::int32_t file_progress = 0;         // per mille
    std::int32_t file_speed = 0;            // bytes per second
    std::int32_t file_status = 0;           // task state of the file
    std::uint32_t file_required_download_time = 0xFFFFFFFFu;   // seconds; all ones: no estimate
    std::int32_t file_last_error = 0;
};

// One task of a query. On the way in it carries `infohash` and, when the request named
// files, entries of `file_list` with only `file_name`; the task layer fills the rest.
// A new entry holds zeros and empty texts (so a copy never reads an unset value); the
// task layer sets every field of an entry it keeps.
struct task_info {
    std::string infohash;                   // the 20 raw bytes; empty matches no task
    std::int32_t torrent_status = 0;        // 0 for HTTP and FTP tasks
    std::int32_t task_status = 0;           // 1281 running, 1282 stopped
    std::int32_t download_progress = 0;     // per mille, 1000 complete
    std::int32_t download_speed = 0;        // bytes per second
    std::int32_t last_error = 0;
    std::int32_t load_task_error = 0;       // 0 for HTTP and FTP tasks
    std::uint32_t required_download_time = 0;   // seconds; 0 complete; all ones: no estimate
    bool is_playing = false;                //  false for HTTP and FTP tasks
    std::wstring file_path;                 // the task's save folder
    std::wstring url;                       // the task's source address
    std::int32_t task_type = 0;
    std::int32_t type = 0;                  // the resource type given at the add
    std::string name;                       // the display name (UTF-8)
    std::list<file_info> file_list;
};

}  // namespace libvelmora::msg_pipe
