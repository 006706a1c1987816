// Small helpers of the scheduler's log lines and piece arithmetic: the kernel log
// module, the peer address text, the shortened info-hash and the piece index of a byte offset.
//
// Threads: any (pure functions; get_peer_address_str reads the peer, so it runs where
// the peer lives: the engine's worker thread).
#pragma once

#include <cstdint>
#include <string>

namespace libvelmora::peer {
class peer_interface;
}

namespace libvelmora::downloader {

// The log module of the scheduler's and the download manager's dump lines ("kernel").
inline constexpr int kernel_log = 7;

// "%1%:%2%,ms:%3%": the peer's public IPv4 address (dotted), its TCP port and 1 or 0
// for a media server, e.g. "10.0.0.5:8000,ms:1". "null" for a null peer.
std::string get_peer_address_str(peer::peer_interface* peer);
// Upper-case hexadecimal text of the first n / 2 bytes of s (fewer when s is shorter).
std::string short_ih(std::string const& s, int n);
// offset / piece_len, truncated; piece_len must not be 0.
inline std::uint32_t offset_to_piece_idx(std::uint64_t offset, std::uint32_t piece_len) {
    return static_cast<std::uint32_t>(offset / piece_len);
}

}  // namespace libvelmora::downloader
