// Small readers of a connected peer's figures for the peer choice: its status snapshot
// and the age of one of the snapshot's 32-bit run-time stamps.
//
// Threads: the engine's worker thread, where the peers live.
#pragma once

#include "libvelmora/peer/peer_interface.hpp"
#include "libvelmora/utility/clock.hpp"

#include <cstdint>

namespace libvelmora::downloader {

// Milliseconds since a run-time stamp of a peer's snapshot.
inline std::int64_t ms_since(std::uint32_t stamp) {
    return utility::run_time() - static_cast<std::int64_t>(stamp);
}

inline peer::peer_kernel_info kernel_of(peer::peer_interface* peer) {
    peer::peer_kernel_info info;
    peer->get_kernel_info(info);
    return info;
}

}  // namespace libvelmora::downloader
