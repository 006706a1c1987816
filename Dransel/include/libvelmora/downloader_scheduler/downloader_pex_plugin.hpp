// `downloader_pex_plugin`: the task side of peer exchange. Once a minute it turns the
// change in the task's active BitTorrent peers into one bencoded message that every
// peer's ut_pex extension sends; on request it builds the full first message a peer
// receives after the extension handshake. Media servers and this system's own clients
// are never listed in "added".
//
// Message layout (both messages): a bencoded dictionary of exactly three strings, in
// key order:
//   "added"    6 bytes per peer: IPv4 address (4 bytes, big-endian), TCP port (2, big-endian)
//   "added.f"  1 flag byte per "added" peer, always 0
//   "dropped"  6 bytes per peer, as "added"
// Empty lists are empty strings: no peers = "d5:added0:7:added.f0:7:dropped0:e" (33 bytes).
//
// Threads: the engine's worker thread, inside the task's tick; nothing locks.
#pragma once

#include "libvelmora/downloader/downloader_plugin.hpp"
#include "libvelmora/downloader_scheduler/strategy_peer.hpp"

#include <chrono>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace libvelmora::downloader {

class downloader_pex_plugin : public downloader_plugin {
public:
    // (IPv4 address as a host-order number, TCP port): ordered by address, then port.
    using endpoint = std::pair<std::uint32_t, std::uint16_t>;
    static constexpr int max_added = 100;

    explicit downloader_pex_plugin(strategy_peer* pool) : pool(pool) {}

    int peers_in_msg() const override { return entries_in_message; }
    std::vector<char> const& get_pex_msg(bool first) override;
    int get_act_peer_count() override;
    // Rebuilds the regular message, at most once per 60 s.
    virtual void do_run();

    // Builds the full first message (every active BitTorrent peer, up to 100).
    std::vector<char> const& get_first_pex_msg();

private:
    std::set<endpoint> old_peers;
    std::chrono::steady_clock::time_point last_message_time = std::chrono::steady_clock::time_point::min();
    std::vector<char> regular_message;
    std::vector<char> first_message;
    int entries_in_message = 0;
    strategy_peer* pool;
};

}  // namespace libvelmora::downloader
