// Small helpers the torrent tests share: a bencode writer for hand-made inputs and the
// hex text of a SHA-1 hash.
#pragma once

#include "libvelmora/utility/sha1_hash.hpp"

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace torrent_test {

inline std::string bs(std::string const& s) { return std::to_string(s.size()) + ":" + s; }
inline std::string bi(std::int64_t v) { return "i" + std::to_string(v) + "e"; }
inline std::string bl(std::initializer_list<std::string> items) {
    std::string out = "l";
    for (auto const& i : items) out += i;
    return out + "e";
}
// Keys must be given in sorted order.
inline std::string bd(std::initializer_list<std::pair<std::string, std::string>> items) {
    std::string out = "d";
    for (auto const& [k, v] : items) out += bs(k) + v;
    return out + "e";
}

inline std::string hex_of(libvelmora::utility::sha1_hash const& h) {
    std::ostringstream os;
    os << h;
    return os.str();
}

}  // namespace torrent_test
