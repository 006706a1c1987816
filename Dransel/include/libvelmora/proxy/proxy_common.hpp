// The engine proxy's shared pieces: its fixed reply texts, the reply-form parser, the
// request token, the run-time clock and the clock the proxy reads its time from.
//
// Threads: any. run_time and the clock setting are guarded; parse_para and get_token
// touch only their arguments (get_token draws from the engine's random source and
// scrambler, both thread-safe).
#pragma once

#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/url.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace platform {
class Clock;
}

namespace libvelmora::proxy {

// The four reply texts the proxy answers itself (the engine always answers "status" 0)
// and the proxy's version text. 13 characters each, one blank after the colon.
inline constexpr char connect_fail[] = "{\"status\": 1}";      // the HTTP exchange failed
inline constexpr char request_invalid[] = "{\"status\": 2}";   // an HTTP status other than 200
inline constexpr char response_invalid[] = "{\"status\": 3}";  // 200 without "resp", or a bad body
inline constexpr char proxy_uninitial[] = "{\"status\": 4}";   // the proxy is not initialised
inline constexpr char proxy_version[] = "1.0.0.2";

// The 8-character product word the engine's local web server puts before "/" in its
// "Server" header; the "/hello" check compares the header's first 8 characters with it.
inline constexpr char engine_server_word[] = "KxKernel";

// The reply-form parser "k1=v1&k2=v2..." (first occurrence of a key wins, values
// url_decode'd): the engine's own, beside its url codec.
using utility::parse_para;

// Decimal text of an int ("%d") and wall-clock milliseconds since 1970: the engine's
// own helpers.
using utility::get_tick_count;
using utility::int2string;

// Milliseconds of run time on the proxy's clock (wall time): 0 on the first call, later
// the time since then. When the wall clock steps back, the start moves so the last
// value is returned again; the result never goes down. 64-bit, so it does not wrap.
std::int64_t run_time();

// A fresh request token for the present on the token clock (web_server::token_clock_ms,
// the boot clock the engine's check reads, which wall-clock steps do not move), made by
// the engine's token maker (web_server::make_token): time, random nonce and their MAC
// under the per-user key, as hexadecimal text. Empty when no token can be made (a word that is not 8
// characters). The caller form-encodes it.
std::string get_token(std::string const& service_word);

// The clock the proxy reads its run time, port wait, report interval and worker pauses
// from: the system clock unless one is given. A seam (utility/replaceable.hpp) that only
// tests set (a virtual clock); the product always reads the system clock. The caller keeps `clock` alive while it is
// set; nullptr restores the system clock. The token's time is not taken from it: the
// token carries the token clock the engine's check reads (web_server::token_clock_ms).
void set_clock(platform::Clock* clock);
platform::Clock& clock();

}  // namespace libvelmora::proxy
