// Magnet links (BEP 9) and the small URL helpers their parser uses.
//
// A magnet URI is "magnet:?" followed by "&"-separated name=value arguments. The
// parser reads:
//   xt=urn:btih:<info-hash>  the first "xt" only; 40 hexadecimal digits (either case)
//                            or 32 base32 characters (RFC 4648 alphabet, either case,
//                            "1" read as "I", "=" as padding) giving 20 bytes
//   dn=<name>                the first "dn", percent-decoded ("+" is a space)
//   tr=<url>                 every "tr", percent-decoded, in URI order
//   ws=<url>                 every "ws", percent-decoded, in URI order
//   dht=<host>:<port>        every "dht", taken as it stands (not decoded)
// Names match case-sensitively and only as whole names right after "?" or "&"; "#"
// has no special meaning. Every other argument is ignored.
//
// All functions are free, keep no state and may be called from any thread. Values
// stay text here: whoever turns a name or a URL into a path or a request checks it.
#pragma once

#include "libvelmora/utility/sha1_hash.hpp"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::task {

// What a magnet link names. A new record holds empty lists, an empty name and the
// all-zero info-hash.
struct add_torrent_params {
    std::vector<std::string> tracker_urls;
    std::vector<std::string> web_seed_list;
    std::vector<std::pair<std::string, int>> dht_node_list;   // (host, port)
    std::string display_name;
    utility::sha1_hash info_hash;
};

// Parses a magnet URI into `params`. `ec` is cleared first; on failure it holds a
// "libvelmora" error: 22 "missing info-hash from URI" when the first "xt" is missing
// or does not start with "urn:btih:", 39 "invalid info-hash" when the hash has the
// wrong length, a bad digit, or base32 that does not give 20 bytes. After a failure
// `params` may already hold trackers, web seeds and DHT nodes, which callers discard.
// Malformed escapes never fail the parse: "dn" keeps the part before the bad escape,
// "tr" and "ws" values are decoded again and again until they decode cleanly (each
// pass is strictly shorter, so this ends).
void parse_magnet_uri(std::string const& uri, add_torrent_params& params,
                      boost::system::error_code& ec);

// The value of the first query argument `name` (up to the next "&" or the end), or
// the empty string. When found and `out_pos` is not null, the position of the value's
// first character in `url` is stored there; when not found nothing is stored. A URL
// without "?" has no arguments.
std::string url_has_argument(std::string const& url, std::string name,
                             std::size_t* out_pos = nullptr);

// Percent-decoding: "+" becomes a space, "%" and two hexadecimal digits one byte. A
// "%" not followed by two hexadecimal digits sets `ec` to 17 "invalid escaped string"
// and the result is what was decoded before it. `ec` is not cleared on success.
std::string unescape_string(std::string const& s, boost::system::error_code& ec);

// RFC 4648 base32 to bytes, in groups of 8 characters (the last may be shorter).
// Lower case is accepted, "1" reads as "I", "=" is padding; any other character gives
// the empty string. A short last group of n characters keeps as many bytes as n
// characters carry; a full group keeps 5 bytes, fewer when an "=" after its first
// character marks where padding starts.
std::string base32decode(std::string const& s);

}  // namespace libvelmora::task
