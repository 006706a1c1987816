// Small helpers of the task tracker client: the session counter of its requests, the
// clocks it reads, and gzip inflation of compressed peer lists.
#pragma once

#include <cstdint>

namespace libvelmora::p2p {

// The next tas session id: a process-wide u16 counter (0 at load) incremented, then
// returned (first call 1; after 65535 comes 0). Used on the tas reactor thread only.
std::uint16_t create_sessionid();

// Wall-clock milliseconds since 1970 (the process clock's calendar time). Reports and
// logs only: intervals are measured on the engine clock (tas_now_ms).
std::int64_t get_systime_ms();
// Wall-clock whole seconds since 1970.
std::uint32_t get_systime_s();

// The engine clock the task tracker client measures every interval on (steady:
// setting the date moves nothing): utility::run_time milliseconds, and whole seconds.
std::int64_t tas_now_ms();
long tas_now_s();

// Inflates one gzip stream (RFC 1952) of in_len bytes into out. out_len gives the
// capacity on entry and the inflated length on success (0 returned); a corrupt stream,
// or one inflating past the capacity, returns non-zero with out and out_len untouched.
int un_gzip(unsigned char* out, std::uint32_t& out_len, unsigned char const* in, std::uint32_t in_len);
// No compression is ever sent: returns 0 and leaves out untouched.
int gzip(unsigned char* out, std::uint32_t* out_len, unsigned char const* in, std::uint32_t in_len);

}  // namespace libvelmora::p2p
