// The access token of the local web server and its check, apart from any request so
// that it can be tested and fuzzed on its own.
//
// Token layout (bytes, scrambled as one packet by utility::encrypt):
//
//   offset  size        content
//   0       4           scrambler header; byte 3 is the packet length L
//   4       4           L again, big-endian (read by utility::get_len)
//   8       8           the service word (deployment key "web_service_word")
//   16      L - 16      the maker's wall clock, milliseconds since 1970, decimal digits
//
// The check holds the token in a zero-filled 64-byte buffer and reads only when
// 8 <= L <= 64 and L equals the bytes received; anything else is refused unread.
//
// Threads: any; `token_checker` serialises its comparison with the last token.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace libvelmora::web_server {

enum class token_result {
    valid,
    token_len_error,        // too long, stated length out of bounds, or not a token
    no_service_word,        // the text lacks the service word
    time_later_than_now,
    time_longer_than_one_minute,
    same_as_last_token,
};

inline constexpr std::size_t token_buffer_size = 64;
inline constexpr std::int64_t token_max_age_ms = 60000;
inline constexpr char default_service_word[] = "VelmoraS";

// The log text of a refusal ("token_len_error", "no_VelmoraService", ...); empty for valid.
char const* token_result_name(token_result r);

// Descrambles and checks one token's bytes against the word and the clock (no
// comparison with an earlier token).
token_result check_token_bytes(std::string const& token, std::string const& word,
                               std::int64_t now_ms);

// The check with the last accepted token: a valid token equal to the last accepted
// one is refused; otherwise it becomes the last accepted token.
class token_checker {
public:
    token_result check(std::string const& token, std::string const& word, std::int64_t now_ms);
    // Forgets the last accepted token.
    void reset();

private:
    std::mutex mutex_;
    std::string last_token_;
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

// Makes a token the way the interface layer's token maker does (the engine's token
// entry and the engine proxy hand it out). Empty when the word is too long.
std::string make_token(std::string const& word, std::int64_t time_ms);

}  // namespace libvelmora::web_server
