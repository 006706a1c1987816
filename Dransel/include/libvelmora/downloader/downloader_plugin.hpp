// `downloader_plugin`: the common base of a download task's two BitTorrent extension
// plug-ins (peer exchange, type 0; metadata, type 1), which the task hands to its
// peers' extensions. Every operation has a default, so each plug-in overrides only its
// own; the virtual slots are in the order below.
//
// Threads: the engine's worker thread that runs the download manager and the peers.
#pragma once

#include "libvelmora/downloader/downloader_types.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace libvelmora::peer {
class bt_metadata;
}

namespace libvelmora::downloader {

class downloader_plugin {
public:
    virtual ~downloader_plugin() = default;
    // Size of the info dictionary in bytes; 0 while unknown.
    virtual int get_metadata_size() const { return 0; }
    // The task's info dictionary (get_metadata_size() bytes); null when there is none.
    virtual std::shared_ptr<char[]> get_metadata() { return nullptr; }
    // One received metadata piece; true when it completed the metadata.
    virtual bool write_metadata(peer::bt_metadata* source, char const* data, int length, int piece,
                                int total_size) {
        return false;
    }
    // The metadata piece a peer should request next; -1 for none now.
    virtual int send_metadata_request(bool stamp) { return 0; }
    // The metadata size from a peer's handshake (allocate) or from the task (not).
    virtual void set_metadata_size(int size, bool allocate) {}
    // The task holds its metadata.
    virtual bool is_torrent_valid() { return false; }
    // Entries ("added" plus "dropped") of the current peer-exchange message.
    virtual int peers_in_msg() const { return 0; }
    // The bencoded peer-exchange message (the full first one when `first`); valid until
    // the plug-in rebuilds it.
    virtual std::vector<char> const& get_pex_msg(bool first) {
        static std::vector<char> const empty;
        return empty;
    }
    // Active BitTorrent peers of the task.
    virtual int get_act_peer_count() { return 0; }

    // ---- the metadata fetch, peer by peer (after the slots above) -----------------------
    // What one peer's extension handshake claims the metadata size to be; `address` is
    // the peer's IPv4 address in host order. The claim is that peer's alone.
    virtual void claim_metadata_size(peer::bt_metadata* source, std::uint32_t address, int size) {}
    // The metadata piece this peer should request next; -1 for none now (the fetch draws
    // from another peer, or this peer's metadata failed before).
    virtual int send_metadata_request(peer::bt_metadata* source, std::uint32_t address, bool stamp) {
        return send_metadata_request(stamp);
    }
    // The peer refused a request of ours.
    virtual void metadata_rejected(peer::bt_metadata* source) {}
    // The peer's extension goes away; the plug-in forgets it.
    virtual void metadata_source_gone(peer::bt_metadata* source) {}
};

}  // namespace libvelmora::downloader
