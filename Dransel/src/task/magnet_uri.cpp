// Magnet link parser and its URL helpers.
#include "libvelmora/task/magnet_uri.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/error_code.hpp"

#include <cstdlib>

namespace libvelmora::task {

namespace {

namespace errors = utility::errors;

// Turns a magnet link into add_torrent_params. parse_magnet_uri drives the rest: url_has_argument
// finds the first value of an argument, next_argument steps on to its repeats, and unescape_string
// undoes percent escapes. The info hash is accepted as 40 hex digits or 32 base32 characters, and
// both end as 20 raw bytes. Failures come back through the error code, and lists filled before the
// failure stay in params.
constexpr char btih_prefix[] = "urn:btih:";
// Leaves out the terminating zero that sizeof counts: 10 - 1 = 9 characters.
constexpr std::size_t btih_prefix_len = sizeof(btih_prefix) - 1;

// The next value of a repeated argument: searches `marker` ("&tr=") from `pos`; when
// found, stores the value's start in `pos` and returns true with the value.
bool next_argument(std::string const& uri, std::string const& marker, std::size_t& pos,
                   std::string& value) {
    std::size_t const found = uri.find(marker, pos);
    if (found == std::string::npos) return false;
    std::size_t const start = found + marker.size();
    std::size_t const end = uri.find('&', start);
    value = uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Moving past the marker is what makes the search advance; from the old position the same
    // marker would be found again. It stops at the value's start, so in "&tr=&tr=x" the empty
    // first value does not hide the second marker.
    pos = start;
    return true;
}

// Decodes until a pass has no malformed escape. A failed pass returns only what came
// before the bad "%", so every repeat works on a strictly shorter text.
std::string decode_until_clean(std::string value) {
    for (;;) {
        boost::system::error_code ec;
        std::string decoded = unescape_string(value, ec);
        if (!ec) return decoded;
        // For "a%20b%zz" the first pass stops at "%zz" and leaves "a b", which the second pass
        // returns unchanged.
        value = std::move(decoded);
    }
}

// Every value of a repeated, percent-decoded argument ("tr", "ws"), in URI order.
void collect_decoded(std::string const& uri, std::string const& name,
                     std::vector<std::string>& out) {
    // An empty value and a missing argument both come back as an empty string. Only pos tells them
    // apart, as url_has_argument writes it just when the argument is found.
    std::size_t pos = std::string::npos;
    std::string value = url_has_argument(uri, name, &pos);
    if (pos == std::string::npos) return;   // not found: nothing stored
    // The first value may directly follow the "?", where this marker cannot match, so
    // url_has_argument has to find that one.
    std::string const marker = "&" + name + "=";
    do {
        out.push_back(decode_until_clean(value));
    } while (next_argument(uri, marker, pos, value));
}

// Gives the 5-bit value of a character, or -1 for one outside the alphabet. Letters of either case
// give 0 to 25 and the digits 2 to 7 give 26 to 31; "1" is read as "I", which is 8. Padding counts
// as 0 so that it fills the group with zero bits.
int base32_value(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '1') c = 'I';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    if (c == '=') return 0;
    return -1;
}

}  // namespace

std::string url_has_argument(std::string const& url, std::string name, std::size_t* out_pos) {
    std::size_t const query = url.find('?');
    if (query == std::string::npos) return std::string();
    name += '=';
    std::size_t start;
    // A name counts only right after "?" or "&", so a search for "tr" does not match inside
    // "xtr=".
    if (url.compare(query + 1, name.size(), name) == 0) {
        start = query + 1 + name.size();
    } else {
        name.insert(name.begin(), '&');
        std::size_t const found = url.find(name, query + 1);
        if (found == std::string::npos) return std::string();
        start = found + name.size();
    }
    std::size_t const end = url.find('&', start);
    if (out_pos) *out_pos = start;
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string unescape_string(std::string const& s, boost::system::error_code& ec) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char const c = s[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c != '%') {
            out.push_back(c);
        } else {
            // An escape cut off by the end of the text gives -1 here, the same as a character that
            // is not a hex digit.
            int const hi = i + 1 < s.size() ? utility::detail::hex_to_int(s[i + 1]) : -1;
            int const lo = i + 2 < s.size() ? utility::detail::hex_to_int(s[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                ec = errors::make_error_code(errors::invalid_escaped_string);
                return out;
            }
            // For "%2F" this is 2 * 16 + 15 = 47, the character "/".
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        }
    }
    return out;
}

// Takes groups of 8 characters, 40 bits, and yields up to 5 bytes from each. An invalid character
// makes the whole result empty. A short last group is filled with zero bits and its length serves
// as the padding start: "MY" gives the values 12 and 24, keeps 1 byte and yields 102, the letter
// "f".
std::string base32decode(std::string const& s) {
    // Bytes kept for a padding start of 0 to 8.
    static constexpr int kept_bytes[9] = {5, 1, 1, 2, 2, 3, 4, 4, 5};
    std::string out;
    out.reserve((s.size() + 7) / 8 * 5);
    for (std::size_t group = 0; group < s.size(); group += 8) {
        std::size_t const n = std::min<std::size_t>(8, s.size() - group);
        std::uint64_t bits = 0;
        int padding_start = n < 8 ? static_cast<int>(n) : 0;
        for (std::size_t i = 0; i < 8; ++i) {
            int v = 0;
            if (i < n) {
                char const c = s[group + i];
                v = base32_value(c);
                if (v < 0) return std::string();
                if (c == '=' && n == 8 && i > 0 && padding_start == 0)
                    padding_start = static_cast<int>(i);
            }
            bits = (bits << 5) | static_cast<std::uint64_t>(v);
        }
        int const keep = kept_bytes[padding_start];
        // The first byte lies in bits 32 to 39, so the shift runs 32, 24, 16, 8, 0.
        for (int b = 0; b < keep; ++b)
            out.push_back(static_cast<char>((bits >> (32 - 8 * b)) & 0xFF));
    }
    return out;
}

void parse_magnet_uri(std::string const& uri, add_torrent_params& params,
                      boost::system::error_code& ec) {
    ec.clear();

    std::string display_name;
    std::string const dn = url_has_argument(uri, "dn");
    if (!dn.empty()) {
        boost::system::error_code ignored;   // the part decoded before a bad escape stays
        display_name = unescape_string(dn, ignored);
    }

    // Stored before the hash is checked, so these lists may hold entries even when the call ends
    // with an error.
    collect_decoded(uri, "tr", params.tracker_urls);
    collect_decoded(uri, "ws", params.web_seed_list);

    std::string const xt = url_has_argument(uri, "xt");
    if (xt.empty() || xt.compare(0, btih_prefix_len, btih_prefix) != 0) {
        ec = errors::make_error_code(errors::missing_info_hash_in_uri);
        return;
    }

    std::size_t pos = std::string::npos;
    std::string node = url_has_argument(uri, "dht", &pos);
    while (!node.empty()) {
        // The last colon divides host and port, which keeps the colons of an address such as
        // "[::1]:6881" in the host. A port that is not a number reads as 0 and the node is
        // skipped.
        std::size_t const colon = node.rfind(':');
        if (colon != std::string::npos) {
            int const port = std::atoi(node.c_str() + colon + 1);
            if (port != 0) params.dht_node_list.emplace_back(node.substr(0, colon), port);
        }
        if (!next_argument(uri, "&dht=", pos, node)) break;
    }

    std::string const hash = xt.substr(btih_prefix_len);
    std::string raw;
    if (hash.size() == 40) {
        raw.resize(20);
        if (!utility::from_hex(hash.data(), 40, raw.data())) {
            ec = errors::make_error_code(errors::invalid_info_hash);
            return;
        }
    } else if (hash.size() == 32) {
        raw = base32decode(hash);
        // Four full groups give 4 * 5 = 20 bytes. An invalid character leaves none and a group
        // shortened by padding leaves fewer, and both are refused here.
        if (raw.size() != 20) {
            ec = errors::make_error_code(errors::invalid_info_hash);
            return;
        }
    } else {
        ec = errors::make_error_code(errors::invalid_info_hash);
        return;
    }
    // The hash is built from a bare pointer, so raw must hold 20 bytes; both branches above see to
    // that.
    params.info_hash = utility::sha1_hash(raw.data());
    if (!display_name.empty()) params.display_name = std::move(display_name);
}

}  // namespace libvelmora::task
