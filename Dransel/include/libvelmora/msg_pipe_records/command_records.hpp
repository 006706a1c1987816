// The records of the five JSON commands and of their replies. The command language
// fills a command record from the request's JSON, the command's handler runs it
// against the task layer and fills a reply record, and the reply writer turns that
// reply back into JSON. Every record is made with `new` and destroyed through its base
// (`req_msg` / `resp_msg`); ownership moves with the pointer.
//
// Command types 1..5; reply types 101..105 (100 + the command number). All of one
// command's records are made, filled, read and destroyed on the thread that pumps the
// message pipe (the thread pool's worker); none is shared with another thread.
#pragma once

#include "libvelmora/msg_pipe_records/msg_records.hpp"
#include "libvelmora/msg_pipe_records/pipe_records.hpp"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>

namespace libvelmora::msg_pipe {

enum command_type : std::int32_t {
    cmd_add_task = 1,
    cmd_query_task_info = 2,
    cmd_manage_task = 3,
    cmd_set_global_param = 4,
    cmd_report = 5,
};

// One task of an add command. Absent optional keys leave empty texts and 0.
struct single_task {
    std::int32_t task_type = 0;     // 2 HTTP(S), 3 FTP, 4 torrent by URL, 5 magnet, 10 local torrent
    std::wstring infohash;          // the info-hash text as the caller gave it
    std::wstring url;               // the source
    std::wstring save_path;         // the folder to save into (HTTP and FTP tasks)
    std::wstring backup_url;        // a second source address
    std::int32_t type = 0;          // the caller's resource type
    std::string name;               // the caller's display name (UTF-8)
};

// Command 1: add the listed tasks, in list order.
struct add_task : req_msg {
    std::list<std::unique_ptr<single_task>> task_list;
};

// Command 2: query tasks. An empty list asks for every task.
struct query_task_info : req_msg {
    std::uint32_t mode = 0;         // which task fields the reply carries
    std::uint32_t file_mode = 0;    // which file fields the reply carries
    bool load_task_finished = false;
    std::list<task_info> task_info_list;
};

// Command 3: manage one task. key_id: 1 start, 2 stop, 4 delete keeping the files,
// 5 delete with the files, 8 choose the files and the save folder.
struct manage_task : req_msg {
    std::string infohash;           // 20 raw bytes; empty when the text was malformed
    std::int32_t key_id = 0;
    std::wstring save_path;
    std::list<std::wstring> file_list;
};

// Command 4: set global parameters, as (key_id, value) pairs in request order.
struct set_global_param : req_msg {
    std::list<std::pair<std::int32_t, std::uint32_t>> global_params;
};

// Command 5: a message to report.
struct report_msg : req_msg {
    std::string message;
};

// One task's answer to an add command.
struct add_task_resp {
    std::string infohash;           // raw key worked out for the task; empty when refused early
    std::int32_t error_code = 0;
};

// Reply 101: one answer per added task, in the command's order.
struct add_tasks_resp : resp_msg {
    std::list<add_task_resp> task_list;
};

// Reply 102: the queried tasks (moved from the command, not copied).
struct query_task_info_resp : resp_msg {
    std::uint32_t mode = 0;
    std::uint32_t file_mode = 0;
    bool load_task_finished = false;
    std::list<task_info> task_info_list;
};

// Reply 103: the result of a manage command.
struct manage_task_resp : resp_msg {
    std::string infohash;
    std::int32_t error_code = 0;
};

}  // namespace libvelmora::msg_pipe
