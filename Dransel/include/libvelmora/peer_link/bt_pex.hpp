// `bt_pex`: the peer-exchange extension "ut_pex" (BEP 11) of a BitTorrent peer. It hands
// the addresses a remote reports to the task as candidate peers, and sends the task's
// peer-exchange messages to the remote at a pace shared by every peer of the process.
//
// Message layout (bencoded dictionary, payload of an extension message):
//   "added"    6 bytes per IPv4 peer: address (4, big-endian), TCP port (2, big-endian)
//   "added.f"  1 flag byte per "added" entry
//   "dropped"  6 bytes per IPv4 peer, as "added"
//   "added6", "dropped6"  18 bytes per IPv6 peer (counted, never read)
//
// Threads: the scheduler thread that drives the peers (`global_last` relies on it).
#pragma once

#include "libvelmora/peer_link/bt_peer_plugin.hpp"

#include <array>
#include <chrono>

namespace libvelmora::downloader {
class downloader_plugin;
class downloader_interface_for_peer;
}  // namespace libvelmora::downloader

namespace libvelmora::peer {

class bt_peer;

class bt_pex : public bt_peer_plugin {
public:
    using time_point = std::chrono::steady_clock::time_point;
    static constexpr int max_message = 512000;

    bt_pex(bt_peer* owner, downloader::downloader_interface_for_peer* task);

    char const* type() const override { return "ut_pex"; }
    void add_handshake(utility::entry& handshake) override;
    bool on_extension_handshake(utility::bdecode_node const& root) override;
    bool on_extended(int length, int msg_id, char* body) override;
    void do_run() override;

    void send_ut_peer();

    // The process-wide pacing instant of outgoing messages, shared by every bt_pex.
    static time_point& global_last();

private:
    friend struct peer_link_peer;

    bt_peer* peer;
    downloader::downloader_plugin* pex;
    downloader::downloader_interface_for_peer* downloader;
    std::array<time_point, 6> last_pex;
    time_point last_msg = time_point::min();
    int message_index = 0;
    bool first_time = true;
};

}  // namespace libvelmora::peer
