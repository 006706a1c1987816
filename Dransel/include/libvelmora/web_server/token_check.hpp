// The access token of the local web server and its check, apart from any request so
// that it can be tested and fuzzed on its own.
//
// A token proves that its maker holds this user's key (the 128-byte table in
// "$HOME/Documents/.kxkernel_token_key", mode 0600) without revealing it: the key
// keys an HMAC-SHA-256 over the service word, the machine's boot id, the time and a
// fresh random nonce. Seeing a token gives nothing towards another one: changing its
// time or nonce breaks the MAC, and the token itself is taken once only.
//
// The time is read on the boot clock (token_clock_ms), not the wall clock: setting the
// wall clock either way (an NTP step, a dual-boot clock kept in local time) changes
// neither a token's age nor the server's start, so no valid token is refused for it,
// and a token made before the server started is still told apart. The boot clock
// starts again from 0 at each boot; the boot id in the MAC keeps a token of an earlier
// boot from passing as one of this boot.
//
// Token layout: 112 characters, lower-case hexadecimal, no separators.
//
//   chars   bytes  content
//   0-15    8      the maker's boot clock (token_clock_ms), milliseconds, big-endian
//   16-47   16     nonce: random bytes from the kernel's source
//   48-111  32     HMAC-SHA-256, keyed with the key table, over
//                  "velmora-token\0" + service word (8) + boot id (36, the text of
//                  /proc/sys/kernel/random/boot_id without its line end; empty where
//                  it cannot be read) + the 8 time bytes + the nonce
//
// The check takes exactly this form; anything else is refused unread.
//
// Threads: any; `token_checker` serialises its record of the tokens it took.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace libvelmora::web_server {

enum class token_result {
    valid,
    token_len_error,        // not the token's length or not lower-case hexadecimal
    mac_mismatch,           // not made with this user's key and service word in this boot
    time_later_than_now,
    time_longer_than_one_minute,
    already_used,           // taken once before (or older than the oldest token remembered)
    made_before_start,      // made before the server started: an earlier run may have taken it
};

inline constexpr std::size_t token_size = 112;
inline constexpr std::size_t token_nonce_size = 16;
inline constexpr std::int64_t token_max_age_ms = 60000;
inline constexpr char default_service_word[] = "VelmoraS";

// The clock tokens carry and the check reads: milliseconds since the machine booted,
// time spent suspended included (CLOCK_BOOTTIME). It follows the process clock's
// steady time (platform::clock().now(): the machine's monotonic clock, or a test's
// clock) plus the time the machine spent suspended, so a test clock moves it; setting
// the wall clock does not. Any thread.
std::int64_t token_clock_ms();

// The log text of a refusal ("token_len_error", "token_mac_mismatch", ...); empty for valid.
char const* token_result_name(token_result r);

// HMAC-SHA-256 of `data` under `key` (32 bytes).
std::array<unsigned char, 32> hmac_sha256(void const* key, std::size_t key_size, std::string const& data);

// Checks one token's form, MAC (with this user's key table, `word` and this boot's id)
// and time against `now_ms` on the token clock; no comparison with earlier tokens.
token_result check_token_bytes(std::string const& token, std::string const& word,
                               std::int64_t now_ms);

// The check with the record of taken tokens: a token passes once. Every token taken
// within the last minute is remembered (older ones fail on their age); the record
// holds at most `max_remembered`: when it is full the oldest is forgotten and from
// then on no token made at or before that one's time passes, so a token is never
// taken twice.
class token_checker {
public:
    static constexpr std::size_t max_remembered = 4096;

    token_result check(std::string const& token, std::string const& word, std::int64_t now_ms);
    // From now on no token made before `ms` (token clock) passes: those an earlier run
    // of the server, whose record is gone, may have taken. They are refused as
    // made_before_start.
    void refuse_made_before(std::int64_t ms);
    // Forgets every taken token, and the time set by refuse_made_before.
    void reset();

private:
    using entry = std::pair<std::int64_t, std::array<unsigned char, token_nonce_size>>;

    std::mutex mutex_;
    std::set<entry> taken_;          // ordered by time
    std::int64_t floor_ms_ = std::numeric_limits<std::int64_t>::min();   // made at or before: refused
    std::int64_t earliest_ms_ = std::numeric_limits<std::int64_t>::min();   // made before: refused
};

// The service word every token carries: "deployment.web_service_word" when it is
// usable (exactly 8 printable ASCII characters), else `default_service_word`. An
// unusable stored word (empty, too long, control bytes) would lock every command
// out, so it is logged (its length only, never the word) once per distinct value and
// the default is used. The token maker and the check both read it here. Read on each
// call; any thread.
std::string service_word();

// Whether `word` can serve as the service word (exactly 8 printable ASCII characters).
bool service_word_usable(std::string const& word);

// Makes a token for `time_ms` (token clock: makers pass token_clock_ms()) with a fresh
// nonce, this user's key table and this boot's id (the engine's token entry and the
// engine proxy hand it out). Empty when `word` is not
// 8 characters.
std::string make_token(std::string const& word, std::int64_t time_ms);

}  // namespace libvelmora::web_server
