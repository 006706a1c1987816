// The DHT's peer storage: the peers other nodes announce here with "announce_peer",
// answered as the "values" of "get_peers" (BEP 5). At most `stored_torrent_limit`
// info-hashes, `stored_peer_limit` peers each, `reply_peer_limit` peers an answer, names
// of at most 100 bytes; a peer lives 45 minutes after its last announce (removed at the
// next `tick`). Times are on utility::engine_clock.
//
// Threads: called only by the DHT node on the BitTorrent service thread; no lock.
#pragma once

#include "libvelmora/bt_dht/dht_settings.hpp"
#include "libvelmora/bt_dht/node_id.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>

namespace libvelmora::utility {
class entry;
}

namespace libvelmora::bt {

struct storage_counters {
    int torrent_count = 0;
    int peer_count = 0;
};

class dht_storage_interface {
public:
    // Writes "n" and "values" into reply when the info-hash is stored; whether it is.
    virtual bool get_peers(node_id const& info_hash, bool noseed, utility::entry& reply) const = 0;
    // Stores or refreshes one peer.
    virtual void announce_peer(node_id const& info_hash, boost::asio::ip::tcp::endpoint const& peer,
                               std::string const& name, bool seed) = 0;
    // Removes expired peers and info-hashes left without peers.
    virtual void tick() = 0;
    virtual storage_counters counters() const = 0;
    virtual ~dht_storage_interface() = default;
};

// The default storage, empty, owned by the caller. The settings must outlive it.
std::unique_ptr<dht_storage_interface> dht_default_storage_constructor(node_id const& node_id,
                                                                       dht_settings const& settings);

}  // namespace libvelmora::bt
