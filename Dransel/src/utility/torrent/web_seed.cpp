// Web seed entries and the percent-encoding of their URLs (see web_seed.hpp).
#include "libvelmora/utility/torrent/web_seed.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/error_code.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace libvelmora::utility {

namespace {

// Splits a URL into protocol, credentials, host, port and path, and rebuilds it with the path
// percent-encoded when a character there calls for it. maybe_url_encode drives this: it parses,
// asks need_encoding about the path, and only then escapes and joins the parts. The order of this
// table matters, because escape_path starts ten characters in and so also escapes "%+;?:@=&,$",
// which need_encoding accepts.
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

// A moved-from string or container has an unspecified value, so the clears guarantee that other
// ends up empty; its type stays.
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

// On failure sets ec and returns the parts found so far. Success does not reset ec, so the caller
// must pass in a clear one.
url_components parse_url_components(std::string url, boost::system::error_code& ec,
                                    bool* bracketed) {
    std::string protocol;
    std::string auth;
    std::string hostname;
    // -1 stands for no port given; maybe_url_encode then writes none.
    int port = -1;
    std::string path;
    if (bracketed) *bracketed = false;

    std::size_t const npos = std::string::npos;
    std::size_t start = 0;
    while (start < url.size() && is_space(url[start])) ++start;

    std::size_t const colon = url.find(':', start);
    if (colon == npos) {
        ec = errors::unsupported_url_protocol;
        return {protocol, auth, hostname, port, path};
    }
    protocol = url.substr(start, colon - start);
    // "//" must follow the colon.
    if (colon + 2 >= url.size() || url[colon + 1] != '/' || url[colon + 2] != '/') {
        ec = errors::unsupported_url_protocol;
        return {protocol, auth, hostname, port, path};
    }
    start = colon + 3;

    std::size_t const at = url.find('@', start);
    std::size_t const mark = url.find(':', start);
    std::size_t slash = url.find('/', start);
    if (slash == npos) slash = url.size();

    if (at != npos && mark != npos && mark < at && at < slash) {
        auth = url.substr(start, at - start);
        start = at + 1;
    }

    std::size_t port_mark;
    if (start < url.size() && url[start] == '[') {
        std::size_t const close = url.find(']', start);
        if (close == npos) {
            ec = errors::expected_close_bracket_in_address;
            return {protocol, auth, hostname, port, path};
        }
        hostname = url.substr(start + 1, close - start - 1);
        // Searching from the bracket keeps the colons inside "[::1]:80" from being taken for the
        // port mark.
        port_mark = url.find(':', close);
        if (bracketed) *bracketed = true;
    } else {
        port_mark = url.find(':', start);
        // The host ends at the port mark or the slash, whichever comes first; npos compares
        // greater than any position.
        hostname = url.substr(start, (port_mark < slash ? port_mark : slash) - start);
    }

    if (port_mark != npos && port_mark < slash) {
        std::int64_t value = 0;
        for (std::size_t i = port_mark + 1; i < slash; ++i) {
            if (!is_digit(url[i])) {
                ec = errors::invalid_port;
                return {protocol, auth, hostname, port, path};
            }
            value = value * 10 + (url[i] - '0');
            // Checked after each digit, so the 64-bit value cannot overflow however long the digit
            // run is.
            if (value > INT32_MAX) {
                ec = errors::invalid_port;
                return {protocol, auth, hostname, port, path};
            }
        }
        port = int(value);
    }

    if (slash < url.size()) path = url.substr(slash);
    return {protocol, auth, hostname, port, path};
}

bool need_encoding(char const* str, int len) {
    for (int i = 0; i < len; ++i) {
        // strchr also finds the terminating NUL, so a zero byte has to be tested separately.
        if (str[i] == '\0' || std::strchr(unreserved_chars, str[i]) == nullptr) return true;
    }
    return false;
}

std::string escape_string_impl(char const* str, int len, int offset) {
    std::string ret;
    ret.reserve(std::size_t(len > 0 ? len : 0));
    for (int i = 0; i < len; ++i) {
        // A larger offset shortens the accepted set: with 10, "/a b?c" becomes "/a%20b%3fc".
        if (str[i] != '\0' && std::strchr(unreserved_chars + offset, str[i]) != nullptr) {
            ret += str[i];
        } else {
            // Unsigned, so that bytes from 0x80 up index hex_chars correctly: 0xE9 gives "%e9".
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
    // The longest value, -9223372036854775808, takes 20 characters plus the NUL.
    char buf[22];
    std::snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(n));
    return buf;
}

}  // namespace web_seed_detail

std::string maybe_url_encode(std::string const& url) {
    using namespace web_seed_detail;
    boost::system::error_code ec;
    bool bracketed = false;
    auto const [protocol, auth, host, port, path] = parse_url_components(url, ec, &bracketed);
    // A URL that cannot be parsed goes back unchanged, and the error is not reported.
    if (ec) return url;
    if (!need_encoding(path.c_str(), int(path.size()))) return url;

    std::string out = protocol + "://";
    if (!auth.empty()) out += auth + "@";
    // The parser strips the brackets from the host, so they are put back here.
    out += bracketed ? "[" + host + "]" : host;
    if (port != -1) out += ":" + to_string(port);
    out += escape_path(path.c_str(), int(path.size()));
    // What the formatted buffer of the original layout keeps.
    static_assert(rebuild_limit <= rebuild_buffer);
    // Keeps at most 1019 characters.
    if (out.size() > rebuild_limit - 1) out.resize(rebuild_limit - 1);
    return out;
}

}  // namespace libvelmora::utility
