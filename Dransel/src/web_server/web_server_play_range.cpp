// The "/play?" handler's pure parts: the "Range" value and the content type by file
// name. Kept apart from the handler so they can be tested and fuzzed on their own.
#include "libvelmora/web_server/web_server_play_handler.hpp"

#include "libvelmora/utility/conversions.hpp"

#include <Poco/Exception.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>

namespace libvelmora::web_server {

namespace {

// Decimal number of the first part and of the suffix form; nullopt for anything else.
// The library parse wraps round on numbers above 2^64 - 1, so the digits are checked
// for overflow on their own: a huge start must not turn into a small one.
std::optional<std::uint64_t> strict_number(std::string const& text) {
    std::uint64_t value = 0;
    try {
        value = utility::string2uint64(text);
    } catch (Poco::Exception const&) {
        // No failure: a part that is no number is a range this server does not take,
        // which the caller answers as such.
        return std::nullopt;
    }
    std::string digits;
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    std::uint64_t check = 0;
    auto const [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), check);
    if (ec == std::errc::result_out_of_range) return std::nullopt;
    return value;
}

}  // namespace

std::string web_server_play_handler::content_type_of(std::string const& file_name) {
    std::size_t const dot = file_name.rfind('.');
    std::string const ext = dot == std::string::npos ? std::string() : file_name.substr(dot + 1);
    static constexpr std::pair<char const*, char const*> table[] = {
        {"txt", "text/plain"},
        {"xml", "text/xml"},
        {"html", "text/html"},
        {"htm", "text/html"},
        {"jsp", "text/html"},
        {"mp4", "video/mp4"},
        {"flv", "video/x-flv"},
        {"rmvb", "application/vnd.rn-realmedia-vbr"},
        {"swf", "application/x-shockwave-flash"},
        {"js", "application/x-javascript"},
        {"m3u8", "application/vnd.apple.mpegurl"},
        {"jpg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
    };
    for (auto const& [e, type] : table)
        if (ext == e) return type;
    return "application/octet-stream";
}

int web_server_play_handler::parse_range_value(bool has_range, std::string const& value,
                                               std::int64_t file_size, byte_range& out) {
    if (file_size <= 0) return -1;
    std::int64_t const last = file_size - 1;
    if (!has_range) {
        out = {0, last};
        return 0;
    }
    std::size_t const unit = value.find("bytes=");
    if (unit == std::string::npos) return -1;
    std::string const spec = value.substr(unit + 6);
    std::size_t const dash = spec.find('-');
    if (dash == std::string::npos) return -1;
    std::string const first = spec.substr(0, dash);
    std::string const second = spec.substr(dash + 1);

    std::int64_t start = 0;
    std::int64_t end = last;
    if (first.empty() && second.empty()) {
        // bytes=- : the whole file
    } else if (first.empty()) {
        // bytes=-N : the last N bytes
        auto const n = strict_number(second);
        if (!n) return -1;
        start = *n > static_cast<std::uint64_t>(file_size) ? 0 : file_size - static_cast<std::int64_t>(*n);
    } else {
        auto const s = strict_number(first);
        if (!s || *s > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return -1;
        start = static_cast<std::int64_t>(*s);
        if (!second.empty()) {
            // The end is read leniently (digits up to the first other character, so
            // "0-99,200-299" is its first range), but it must begin with a digit:
            // "0-abc" is refused rather than read as 0.
            if (!std::isdigit(static_cast<unsigned char>(second[0]))) return -1;
            end = std::min(utility::string2int64(second), last);
        }
    }
    if (start > end || end < 0) return -1;
    out = {start, end};
    return 0;
}

}  // namespace libvelmora::web_server
