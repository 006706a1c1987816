// links: dransel_upnp
// Fuzz target of the two SOAP reply scanners (find_error_code and find_ip_address over
// xml_parse): any reply gives both the same error code when the address scan found
// one, never both a code and an address to the address scan, and an address text that
// is a text of the reply.
#include "libvelmora/upnp/upnp_client.hpp"
#include "libvelmora/upnp/xml_parse.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace upnp = libvelmora::upnp;

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::vector<char> const buffer(data, data + size);
    std::string const reply(buffer.begin(), buffer.end());
    upnp::error_code_parse_state code;
    upnp::ip_address_parse_state address;
    upnp::xml_parse(buffer.data(), buffer.data() + buffer.size(),
                    [&](int kind, char const* text, int length, char const*, int) {
                        upnp::find_error_code(kind, text, length, code);
                        upnp::find_ip_address(kind, text, length, address);
                    });
    // A code, once found, is what both scanners read (the address scan reads codes first).
    check(!code.done || code.in_error_code);
    check(!code.done || address.done);
    check(address.error_code == -1 || address.error_code == code.error_code);
    // The address scan stops at the first of the two: never both a code and an address.
    check(address.error_code == -1 || address.ip_address.empty());
    check(address.ip_address.empty() || reply.find(address.ip_address) != std::string::npos);
    return 0;
}
