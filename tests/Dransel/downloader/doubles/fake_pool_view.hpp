// The peers pool as the strategies see it (`strategy_peer`) over peers the test owns
// (fake peers or any other peer_interface). Counts are plain fields: ordinary
// candidates and media-server candidates apart; post_connect starts what the candidates
// of that kind allow and records every call. Header-only; replaced by the real peers
// pool later.
//
// Threads: the test's thread only.
#pragma once

#include "libvelmora/downloader_scheduler/strategy_peer.hpp"
#include "libvelmora/peer/peer_interface.hpp"

#include <algorithm>
#include <vector>

namespace libvelmora::downloader::testing {

// The active peers of a list, or only its media servers.
inline int count_act_peers(act_peer_list const& peers, bool media_servers_only) {
    if (!media_servers_only) return static_cast<int>(peers.size());
    return static_cast<int>(
        std::count_if(peers.begin(), peers.end(), [](peer::peer_interface* p) { return p->is_media_server(); }));
}

class fake_pool_view : public strategy_peer {
public:
    void add(peer::peer_interface* p) { peers.push_back(p); }
    void remove(peer::peer_interface* p) { peers.remove(p); }

    act_peer_list& get_act_peers() override { return peers; }
    int max_links() const override { return links; }
    int get_act_peer_count(bool media_servers_only) const override {
        return count_act_peers(peers, media_servers_only);
    }
    int get_tmp_peer_count(tmp_peer_type type) const override {
        if (type == tmp_peer_normal) return candidates;
        if (type == tmp_peer_media_server) return ms_candidates;
        return candidates + ms_candidates;
    }
    int get_post_connect_count() const override { return post_connects; }
    int get_global_peer_seed_num(int& peer_num, int& seed_num) const override {
        peer_num = swarm_peers;
        seed_num = swarm_seeds;
        return swarm_known ? 0 : -1;
    }
    int post_connect(int count, utility::peer_link_node::peer_type_t type) override {
        bool const ms = type == utility::peer_link_node::type_media_server;
        int& left = ms ? ms_candidates : candidates;
        int const started = std::max(0, std::min(count, left));
        if (consume_candidates) left -= started;
        post_connects += started;
        post_connect_calls.push_back({count, type, started});
        return started;
    }

    struct post_connect_call {
        int count;
        utility::peer_link_node::peer_type_t type;
        int started;
        bool operator==(post_connect_call const& o) const {
            return count == o.count && type == o.type && started == o.started;
        }
    };
    std::vector<post_connect_call> post_connect_calls;
    int ms_candidates = 0;
    bool consume_candidates = false;  // started candidates leave the candidate counts

    act_peer_list peers;
    int links = 100;
    int candidates = 0;
    int post_connects = 0;
    int swarm_peers = 0;
    int swarm_seeds = 0;
    bool swarm_known = false;
};

}  // namespace libvelmora::downloader::testing
