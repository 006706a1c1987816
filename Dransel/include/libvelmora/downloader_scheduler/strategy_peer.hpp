// The peers pool of a download task as the strategies see it (`strategy_peer`): its
// active peers, link limit, candidate counts and connection attempts. The peers pool is
// the only implementation; virtual slots are in the order below, then the destructor.
//
// Threads: the engine's worker thread that runs the download manager.
#pragma once

#include "libvelmora/global_info/peer_records.hpp"

#include <list>

namespace libvelmora::peer {
class peer_interface;
}

namespace libvelmora::downloader {

// Which candidates a count covers.
enum tmp_peer_type : int {
    tmp_peer_all = 0,
    tmp_peer_normal = 1,
    tmp_peer_media_server = 2,
};

// The active peers in the pool's order.
using act_peer_list = std::list<peer::peer_interface*>;

class strategy_peer {
public:
    virtual act_peer_list& get_act_peers() = 0;
    virtual int max_links() const = 0;
    virtual int get_act_peer_count(bool media_servers_only) const = 0;
    virtual int get_tmp_peer_count(tmp_peer_type type) const = 0;
    virtual int get_post_connect_count() const = 0;
    // -1 while the pool has had no swarm counts yet.
    virtual int get_global_peer_seed_num(int& peer_num, int& seed_num) const = 0;
    // Starts up to count connection attempts of that kind; the number started.
    virtual int post_connect(int count, utility::peer_link_node::peer_type_t type) = 0;
    virtual ~strategy_peer() = default;
};

}  // namespace libvelmora::downloader
