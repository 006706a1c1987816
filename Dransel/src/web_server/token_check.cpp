// The access token check and maker (layout in token_check.hpp).
#include "libvelmora/web_server/token_check.hpp"

#include "libvelmora/logger/deployment.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/utility/random.hpp"
#include "libvelmora/utility/scrambler.hpp"

#include "base/Clock.hpp"

#include <Poco/HMACEngine.h>
#include <Poco/SHA2Engine.h>

#include <boost/format.hpp>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <string_view>

namespace libvelmora::web_server {

namespace {
constexpr std::size_t service_word_size = 8;
constexpr std::size_t time_size = 8;
constexpr std::size_t mac_size = 32;
constexpr int log_module = 27;   // "[web server component]"
// Sets the token's MAC apart from any other use of the key.
constexpr char mac_label[] = "velmora-token";   // sent with its terminating zero
constexpr char hex_digits[] = "0123456789abcdef";

// SHA-256 as HMACEngine wants it: block and digest sizes as constants.
class sha256_engine : public Poco::SHA2Engine {
public:
    enum { BLOCK_SIZE = 64, DIGEST_SIZE = 32 };
    sha256_engine() : Poco::SHA2Engine(Poco::SHA2Engine::SHA_256) {}
};

void append_hex(std::string& out, unsigned char const* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out += hex_digits[bytes[i] >> 4];
        out += hex_digits[bytes[i] & 0x0F];
    }
}

// Lower-case hexadecimal only: one token has one spelling.
bool read_hex(std::string const& text, std::size_t at, std::size_t n, unsigned char* out) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < n; ++i) {
        int const hi = value(text[at + 2 * i]);
        int const lo = value(text[at + 2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

// This boot's id, read once: the kernel gives each boot a fresh random one. Empty
// where it cannot be read (makers and the check read the same file, so they agree).
// Kept in a fixed array, which has nothing to destroy: a thread still making a token
// while the process exits (exit() on another thread runs the static destructors) reads
// it intact.
struct boot_id_text {
    char text[36];
    std::size_t size;
};

boot_id_text read_boot_id() {
    boot_id_text id{};
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string line;
    std::getline(in, line);
    // The kernel's form: 36 characters of hexadecimal digits and dashes.
    if (line.size() != sizeof id.text) return id;
    for (char const c : line)
        if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return id;
    std::memcpy(id.text, line.data(), sizeof id.text);
    id.size = sizeof id.text;
    return id;
}

std::string_view boot_id() {
    static boot_id_text const id = read_boot_id();
    return {id.text, id.size};
}

std::int64_t timespec_ns(timespec const& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::array<unsigned char, mac_size> token_mac(std::string const& word, unsigned char const* time_bytes,
                                              unsigned char const* nonce) {
    std::string message(mac_label, sizeof mac_label);
    message += word;
    message += boot_id();
    message.append(reinterpret_cast<char const*>(time_bytes), time_size);
    message.append(reinterpret_cast<char const*>(nonce), token_nonce_size);
    return hmac_sha256(utility::scrambler_keys::ready(), utility::scrambler_keys::size, message);
}

struct parsed_token {
    std::int64_t time = 0;
    std::array<unsigned char, token_nonce_size> nonce{};
};

token_result parse_and_verify(std::string const& token, std::string const& word, std::int64_t now_ms,
                              parsed_token& out) {
    if (token.size() != token_size) return token_result::token_len_error;
    unsigned char time_bytes[time_size];
    unsigned char mac[mac_size];
    if (!read_hex(token, 0, time_size, time_bytes) ||
        !read_hex(token, 2 * time_size, token_nonce_size, out.nonce.data()) ||
        !read_hex(token, 2 * (time_size + token_nonce_size), mac_size, mac))
        return token_result::token_len_error;
    if (word.size() != service_word_size) return token_result::mac_mismatch;
    auto const expected = token_mac(word, time_bytes, out.nonce.data());
    // Compared in full whatever differs first, so the time taken tells nothing.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < mac_size; ++i) diff |= static_cast<unsigned char>(expected[i] ^ mac[i]);
    if (diff != 0) return token_result::mac_mismatch;
    std::uint64_t t = 0;
    for (unsigned char const b : time_bytes) t = t << 8 | b;
    out.time = static_cast<std::int64_t>(t);
    if (out.time > now_ms) return token_result::time_later_than_now;
    if (out.time < now_ms - token_max_age_ms) return token_result::time_longer_than_one_minute;
    return token_result::valid;
}

}  // namespace

std::int64_t token_clock_ms() {
    // The boot clock is the monotonic clock plus the time spent suspended. That
    // difference is read from the machine; the monotonic part comes from the process
    // clock. Rounded to whole milliseconds, so the few nanoseconds between the two
    // reads never move a result across a millisecond.
    timespec monotonic{};
    timespec boot{};
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    std::int64_t const suspended_ms = (timespec_ns(boot) - timespec_ns(monotonic) + 500'000) / 1'000'000;
    auto const steady = platform::clock().now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady).count() + suspended_ms;
}

bool service_word_usable(std::string const& word) {
    if (word.size() != service_word_size) return false;
    for (char const c : word)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
    return true;
}

std::string service_word() {
    std::string const word =
        logger::deployment::value_of(logger::deployment::web_service_word, L"VelmoraS");
    if (service_word_usable(word)) return word;
    // Logged once per distinct unusable value; the word itself stays out of the log.
    static std::mutex mutex;
    static std::size_t last_logged = 0;
    static bool logged = false;
    std::size_t const h = std::hash<std::string>{}(word);
    {
        std::lock_guard lock(mutex);
        if (!logged || last_logged != h) {
            logged = true;
            last_logged = h;
            if (logger::if_dump(log_module))
                logger::dump(log_module,
                             boost::format("|service_word_unusable|length=%1%|using_default|") %
                                 word.size());
        }
    }
    return default_service_word;
}

char const* token_result_name(token_result r) {
    switch (r) {
    case token_result::valid: return "";
    case token_result::token_len_error: return "token_len_error";
    case token_result::mac_mismatch: return "token_mac_mismatch";
    case token_result::time_later_than_now: return "token_time_later_than_now";
    case token_result::time_longer_than_one_minute: return "token_time_longer_than_one_minute";
    case token_result::already_used: return "token_already_used";
    case token_result::made_before_start: return "token_made_before_server_start";
    }
    return "";
}

std::array<unsigned char, 32> hmac_sha256(void const* key, std::size_t key_size, std::string const& data) {
    Poco::HMACEngine<sha256_engine> engine(static_cast<char const*>(key), key_size);
    engine.update(data.data(), data.size());
    Poco::DigestEngine::Digest const& digest = engine.digest();
    std::array<unsigned char, 32> out{};
    std::memcpy(out.data(), digest.data(), std::min(out.size(), digest.size()));
    return out;
}

token_result check_token_bytes(std::string const& token, std::string const& word, std::int64_t now_ms) {
    parsed_token parsed;
    return parse_and_verify(token, word, now_ms, parsed);
}

token_result token_checker::check(std::string const& token, std::string const& word, std::int64_t now_ms) {
    parsed_token parsed;
    token_result const r = parse_and_verify(token, word, now_ms, parsed);
    if (r != token_result::valid) return r;
    std::lock_guard lock(mutex_);
    // Tokens past their minute fail on their age: no need to remember them.
    while (!taken_.empty() && taken_.begin()->first < now_ms - token_max_age_ms) taken_.erase(taken_.begin());
    entry const e{parsed.time, parsed.nonce};
    if (parsed.time < earliest_ms_) return token_result::made_before_start;
    if (parsed.time <= floor_ms_ || taken_.count(e) != 0) return token_result::already_used;
    taken_.insert(e);
    if (taken_.size() > max_remembered) {
        floor_ms_ = taken_.begin()->first;
        taken_.erase(taken_.begin());
    }
    return token_result::valid;
}

void token_checker::refuse_made_before(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    earliest_ms_ = ms;
}

void token_checker::reset() {
    std::lock_guard lock(mutex_);
    taken_.clear();
    floor_ms_ = std::numeric_limits<std::int64_t>::min();
    earliest_ms_ = std::numeric_limits<std::int64_t>::min();
}

std::string make_token(std::string const& word, std::int64_t time_ms) {
    if (word.size() != service_word_size) return {};
    unsigned char time_bytes[time_size];
    auto t = static_cast<std::uint64_t>(time_ms);
    for (std::size_t i = time_size; i-- > 0; t >>= 8) time_bytes[i] = static_cast<unsigned char>(t & 0xFF);
    unsigned char nonce[token_nonce_size];
    utility::secure_random_bytes(nonce, sizeof nonce);
    auto const mac = token_mac(word, time_bytes, nonce);
    std::string out;
    out.reserve(token_size);
    append_hex(out, time_bytes, time_size);
    append_hex(out, nonce, token_nonce_size);
    append_hex(out, mac.data(), mac.size());
    return out;
}

}  // namespace libvelmora::web_server
