// URL splitting and redirect resolution by the engine's rules (see parse_url.hpp).
#include "libvelmora/utility/parse_url.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/error_code.hpp"

#include <climits>
#include <cstdint>

namespace libvelmora::utility {

namespace {

// Decimal digits as an int; no range check in the URL rules, so a value past the
// int range saturates instead of overflowing.
int read_port(std::string const& url, std::size_t begin, std::size_t end) {
    std::int64_t port = 0;
    for (std::size_t i = begin; i < end; ++i) {
        port = port * 10 + (url[i] - '0');
        if (port > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(port);
}

}  // namespace

url_components parse_url_components(std::string url, boost::system::error_code& ec) {
    std::string protocol;
    std::string auth;
    std::string hostname;
    int port = -1;

    std::size_t const npos = std::string::npos;
    std::size_t start = 0;
    while (start < url.size() && is_space(url[start])) ++start;

    std::size_t const colon = url.find(':', start);
    protocol = url.substr(start, colon == npos ? npos : colon - start);
    bool const has_slashes =
        colon != npos && colon + 2 < url.size() && url[colon + 1] == '/' && url[colon + 2] == '/';
    if (!has_slashes) {
        ec = errors::unsupported_url_protocol;
        return {protocol, auth, hostname, -1, url.substr(start)};
    }

    std::size_t const authority = colon + 3;
    std::size_t const at = url.find('@', authority);
    std::size_t const user_colon = url.find(':', authority);
    std::size_t const slash = url.find('/', authority);
    std::size_t const authority_end = slash == npos ? url.size() : slash;

    std::size_t host = authority;
    if (at != npos && user_colon != npos && user_colon < at && at < authority_end) {
        auth = url.substr(authority, at - authority);
        host = at + 1;
    }

    std::size_t port_sep = npos;
    if (host < url.size() && url[host] == '[') {
        std::size_t const close = url.find(']', host + 1);
        if (close == npos) {
            ec = errors::expected_close_bracket_in_address;
            return {protocol, auth, hostname, -1, url.substr(host)};
        }
        hostname = url.substr(host + 1, close - host - 1);
        port_sep = url.find(':', close);
    } else {
        port_sep = url.find(':', host);
        std::size_t const host_end = (port_sep != npos && port_sep < authority_end) ? port_sep : authority_end;
        hostname = url.substr(host, host_end - host);
    }

    if (port_sep != npos && port_sep < authority_end) {
        for (std::size_t i = port_sep + 1; i < authority_end; ++i) {
            if (!is_digit(url[i])) {
                ec = errors::invalid_port;
                return {protocol, auth, hostname, -1, url.substr(host)};
            }
        }
        port = read_port(url, port_sep + 1, authority_end);
    }

    return {protocol, auth, hostname, port, url.substr(authority_end)};
}

std::string resolve_redirect_location(std::string referrer, std::string location) {
    if (location.empty()) return referrer;

    boost::system::error_code ec;
    parse_url_components(location, ec);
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

bool is_ok_status(int http_status) {
    return http_status == 200 || http_status == 206 || (http_status >= 300 && http_status < 400);
}

}  // namespace libvelmora::utility
