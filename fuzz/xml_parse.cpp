// links: dransel_upnp
// Fuzz target of the gateway-document XML tokenizer: every token must lie inside the
// input, lengths are never negative, values come only with attributes, and the kinds
// stay within the tokenizer's set.
#include "libvelmora/upnp/xml_parse.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

namespace upnp = libvelmora::upnp;

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    // A buffer of exactly the input's size, so a read past it is caught.
    std::vector<char> const buffer(data, data + size);
    char const* const begin = buffer.data();
    char const* const end = begin + buffer.size();
    upnp::xml_parse(begin, end, [&](int kind, char const* name, int name_len, char const* value, int value_len) {
        check(kind >= upnp::start_tag && kind <= upnp::tag_content);
        check(name != nullptr && name_len >= 0 && value_len >= 0);
        if (kind != upnp::parse_error) check(name >= begin && name + name_len <= end);
        if (kind == upnp::attribute) {
            check(value != nullptr && value >= begin && value + value_len <= end);
        } else {
            check(value == nullptr && value_len == 0);
        }
        // Touch every byte so the sanitizers see a bad range.
        volatile char sink = 0;
        for (int i = 0; i < name_len; ++i) sink = sink ^ name[i];
        for (int i = 0; i < value_len; ++i) sink = sink ^ value[i];
    });
    return 0;
}
