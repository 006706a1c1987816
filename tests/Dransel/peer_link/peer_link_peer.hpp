// The connected peers' tests' (and the upload benchmark's) view of their kept settings,
// a peer and its extensions: the reset of the values kept for the process; a peer's
// state bits and download state, its send and response queues, the times and grades it
// keeps, its request and token counts and how each request handed to it ended; its
// extensions' message ids and metadata requests.
#pragma once

#include "libvelmora/peer_link/bt_metadata.hpp"
#include "libvelmora/peer_link/bt_pex.hpp"
#include "libvelmora/peer_link/peer_common.hpp"
#include "libvelmora/peer_link/peer_settings.hpp"
#include "support/peer_codec_peer.hpp"

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

namespace libvelmora::peer {

struct peer_link_peer {
    // ---- kept settings ----
    // Forgets every value the connected peers keep for the process (the own handshake's
    // digest check too), so the next use reads the setting again.
    static void reset_settings() {
        settings_cache::reset();
        peer_codec_peer::reset_handshake_check();
    }

    // ---- peer ----
    static std::uint32_t get_status(peer_common const& p) { return static_cast<std::uint32_t>(p.status); }
    static bool has_status(peer_common const& p, std::uint32_t bits) { return (p.status & bits) == bits; }
    static int get_download_state(peer_common const& p) { return p.download_state; }
    static std::list<peer_node> const& get_send_queue(peer_common const& p) { return p.send_queue; }
    static std::size_t get_resp_queue_size(peer_common const& p) { return p.resp_queue.size(); }
    static std::uint32_t get_handshake_time(peer_common const& p) { return p.handshake_time; }
    static std::uint32_t get_interest_sent_time(peer_common const& p) { return p.interest_sent_time; }
    static std::uint32_t get_choke_received_time(peer_common const& p) { return p.choke_received_time; }
    static std::uint32_t get_download_rate_limit(peer_common const& p) { return p.download_rate_limit; }
    static int get_upload_level(peer_common const& p) { return p.upload_level; }
    static int get_low_level_time(peer_common const& p) { return p.low_level_time; }
    static int get_supplier_class(peer_common const& p) { return p.supplier_class; }
    static std::uint32_t get_last_piece_index(peer_common const& p) { return p.last_piece_index; }
    static std::uint32_t get_queued_req_count(peer_common const& p) { return p.queued_req_count(); }
    static utility::token_bucket& get_upload_bucket(peer_common& p) { return p.upload_bucket; }
    static utility::token_bucket& get_download_bucket(peer_common& p) { return p.download_bucket; }
    static bool has_run(peer_common const& p) { return p.run_started; }
    static std::uint64_t request_end_count(peer_common const& p, peer_common::request_end way) {
        return p.request_ends[way];
    }

    // ---- extensions ----
    // The remote's message id of the extension.
    static int get_message_index(bt_pex const& x) { return x.message_index; }
    // The metadata pieces asked of the remote and those it asked of us, not yet answered.
    static std::vector<int> const& get_sent_requests(bt_metadata const& m) { return m.sent_requests; }
    static std::vector<int> const& get_incoming_requests(bt_metadata const& m) { return m.incoming_requests; }
};

}  // namespace libvelmora::peer
