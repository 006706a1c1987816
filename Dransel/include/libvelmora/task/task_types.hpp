// The value sets of the task layer: task kinds, result and error codes, task states and
// the ways torrent metadata was obtained. All are plain integers on the wire, in task
// records and in commands, so they are unscoped enumerations over int32.
#pragma once

#include <cstddef>
#include <cstdint>

namespace libvelmora::task {

// The kind of a task ("type" of its record). Only these values have a factory; every
// other value (6 to 9 among them) is refused.
enum task_type : std::int32_t {
    task_type_http = 2,            // HTTP or HTTPS download of one file
    task_type_ftp = 3,             // FTP download of one file
    task_type_torrent_url = 4,     // torrent whose .torrent is fetched from an HTTP URL
    task_type_magnet = 5,          // magnet URI
    task_type_local_torrent = 10,  // local .torrent file
};

// Results and error codes of the task layer.
enum task_error_code : std::int32_t {
    task_ok = 0,
    task_exists = 1,               // a task with this info-hash already exists
    task_disk_full = 2,            // storage status: disk full
    task_dat_unreadable = 5,       // a saved record could not be read (upload log only)
    task_invalid_param = 6,        // bad parameters, no factory, empty sub-file list
    task_file_error = 7,           // file error in piece storage or in the task's file
    task_not_found = 8,            // no such task
    task_dat_create_fail = 9,      // the task record could not be created
    task_resume_refused = 10,      // the server refused to continue; started over
    task_network_down = 11,        // a started torrent task waits: the engine takes the
                                   // network as down (no route out of the machine)
    task_transfer_error = 12,      // a transfer ended with another transfer error
    task_http_error = 13,          // the HTTP server answered with an error status
    task_invalid_torrent = 14,     // the local .torrent copy is not a valid torrent
    task_no_collaborators = 100,   // no collaborators bundle given
    task_no_record = 101,          // the bundle carries no task record
    task_no_torrent_sub_task = 102,
    task_no_entity_sub_task = 103,
};

// A task's state ("state" of its record).
enum task_state : std::int32_t {
    task_state_running = 1281,
    task_state_stopped = 1282,     // the state of a new record
    task_state_running_too = 1283, // treated like 1281 by the loader
};

// The longest URL, name or save path (UTF-8 bytes) a task takes: the add command
// refuses a longer one with 6, and a saved record holding a longer one is skipped at
// load. Real ones are far shorter; the cap keeps a hostile text from costing minutes
// and hundreds of megabytes.
inline constexpr std::size_t max_text_bytes = 64 * 1024;

// How a task's torrent metadata was obtained.
enum torrent_dld_type : std::int32_t {
    torrent_dld_http = 0,          // the .torrent was fetched from the task's torrent URL
    torrent_dld_peers = 1,         // assembled from peers by the metadata exchange
    torrent_dld_local = 2,         // a local .torrent copied by the add command (report only)
};

}  // namespace libvelmora::task
