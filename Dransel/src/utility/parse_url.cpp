// URL splitting and redirect resolution by the engine's rules (see parse_url.hpp).
#include "libvelmora/utility/parse_url.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/error_code.hpp"

#include <cstdint>

namespace libvelmora::utility {

// Cuts a URL into protocol, auth, host, port and path, and works out where a redirect leads.
// split_url does the cutting; parse_url_components wraps it with the saturating port rule, and
// resolve_redirect_location uses that wrapper only to learn whether a location is already
// absolute. ec is written on failure and never cleared here, so callers must pass in a clear one.
// After a failure, out.path holds the text that could not be split.
bool split_url(std::string const& url, url_port_overflow overflow, url_split& out, boost::system::error_code& ec) {
    out = url_split{};
    std::size_t const npos = std::string::npos;
    std::size_t start = 0;
    while (start < url.size() && is_space(url[start])) ++start;

    std::size_t const colon = url.find(':', start);
    out.protocol = url.substr(start, colon == npos ? npos : colon - start);
    bool const has_slashes =
        colon != npos && colon + 2 < url.size() && url[colon + 1] == '/' && url[colon + 2] == '/';
    if (!has_slashes) {
        ec = errors::unsupported_url_protocol;
        out.path = url.substr(start);
        return false;
    }

    std::size_t const authority = colon + 3;
    std::size_t const at = url.find('@', authority);
    std::size_t const user_colon = url.find(':', authority);
    std::size_t const slash = url.find('/', authority);
    std::size_t const authority_end = slash == npos ? url.size() : slash;

    std::size_t host = authority;
    if (at != npos && user_colon != npos && user_colon < at && at < authority_end) {
        out.auth = url.substr(authority, at - authority);
        host = at + 1;
    }

    std::size_t port_sep = npos;
    if (host < url.size() && url[host] == '[') {
        std::size_t const close = url.find(']', host + 1);
        if (close == npos) {
            ec = errors::expected_close_bracket_in_address;
            out.path = url.substr(host);
            return false;
        }
        // The brackets are dropped from hostname, so bracketed is what tells a caller to put them
        // back.
        out.hostname = url.substr(host + 1, close - host - 1);
        out.bracketed = true;
        // Searching from the closing bracket keeps the colons inside an IPv6 address from being
        // taken for the port separator.
        port_sep = url.find(':', close);
    } else {
        port_sep = url.find(':', host);
        std::size_t const host_end = (port_sep != npos && port_sep < authority_end) ? port_sep : authority_end;
        out.hostname = url.substr(host, host_end - host);
    }

    if (port_sep != npos && port_sep < authority_end) {
        // Decimal digits only; no range check in the URL rules beyond the 32-bit one.
        std::int64_t port = 0;
        for (std::size_t i = port_sep + 1; i < authority_end; ++i) {
            if (!is_digit(url[i])) {
                ec = errors::invalid_port;
                out.path = url.substr(host);
                return false;
            }
            port = port * 10 + (url[i] - '0');
            // Testing after each digit keeps the 64-bit sum from overflowing however many digits
            // follow. 2147483648 is refused or held at 2147483647, while 99999 passes under both
            // rules.
            if (port > INT32_MAX) {
                if (overflow == url_port_overflow::refuse) {
                    ec = errors::invalid_port;
                    out.path = url.substr(host);
                    return false;
                }
                // Held at the largest value; the digits left are still checked.
                port = INT32_MAX;
            }
        }
        out.port = static_cast<int>(port);
    }

    out.path = url.substr(authority_end);
    return true;
}

url_components parse_url_components(std::string url, boost::system::error_code& ec) {
    url_split s;
    split_url(url, url_port_overflow::saturate, s, ec);
    return {std::move(s.protocol), std::move(s.auth), std::move(s.hostname), s.port, std::move(s.path)};
}

std::string resolve_redirect_location(std::string referrer, std::string location) {
    if (location.empty()) return referrer;

    boost::system::error_code ec;
    parse_url_components(location, ec);
    // A location that parses by itself is absolute and replaces the referrer entirely.
    if (!ec) return location;

    std::size_t const scheme_end = referrer.find("://");
    if (scheme_end == std::string::npos) return location;

    if (location[0] == '/') {
        std::size_t const path = referrer.find('/', scheme_end + 3);
        if (path != std::string::npos) referrer.resize(path);
        return referrer + location;
    }

    std::size_t const last_slash = referrer.rfind('/');
    if (last_slash != std::string::npos && last_slash >= scheme_end + 3) referrer.resize(last_slash);
    if (referrer.empty() || referrer.back() != '/') referrer += '/';
    return referrer + location;
}

bool is_redirect(int http_status) { return http_status >= 300 && http_status < 400; }

// Redirects count as ok here, but other 2xx codes such as 204 do not.
bool is_ok_status(int http_status) {
    return http_status == 200 || http_status == 206 || (http_status >= 300 && http_status < 400);
}

}  // namespace libvelmora::utility
