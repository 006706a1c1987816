// Web seeds of a metainfo (BEP 19 "url-list", BEP 17 "httpseeds") and the URL
// preparation they get before they are stored: `maybe_url_encode` percent-encodes a
// URL's path when it holds a byte outside the unreserved set, and leaves every other
// URL as it came. URLs stay text here; nothing is fetched.
//
// Unreserved set (81 bytes), and the path set of escape_path (the same without its
// first ten, "%+;?:@=&,$"):
//   %+;?:@=&,$/-_!.~*()A-Za-z0-9
// An escaped byte is '%' and two lower-case hex digits of the unsigned byte.
//
// Pure functions and value types; the tables are constant. Any thread.
#pragma once

#include "libvelmora/utility/parse_url.hpp"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::utility {

struct web_seed_entry {
    enum type_t : std::uint8_t { url_seed = 0, http_seed = 1 };
    using headers_t = std::vector<std::pair<std::string, std::string>>;

    web_seed_entry(std::string const& url_, type_t type_, std::string const& auth_ = std::string(),
                   headers_t const& extra_headers_ = headers_t());
    web_seed_entry(web_seed_entry const&) = default;
    web_seed_entry(web_seed_entry&& other) noexcept;
    web_seed_entry& operator=(web_seed_entry const&) = default;
    web_seed_entry& operator=(web_seed_entry&&) noexcept = default;
    ~web_seed_entry() = default;

    // After maybe_url_encode.
    std::string url;
    // Credentials for the server; empty for entries read from a metainfo.
    std::string auth;
    // Request headers to add; empty for entries read from a metainfo.
    headers_t extra_headers;
    std::uint8_t type;
};

// The URL unchanged when it cannot be split or its path needs no encoding; otherwise
// rebuilt as protocol "://" [auth "@"] host [":" port] escape_path(path), cut at 1019
// bytes. A bracketed host is written back with its brackets; leading white space is
// not carried over.
std::string maybe_url_encode(std::string const& url);

// The steps of maybe_url_encode, private to the metainfo code; visible for its tests.
namespace web_seed_detail {

// Splits a URL with the engine's URL splitter (split_url in parse_url.hpp), except that
// port digits whose value does not fit a signed 32-bit integer are refused with error 32
// ("invalid port") instead of being held at the largest value. *bracketed, when given,
// tells whether the host was written in square brackets.
url_components parse_url_components(std::string url, boost::system::error_code& ec,
                                    bool* bracketed = nullptr);

// True when one of the first len bytes is NUL or outside the unreserved set.
bool need_encoding(char const* str, int len);
// escape_string_impl(str, len, 10).
std::string escape_path(char const* str, int len);
// Copies bytes found in the unreserved set from position `offset` on (NUL never);
// every other byte becomes '%' and two lower-case hex digits.
std::string escape_string_impl(char const* str, int len, int offset);
// Decimal text, '-' for negative values.
std::string to_string(std::int64_t n);

}  // namespace web_seed_detail

}  // namespace libvelmora::utility
