// The statistics reports as the engine's components send them: build the request path
// with report_query and hand it to report, which queues it and returns at once.
//
// Request path (one GET per report, query keys in this order):
//   /vnoV/<kind>?rprotocol=1&dev=<platform name>&mac=<12 upper-case hex digits>
//       &ver=<UI version>&nt=<net type>&qudid=<own peer id, 40 upper-case hex digits>
//       &kver=<engine version>&value=<record: fields joined by "|">
// Every value is percent-encoded (utility::url_encode: a space becomes "+", every byte
// but letters, digits and "-_.~" becomes %XX), so a value cannot add keys, split the
// request line or break it; keys and separators stand as they are, and a server that
// decodes the query reads each value exactly.
//
// Threads: report_init and report_release from the engine's start and stop thread;
// report, add_report_job and report_query from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace libvelmora::reporter {

// The first field of most value records.
enum report_version : int {
    report_version_common = 1,
    report_version_task_flux = 2,
    report_version_torrent = 4,
};

// The path buffers of the report writers: a path is cut to one byte less.
inline constexpr std::size_t report_buffer_short = 256;    // tuner, agentd, ptv, ttv
inline constexpr std::size_t report_buffer_medium = 512;   // task_flux, nat_*, peer, UPnP
inline constexpr std::size_t report_buffer_long = 1024;    // task_stat, connection stats
inline constexpr std::size_t report_buffer_task = 2048;    // torrent, dl_halt

// Makes the reactor when there is none and starts its worker. Always 0.
int report_init();
// Stops the worker after a 500 ms grace on the engine clock.
void report_release();
// Queues the NUL-terminated path, tried once. The caller may reuse its buffer at once.
void report(char const* path);
// Queues the path with the given maximum retry count.
void add_report_job(std::string const& path, std::uint32_t max_retry_count);

// The report path of `kind` with the value record `value`, the common values taken from
// global_info, cut to at most buffer_size - 1 bytes (never inside a %XX escape).
std::string report_query(std::string const& kind, std::string const& value,
                         std::size_t buffer_size);

}  // namespace libvelmora::reporter
