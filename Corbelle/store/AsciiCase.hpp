// ASCII case-insensitive comparison, as SQLite compares table and column names.
#pragma once

#include <cstddef>
#include <string_view>

namespace corbelle {

// Compares two names byte by byte, folding only A to Z: "Name" equals "NAME", while bytes from
// 0x80 up must match exactly. Unequal lengths return first, so one index fits both views.
inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

} // namespace corbelle
