// The download manager's log module and upload-log record ids, with the log headers
// its units use.
#pragma once

#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/upload_log.hpp"

#include <boost/format.hpp>

namespace libvelmora::downloader::manager_log {

inline constexpr int kernel = 7;                  // "[kernel component]", setting 140
inline constexpr int upload_peers = 502;          // seeding, upload-peer counts, upload speed
inline constexpr int dispatch_line = 503;         // one task of a dispatch sweep
inline constexpr int seed_paused = 504;           // a seeding task paused by the limit or network type
inline constexpr int task_stat = 708;             // the counters beside the "task_stat" report
inline constexpr int init_downloader = 1550;      // a download task made
inline constexpr int admitted = 1555;             // a pool admitted

}  // namespace libvelmora::downloader::manager_log
