// Reading a play item's full path as a plain file path.
#include "ui/player/BaseItem.hpp"

namespace platform::ui::player {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string filePathFromFullPath(const std::string& fullPath) {
    static constexpr std::string_view kScheme = "file://";
    if (fullPath.compare(0, kScheme.size(), kScheme) != 0) return fullPath;
    const std::string rest = fullPath.substr(kScheme.size());
    std::string out;
    out.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size()) {
            const int hi = hexValue(rest[i + 1]);
            const int lo = hexValue(rest[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(rest[i]);
    }
    return out;
}

}  // namespace platform::ui::player
