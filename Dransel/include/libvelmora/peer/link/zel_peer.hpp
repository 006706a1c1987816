// `zel_peer`: a connected peer of the own peer protocol, also used for media servers
// (the link record's super-node flag). Its own parts: the 88-byte handshake and its
// checks, the bitfield exchange, have messages both ways and the message dispatch by
// link state. The rest is peer_common's.
//
// Threads: the scheduler thread only (see peer_common.hpp).
#pragma once

#include "libvelmora/peer/link/peer_common.hpp"

#include <cstddef>

namespace libvelmora::peer {

class zel_peer : public peer_common {
public:
    zel_peer(peer_mode_type mode, connection_ptr connection, downloader::downloader_interface_for_peer* task,
             utility::peer_link_node const& node);

    int broadcast_have(std::uint32_t piece) override;
    bool is_media_server() override { return link_node.peer_is_super_node(); }
    bool is_velmora_peer() override { return true; }
    int get_kernel_info(peer_kernel_info& info) override;

    int send_handshake() override;
    int handle_msg(peer_node const& msg) override;

    // 0 accepted (the remote's rates and peer id taken over), -1 refused (closed, 23).
    int parse_handshake(char const* data, std::size_t len) override;
    int send_bitfield() override;
    int handle_msg_bitfield(char const* data, std::size_t len);

protected:
    char const* tag() const override { return "[peer]"; }
    bool is_any_media_server() override { return is_media_server() || req_window.is_hidden_ms(); }
    std::uint32_t remote_download_rate() const override { return link_node.value2 * 8192u; }

private:
    // Read and written by the request and piece paths.
    [[maybe_unused]] bool alloc_without_token = false;
    [[maybe_unused]] int udpt_send_window = 1;
};

}  // namespace libvelmora::peer
