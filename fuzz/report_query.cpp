// Fuzz target of the report path: whatever the value record holds and whatever the
// buffer size, the path is one request target (no byte outside the unreserved set,
// "+", "%XX" and the fixed keys and separators), never longer than the buffer allows,
// never ends inside an escape, and its value decodes to a prefix of the record.
//
// Input: two bytes of buffer size (little-endian), then the value record.
// links: dransel_reporter
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/utility/url.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 2) return 0;
    std::size_t const buffer = static_cast<std::size_t>(data[0]) | (static_cast<std::size_t>(data[1]) << 8);
    std::string const value(reinterpret_cast<char const*>(data) + 2, size - 2);

    std::string const path = libvelmora::reporter::report_query("torrent", value, buffer);
    check(path.size() + 1 <= (buffer == 0 ? 1 : buffer));
    for (std::size_t i = 0; i < path.size(); ++i) {
        char const c = path[i];
        bool const plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.' || c == '~' || c == '+' || c == '/' ||
                           c == '?' || c == '&' || c == '=';
        if (c == '%') {
            check(i + 2 < path.size());
            i += 2;
        } else {
            check(plain);
        }
    }

    std::string const key = "&value=";
    auto const at = path.find(key);
    if (at != std::string::npos) {
        std::string const decoded = libvelmora::utility::url_decode(path.substr(at + key.size()));
        check(value.compare(0, decoded.size(), decoded) == 0);
    }
    return 0;
}
