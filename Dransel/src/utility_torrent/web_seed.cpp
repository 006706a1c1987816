// Web seed entries and the percent-encoding of their URLs (see web_seed.hpp).
#include "libvelmora/utility_torrent/web_seed.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace libvelmora::utility {

namespace {

// The order matters: escape_path skips the first ten characters, "%" to "$", so these pass
// need_encoding but are escaped once a path is rewritten. A character added among them shifts that
// offset.
char const unreserved_chars[] =
    "%+;?:@=&,$/-_!.~*()"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "abcdefghijklmnopqrstuvwxyz"
    "0123456789";
static_assert(sizeof(unreserved_chars) - 1 == 81);

char const hex_chars[] = "0123456789abcdef";

// The rebuilt URL is formatted into this many bytes, with this limit.
constexpr std::size_t rebuild_buffer = 1024;
constexpr std::size_t rebuild_limit = 1020;

}  // namespace

web_seed_entry::web_seed_entry(std::string const& url_, type_t type_, std::string const& auth_,
                               headers_t const& extra_headers_)
    : url(url_), auth(auth_), extra_headers(extra_headers_), type(type_) {}

// A moved-from string has an unspecified value, so the source is cleared explicitly and ends up
// empty. Its type is left as it was.
web_seed_entry::web_seed_entry(web_seed_entry&& other) noexcept
    : url(std::move(other.url)),
      auth(std::move(other.auth)),
      extra_headers(std::move(other.extra_headers)),
      type(other.type) {
    other.url.clear();
    other.auth.clear();
    other.extra_headers.clear();
}

namespace web_seed_detail {

url_components parse_url_components(std::string url, boost::system::error_code& ec,
                                    bool* bracketed) {
    url_split s;
    if (!split_url(url, url_port_overflow::refuse, s, ec)) {
        // A failed split keeps only what was read before the fault: no path, and no
        // protocol when the URL has no ":" at all.
        s.path.clear();
        if (url.find(':') == std::string::npos) s.protocol.clear();
    }
    if (bracketed) *bracketed = s.bracketed;
    return {std::move(s.protocol), std::move(s.auth), std::move(s.hostname), s.port, std::move(s.path)};
}

bool need_encoding(char const* str, int len) {
    for (int i = 0; i < len; ++i) {
        // strchr also matches the terminating zero of the table, so a zero byte needs its own test
        // or it would pass as allowed.
        if (str[i] == '\0' || std::strchr(unreserved_chars, str[i]) == nullptr) return true;
    }
    return false;
}

// Escapes each byte not found in the table from offset on: a space becomes "%20".
std::string escape_string_impl(char const* str, int len, int offset) {
    std::string ret;
    ret.reserve(std::size_t(len > 0 ? len : 0));
    for (int i = 0; i < len; ++i) {
        if (str[i] != '\0' && std::strchr(unreserved_chars + offset, str[i]) != nullptr) {
            ret += str[i];
        } else {
            // Unsigned first: a negative char would shift to a negative index into hex_chars.
            unsigned char const b = static_cast<unsigned char>(str[i]);
            ret += '%';
            ret += hex_chars[b >> 4];
            ret += hex_chars[b & 15];
        }
    }
    return ret;
}

std::string escape_path(char const* str, int len) { return escape_string_impl(str, len, 10); }

std::string to_string(std::int64_t n) {
    // The longest 64-bit value has 20 characters with its sign, which fits with the terminating
    // zero.
    char buf[22];
    std::snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(n));
    return buf;
}

}  // namespace web_seed_detail

// Rewrites a URL only when its path holds a character outside the table. "/a b" becomes "/a%20b",
// while "/a%20b" is left alone because "%" is in the table. A URL that cannot be split is returned
// as it came.
std::string maybe_url_encode(std::string const& url) {
    using namespace web_seed_detail;
    boost::system::error_code ec;
    bool bracketed = false;
    auto const [protocol, auth, host, port, path] = parse_url_components(url, ec, &bracketed);
    if (ec) return url;
    if (!need_encoding(path.c_str(), int(path.size()))) return url;

    std::string out = protocol + "://";
    if (!auth.empty()) out += auth + "@";
    // The split host has lost its brackets, and an IPv6 address without them could not be told
    // from its port.
    out += bracketed ? "[" + host + "]" : host;
    if (port != -1) out += ":" + to_string(port);
    out += escape_path(path.c_str(), int(path.size()));
    // What the formatted buffer of the original layout keeps.
    static_assert(rebuild_limit <= rebuild_buffer);
    // At most 1019 bytes of a rebuilt URL are kept. URLs returned early above are not shortened.
    if (out.size() > rebuild_limit - 1) out.resize(rebuild_limit - 1);
    return out;
}

}  // namespace libvelmora::utility
