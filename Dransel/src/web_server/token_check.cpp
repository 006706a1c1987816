// The access token check and maker (layout in token_check.hpp).
#include "libvelmora/web_server/token_check.hpp"

#include "libvelmora/logger/deployment.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/scrambler.hpp"

#include <array>
#include <boost/format.hpp>
#include <cstring>
#include <functional>
#include <mutex>

namespace libvelmora::web_server {

namespace {
constexpr std::size_t header_size = 8;
constexpr std::size_t service_word_size = 8;
constexpr int log_module = 27;   // "[web server component]"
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
    case token_result::no_service_word: return "no_VelmoraService";
    case token_result::time_later_than_now: return "token_time_later_than_now";
    case token_result::time_longer_than_one_minute: return "token_time_longer_than_one_minute";
    case token_result::same_as_last_token: return "the_same_as_the_last_token";
    }
    return "";
}

token_result check_token_bytes(std::string const& token, std::string const& word,
                               std::int64_t now_ms) {
    if (token.size() > token_buffer_size) return token_result::token_len_error;
    std::array<char, token_buffer_size> buf{};
    std::memcpy(buf.data(), token.data(), token.size());
    std::uint32_t const stated = utility::get_len(buf.data(), static_cast<int>(buf.size()));
    // A token is exactly its stated length: bytes appended to a captured token would
    // otherwise make fresh-looking variants of it within its minute.
    if (stated < header_size || stated != token.size()) return token_result::token_len_error;
    if (utility::decrypt(buf.data(), static_cast<int>(stated)) == 0)
        return token_result::token_len_error;

    std::string const text(buf.data() + header_size, stated - header_size);
    std::size_t const at = word.empty() ? std::string::npos : text.find(word);
    if (at == std::string::npos) return token_result::no_service_word;
    std::int64_t const time = utility::string2int64(text.substr(at + word.size()));
    if (time > now_ms) return token_result::time_later_than_now;
    if (time < now_ms - token_max_age_ms) return token_result::time_longer_than_one_minute;
    return token_result::valid;
}

token_result token_checker::check(std::string const& token, std::string const& word,
                                  std::int64_t now_ms) {
    token_result const r = check_token_bytes(token, word, now_ms);
    if (r != token_result::valid) return r;
    std::lock_guard lock(mutex_);
    if (!last_token_.empty() && last_token_ == token) return token_result::same_as_last_token;
    last_token_ = token;
    return token_result::valid;
}

void token_checker::reset() {
    std::lock_guard lock(mutex_);
    last_token_.clear();
}

std::string make_token(std::string const& word, std::int64_t time_ms) {
    std::string const digits = std::to_string(time_ms);
    std::size_t const len = header_size + word.size() + digits.size();
    if (len > token_buffer_size) return {};
    std::array<char, token_buffer_size> buf{};
    buf[3] = static_cast<char>(len);
    buf[4] = static_cast<char>((len >> 24) & 0xFF);
    buf[5] = static_cast<char>((len >> 16) & 0xFF);
    buf[6] = static_cast<char>((len >> 8) & 0xFF);
    buf[7] = static_cast<char>(len & 0xFF);
    std::memcpy(buf.data() + header_size, word.data(), word.size());
    std::memcpy(buf.data() + header_size + word.size(), digits.data(), digits.size());
    if (utility::encrypt(buf.data(), static_cast<int>(len)) == 0) return {};
    return std::string(buf.data(), len);
}

}  // namespace libvelmora::web_server
