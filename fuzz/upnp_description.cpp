// links: dransel_upnp
// Fuzz target of the device description scan (find_control_url over xml_parse): any
// document gives a control URL and service type that are texts of the document, a
// recognised WAN connection service whenever a control URL was found, and an open
// element stack no deeper than the document has start tags.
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

bool is_wan_service(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s == "urn:schemas-upnp-org:service:wanipconnection:1" ||
           s == "urn:schemas-upnp-org:service:wanipconnection:2" ||
           s == "urn:schemas-upnp-org:service:wanpppconnection:1";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::vector<char> const buffer(data, data + size);
    std::string const doc(buffer.begin(), buffer.end());
    upnp::parse_state state;
    std::size_t start_tags = 0;
    upnp::xml_parse(buffer.data(), buffer.data() + buffer.size(),
                    [&](int kind, char const* text, int length, char const*, int) {
                        if (kind == upnp::start_tag) ++start_tags;
                        upnp::find_control_url(kind, text, length, state);
                    });
    check(state.tag_stack.size() <= start_tags);
    check(state.control_url.empty() || doc.find(state.control_url) != std::string::npos);
    check(state.url_base.empty() || doc.find(state.url_base) != std::string::npos);
    check(state.service_type.empty() || is_wan_service(state.service_type));
    check(state.control_url.empty() || !state.service_type.empty());
    return 0;
}
