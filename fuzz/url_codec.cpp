// Fuzz target of the URL codecs: url_encode/url_decode round trip, the shape of the
// encoded text, and the simple decoder and its narrow-text chain staying inside
// their input.
//
// Input: the bytes to encode, and also the text to decode.
// links: dransel_utility
#include "libvelmora/utility/url.hpp"
#include "libvelmora/utility/utf.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    namespace u = libvelmora::utility;
    std::string const input(reinterpret_cast<char const*>(data), size);

    // Encoding is reversible and uses only unreserved characters, "+" and "%XX".
    std::string const encoded = u::url_encode(input);
    check(u::url_decode(encoded) == input);
    check(encoded.size() >= input.size() && encoded.size() <= input.size() * 3);
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char const c = encoded[i];
        bool const plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                           c == '~' || c == '+';
        if (c == '%') {
            check(i + 2 < encoded.size());
            i += 2;
        } else {
            check(plain);
        }
    }

    // Decoding arbitrary text never grows it and never fails; a text with no "%"
    // or "+" comes back unchanged.
    std::string const decoded = u::url_decode(input);
    check(decoded.size() <= input.size());
    if (input.find_first_of("%+") == std::string::npos) check(decoded == input);

    std::string const simple = u::UrlGB2312Decode(input);
    check(simple.size() <= input.size());

    // The narrow-text chain produces well-formed UTF-8.
    std::string const narrow = u::url_decode2string(input);
    check(tr_utf8_validate(narrow.data(), static_cast<int>(narrow.size()), nullptr));
    return 0;
}
