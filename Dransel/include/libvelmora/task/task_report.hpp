// The task layer's two statistics reports: the outcome of obtaining a BitTorrent
// task's torrent metadata (kind "torrent") and the end of a plain HTTP or FTP transfer
// (kind "dl_halt"). Each builds one value record, wraps it in the common report path
// (reporter::report_query, 2048-byte buffer) and queues it with reporter::report.
//
// Value records, fields joined by "|", numbers in decimal, texts as they are (the
// report path percent-encodes the whole record):
//   torrent:  4 | public address | info-hash | dld_type | dl_result | dl_time |
//             error_code | server address ("0.0.0.0" when none) | url | length |
//             metadata size | task type | magnet trackers
//   dl_halt:  1 | public address | task id | task type | elapsed seconds | halt code |
//             task size | resume offset | progress or errno | url
// The public address is the NAT detector's (p2p::get_nat_public_address), dotted,
// "0.0.0.0" while unknown. URLs lose any user name and password before they are sent.
//
// Threads: any (the transfer threads and the thread that hands torrent data over); no
// state is kept.
#pragma once

#include <cstdint>
#include <string>

namespace libvelmora::task {

// Halt codes of report_dl_halt besides the transfer library's own result codes.
inline constexpr int dl_halt_http_error = 1000;      // HTTP status 4xx or 5xx
inline constexpr int dl_halt_http_redirect = 1001;   // HTTP status 302
inline constexpr int dl_halt_create_folder = 1002;   // the download folder failed
inline constexpr int dl_halt_open_file = 1003;       // the target file failed

// Also writes upload-log record 403 ("info-hash|dl_result|dl_time|error_code|length")
// and a diagnostic line of module 11, each when switched on. `server_address` may be
// null. Note the argument order: dld_type comes ninth here, fourth in the record.
void report_torrent(std::string const& info_hash, int dl_result, int dl_time, int error_code,
                    char const* server_address, std::string const& url, int length,
                    int metadata_size, int dld_type, int task_type, int magnet_trackers);

// Writes no log lines.
void report_dl_halt(std::string const& task_id, int task_type, int elapsed, int halt_code,
                    std::uint64_t task_size, std::uint64_t resume_offset,
                    std::uint64_t progress_or_errno, std::string const& url);

}  // namespace libvelmora::task
