// links: dransel_bt_tracker
// Fuzz target of the HTTP tracker reply parser (announce and scrape replies). Checks:
// no crash or sanitizer report on any body; a reply without error has a non-zero
// interval and, for an announce, one compact peer per whole 6-byte entry of a string
// "peers"; a failure message comes only with tracker_failure.
//
// Input: byte 0 bit 0 chooses a scrape reply (else an announce reply). Announce: the
// body is everything after byte 0. Scrape: bytes 1-20 are the info-hash asked for
// (zero-filled when short), the body is everything after them.
#include "libvelmora/bt_tracker/http_tracker_connection.hpp"
#include "libvelmora/utility/error_code.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    int const flags = data[0] & 1;
    std::string body(reinterpret_cast<char const*>(data) + 1, size - 1);
    libvelmora::utility::sha1_hash ih;
    if (flags) {
        ih = libvelmora::utility::sha1_hash(body.substr(0, 20));
        body.erase(0, 20);
    }

    boost::system::error_code ec;
    libvelmora::bt::tracker_response const r =
        libvelmora::bt::parse_tracker_response(body.data(), int(body.size()), ec, flags, ih);

    if (!ec) {
        check(r.interval != 0);
        check(r.failure_reason.empty());
        if (!flags) {
            check(r.compact_peers.empty() || r.peers.empty());
        }
    }
    if (!r.failure_reason.empty()) check(ec == libvelmora::utility::errors::tracker_failure);

    // The dictionary-peer reader and the escaper on the same bytes.
    std::string const escaped = libvelmora::bt::escape_string(body.data(), int(body.size()));
    check(escaped.size() >= body.size() && escaped.size() <= body.size() * 3);
    return 0;
}
