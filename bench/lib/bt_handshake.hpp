// The 68-byte BitTorrent handshake the network benchmarks open their links with: no
// reserved bits, info-hash of 'i' bytes, peer id of 'p' bytes.
#pragma once

#include <string>

namespace bench_support {

inline std::string bt_handshake() {
    std::string h;
    h.push_back(19);
    h += "BitTorrent protocol";
    h += std::string(8, '\0') + std::string(20, 'i') + std::string(20, 'p');
    return h;
}

}  // namespace bench_support
