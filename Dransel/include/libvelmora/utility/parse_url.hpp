// URL components and redirects for the engine's HTTP work: splitting a URL into
// protocol, auth, host name, port and path, turning a redirect's "location" value
// into the next URL, and classifying status codes.
//
// These follow the engine's own rules, which differ from RFC 3986 on purpose:
// - the scheme is whatever precedes the first ":" (no check, no case folding), and
//   "//" must follow it;
// - the authority ends only at "/": a "?" or "#" right after the host stays in the
//   host name ("http://h?x=1" has host name "h?x=1" and an empty path);
// - user information counts only as "user:password@" (a ":" before the "@");
// - the port may be empty (port 0) and is not range-checked; a bracketed host is not
//   validated, and its port is looked for at the first ":" after the "]";
// - the path keeps query and fragment, is not percent-decoded, keeps dot-segments
//   and trailing white space; leading white space of the URL is skipped;
// - redirect resolution: a location that parses is used unchanged; anything else
//   (including "//host/..." and a location whose port is invalid) is joined to the
//   referrer as a path, without resolving "." or ".." segments.
//
// The functions keep no state; any thread may call them.
#pragma once

#include <boost/system/error_code.hpp>

#include <string>
#include <tuple>

namespace libvelmora::utility {

// (protocol, auth, hostname, port, path). Port is -1 when the URL has no ":port";
// the caller supplies the default then.
using url_components = std::tuple<std::string, std::string, std::string, int, std::string>;

// Splits `url`. On failure sets `ec` to an engine error (24 no "://" after the
// scheme, 32 a non-digit in the port, 34 no "]" after "["), otherwise leaves `ec`
// untouched; the components of a failed parse are not meant to be used.
url_components parse_url_components(std::string url, boost::system::error_code& ec);

// The one URL splitter behind parse_url_components and the web seeds' URL encoding,
// with what they need besides the five components.
struct url_split {
    std::string protocol;
    std::string auth;
    std::string hostname;
    int port = -1;
    std::string path;
    // The host was written in square brackets (set once the "]" is found).
    bool bracketed = false;
};
// What a port whose digits exceed a signed 32-bit value becomes.
enum class url_port_overflow { saturate, refuse };
// Splits `url` by the rules above; a port past the 32-bit range is held at the largest
// value (saturate) or refused with error 32 (refuse). Returns false after setting `ec`
// on failure, true leaving `ec` untouched on success. A failed split holds what
// parse_url_components gives on failure: the text from where splitting stopped as path.
bool split_url(std::string const& url, url_port_overflow overflow, url_split& out, boost::system::error_code& ec);

// The URL to fetch after a redirect from `referrer` to `location`. Never fails: an
// empty location gives the referrer, a location that parses is used as it is, a
// referrer without "://" gives the location back, and anything else is joined to
// the referrer as an absolute ("/...") or relative path.
std::string resolve_redirect_location(std::string referrer, std::string location);

// 300 to 399.
bool is_redirect(int http_status);
// 200, 206, or 300 to 399.
bool is_ok_status(int http_status);

}  // namespace libvelmora::utility
