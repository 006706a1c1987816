// The "libvelmora" and "http error" categories: their message tables and the
// one-time construction of each category instance.
#include "libvelmora/utility/error_code.hpp"

#include "libvelmora/utility/conversions.hpp"

#include <iterator>

namespace libvelmora::utility {

namespace {

// One text per errors::error_code_enum value, in value order.
constexpr char const* msgs[] = {
    "no error",                                                       // 0
    "torrent file collides with file from another torrent",
    "hash check failed",
    "torrent file is not a dictionary",
    "missing or invalid 'info' section in torrent file",
    "'info' entry is not a dictionary",                               // 5
    "invalid or missing 'piece length' entry in torrent file",
    "missing name in torrent file",
    "invalid 'name' of torrent (possible exploit attempt)",
    "invalid length of torrent",
    "failed to parse files from torrent file",                        // 10
    "invalid or missing 'pieces' entry in torrent file",
    "incorrect number of piece hashes in torrent file",
    "too many pieces in torrent",
    "invalid metadata received from swarm",
    "invalid bencoding",                                              // 15
    "no files in torrent",
    "invalid escaped string",
    "session is closing",
    "torrent already exists in session",
    "invalid torrent handle used",                                    // 20
    "invalid type requested from entry",
    "missing info-hash from URI",
    "file too short",
    "unsupported URL protocol",
    "failed to parse URL",                                            // 25
    "peer sent 0 length piece",
    "parse failed",
    "invalid file format tag",
    "missing info-hash",
    "mismatching info-hash",                                          // 30
    "invalid hostname",
    "invalid port",
    "port blocked by port-filter",
    "expected closing ] for address",
    "destructing torrent",                                            // 35
    "timed out",
    "upload to upload connection",
    "uninteresting upload-only peer",
    "invalid info-hash",
    "torrent paused",                                                 // 40
    "'have'-message with higher index than the number of pieces",
    "bitfield of invalid size",
    "too many piece requests while choked",
    "invalid piece packet",
    "out of memory",                                                  // 45
    "torrent aborted",
    "connected to ourselves",
    "invalid piece size",
    "timed out: no interest",
    "timed out: inactivity",                                          // 50
    "timed out: no handshake",
    "timed out: no request",
    "invalid choke message",
    "invalid unchoke message",
    "invalid interested message",                                     // 55
    "invalid not-interested message",
    "invalid request message",
    "invalid hash list",
    "invalid hash piece message",
    "invalid cancel message",                                         // 60
    "invalid dht-port message",
    "invalid suggest piece message",
    "invalid have-all message",
    "invalid have-none message",
    "invalid reject message",                                         // 65
    "invalid allow-fast message",
    "invalid extended message",
    "invalid message",
    "sync hash not found",
    "unable to verify encryption constant",                           // 70
    "plaintext mode not provided",
    "rc4 mode not provided",
    "unsupported encryption mode",
    "peer selected unsupported encryption mode",
    "invalid encryption pad size",                                    // 75
    "invalid encryption handshake",
    "incoming encrypted connections disabled",
    "incoming regular connections disabled",
    "duplicate peer-id",
    "torrent removed",                                                // 80
    "packet too large",
    "",
    "HTTP error",
    "missing location header",
    "invalid redirection",                                            // 85
    "redirecting",
    "invalid HTTP range",
    "missing content-length",
    "banned by IP filter",
    "too many connections",                                           // 90
    "peer banned",
    "stopping torrent",
    "too many corrupt pieces",
    "torrent is not ready to accept peers",
    "peer is not properly constructed",                               // 95
    "session is closing",
    "optimistic disconnect",
    "torrent finished",
    "no router found",
    "metadata too large",                                             // 100
    "invalid metadata request",
    "invalid metadata size",
    "invalid metadata offset",
    "invalid metadata message",
    "pex message too large",                                          // 105
    "invalid pex message",
    "invalid lt_tracker message",
    "pex messages sent too frequent (possible attack)",
    "torrent has no metadata",
    "invalid dont-have message",                                      // 110
    "SSL connection required",
    "invalid SSL certificate",
    "not an SSL torrent",
    "banned by port filter",
    "", "", "", "", "",                                               // 115-119
    "unsupported protocol version",                                   // 120
    "not authorized to create port map (enable NAT-PMP on your router)",
    "network failure",
    "out of resources",
    "unsupported opcode",
    "", "", "", "", "",                                               // 125-129
    "missing or invalid 'file sizes' entry",                          // 130
    "no files in resume data",
    "missing 'slots' and 'pieces' entry",
    "mismatching number of files",
    "mismatching file size",
    "mismatching file timestamp",                                     // 135
    "not a dictionary",
    "invalid 'blocks per piece' entry",
    "missing slots list",
    "file has more slots than torrent",
    "invalid entry type in slot list",                                // 140
    "invalid piece index in slot list",
    "pieces needs to be reordered",
    "fastresume not modified since last save",
    "", "", "", "", "", "",                                           // 144-149
    "Invalid HTTP header",                                            // 150
    "missing Location header in HTTP redirect",
    "failed to decompress HTTP response",
    "", "", "", "", "", "", "",                                       // 153-159
    "scrape not available on tracker",                                // 160
    "invalid tracker response",
    "invalid peer dictionary entry",
    "tracker sent a failure message",
    "missing or invalid 'files' entry",
    "missing or invalid 'hash' entry",                                // 165
    "missing or invalid 'peers' and 'peers6' entry",
    "udp tracker response packet has invalid size",
    "invalid transaction id in udp tracker response",
    "invalid action field in udp tracker response",                   // 169
};
// The bounds check in message() relies on this: with the last text at index 169, error_code_max
// must be 170. The blank strings count too, as they hold the places of values without a text; the
// five at 115-119 keep "unsupported protocol version" at 120. A missing comma would join two texts
// and fail here, but two texts in the wrong order would not, since only the number of entries is
// compared.
static_assert(std::size(msgs) == errors::error_code_max, "one text per engine error value");

// One row of the status table. The phrase points to a string literal, so it stays valid for the
// whole run and needs no owner.
struct http_phrase {
    int status;
    char const* phrase;
};

// Searched from the top by http_error_category::message, so a new status can go in at any place;
// ascending order only helps the reader. Each status should appear once, as the first match wins.
// Statuses without a row still get a text there, through the fallback.
constexpr http_phrase http_phrases[] = {
    {100, "Continue"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
};

}  // namespace

// A string literal, so the pointer outlives any caller's use of it.
char const* libvelmora_error_category::name() const noexcept { return "libvelmora"; }

// Looks the text up by position in msgs and returns it as a string of its own. A value inside the
// range whose entry is blank, such as 82, gives an empty string and not "Unknown error", so
// callers that print the text may print nothing.
std::string libvelmora_error_category::message(int ev) const {
    // The value is a plain int and may hold a number outside the enum. Negatives must be turned
    // away before the cast below, where -1 would become a huge index. At the upper end 169 still
    // has a text and 170 is the first value refused.
    if (ev < 0 || ev >= errors::error_code_max) return "Unknown error";
    return msgs[static_cast<std::size_t>(ev)];
}

boost::system::error_condition libvelmora_error_category::default_error_condition(int ev) const noexcept {
    // The condition keeps the same number in this same category; nothing is translated to the
    // generic errno-like conditions. Value 36 reads "timed out" here, yet its default condition is
    // not the generic timed_out one, so code that handles both kinds of timeout has to test for
    // each.
    return {ev, *this};
}

char const* http_error_category::name() const noexcept { return "http error"; }

// Builds the number, a space and a phrase. The error value is the HTTP status itself, not an
// index: 404 runs down the table to its row and ends in "Not Found", while 418 has no row and ends
// in "(unknown HTTP error)". The number is kept in both cases, so an unlisted status can still be
// told from the text.
std::string http_error_category::message(int ev) const {
    std::string text = int2string(ev) + " ";
    // A linear search is enough for a table this short, which is read only when a text is wanted.
    for (http_phrase const& p : http_phrases) {
        if (p.status == ev) return text + p.phrase;
    }
    // Also reached by values that are no HTTP status at all, such as 0 or a negative number; there
    // is no range check before the search.
    return text + "(unknown HTTP error)";
}

boost::system::error_condition http_error_category::default_error_condition(int ev) const noexcept {
    // As in the other category, the status is kept as it is: a 404 does not turn into a generic
    // "no such file" condition.
    return {ev, *this};
}

// The instances are made once (static initialisation of a local is thread-safe)
// and deliberately never destroyed: error codes may outlive static destructors.
boost::system::error_category const& get_libvelmora_category() {
    // Boost tells categories without an id of their own apart by address, so every code must refer
    // to this one object; a second instance could make equal codes compare as different. The
    // pointer is set on the first call, which also lets other static initialisers call this before
    // main.
    static libvelmora_error_category const* const instance = new libvelmora_error_category;
    return *instance;
}

boost::system::error_category const& get_http_category() {
    // Separate from the instance above, so that the same number means different things in each:
    // 100 is "metadata too large" there and "Continue" here.
    static http_error_category const* const instance = new http_error_category;
    return *instance;
}

namespace errors {

// Stands in the namespace of its enum so that argument-dependent lookup finds it. Boost's
// error_code calls make_error_code by that unqualified name when it is built from an enum
// registered as an error code enum, so moving or renaming the function would break such
// conversions.
boost::system::error_code make_error_code(error_code_enum e) {
    // The number is passed on unchanged and later serves as the index into msgs. The zero value,
    // "no error", gives a code that tests as false.
    return {static_cast<int>(e), get_libvelmora_category()};
}

}  // namespace errors

}  // namespace libvelmora::utility
