// The peers pool as the strategies see it (`strategy_peer`) over peers the test owns
// (fake peers or any other peer_interface). Counts are plain fields. Header-only;
// replaced by the real peers pool later.
//
// Threads: the test's thread only.
#pragma once

#include "libvelmora/downloader/scheduler/strategy_peer.hpp"
#include "libvelmora/peer/peer_interface.hpp"

#include <algorithm>

namespace libvelmora::downloader::testing {

class fake_pool_view : public strategy_peer {
public:
    void add(peer::peer_interface* p) { peers.push_back(p); }
    void remove(peer::peer_interface* p) { peers.remove(p); }

    act_peer_list& get_act_peers() override { return peers; }
    int max_links() const override { return links; }
    int get_act_peer_count(bool media_servers_only) const override {
        if (!media_servers_only) return static_cast<int>(peers.size());
        return static_cast<int>(std::count_if(peers.begin(), peers.end(),
                                              [](peer::peer_interface* p) { return p->is_media_server(); }));
    }
    int get_tmp_peer_count(tmp_peer_type) const override { return candidates; }
    int get_post_connect_count() const override { return post_connects; }
    int get_global_peer_seed_num(int& peer_num, int& seed_num) const override {
        peer_num = swarm_peers;
        seed_num = swarm_seeds;
        return swarm_known ? 0 : -1;
    }
    int post_connect(int count, utility::peer_link_node::peer_type_t) override {
        int const started = std::min(count, candidates);
        post_connects += started;
        return started;
    }

    act_peer_list peers;
    int links = 100;
    int candidates = 0;
    int post_connects = 0;
    int swarm_peers = 0;
    int swarm_seeds = 0;
    bool swarm_known = false;
};

}  // namespace libvelmora::downloader::testing
