// `bt_metadata`: the metadata exchange extension "ut_metadata" (BEP 9) of a BitTorrent
// peer. It asks the remote for pieces of the info dictionary on behalf of the task's
// metadata plug-in (which names the piece and assembles them) and serves the task's
// metadata to remotes that ask.
//
// Message layout (payload of an extension message, after the extension id):
//   bencoded dictionary {"msg_type": t, "piece": p [, "total_size": n]}
//   followed, for data (t = 1), by the piece bytes: min(16384, n - p * 16384) bytes.
//   t: 0 request, 1 data, 2 reject. A whole message is at most 17408 bytes.
//
// Threads: the scheduler thread that drives the peers (the shared message buffer
// relies on it).
#pragma once

#include "libvelmora/peer_link/bt_peer_plugin.hpp"

#include <chrono>
#include <cstdint>
#include <vector>

namespace libvelmora::downloader {
class downloader_plugin;
}

namespace libvelmora::peer {

class bt_peer;

class bt_metadata : public bt_peer_plugin {
public:
    static constexpr int piece_size = 16384;
    static constexpr int max_message = 17408;
    static constexpr std::size_t max_incoming_requests = 1024;

    explicit bt_metadata(bt_peer* owner);
    // Tells the task's plug-in that this remote is gone.
    ~bt_metadata() override;

    char const* type() const override { return "ut_metadata"; }
    void add_handshake(utility::entry& handshake) override;
    bool on_extension_handshake(utility::bdecode_node const& root) override;
    bool on_extended(int length, int msg_id, char* body) override;
    void do_run() override;

    void maybe_send_request();
    void write_metadata_packet(int msg_type, int piece);
    // Requests may go out: the remote announced the size, or the reject hold is over.
    bool has_metadata() const;

private:
    friend struct peer_link_peer;

    bool task_metadata_valid() const;
    // The remote's IPv4 address (host order), 0 without a peer.
    std::uint32_t remote_address() const;
    // Bytes of piece p of metadata of `size` bytes; 0 past the end.
    static int piece_length(int size, int piece);
    // Sends the data of piece p when upload tokens allow: true sent.
    bool send_data_if_tokens(int piece);

    int message_index = 0;
    std::chrono::steady_clock::time_point request_limit = std::chrono::steady_clock::time_point::min();
    std::vector<int> sent_requests;
    std::vector<int> incoming_requests;
    bt_peer* peer;
    downloader::downloader_plugin* metadata;
    bool size_announced = true;
};

}  // namespace libvelmora::peer
