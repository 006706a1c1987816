// `announce_return_info`: the peers one source (own trackers, tuner, DHT, BitTorrent
// trackers) returned for one info-hash, as the peer services hand it to the download
// manager's announce_callback. The manager keeps a copy; the caller keeps its record.
//
// Kept beside the peer records it holds; users link dransel_global_info.
//
// A plain value: no locks; one thread owns a copy at a time.
#pragma once

#include "libvelmora/global_info/peer_records.hpp"

#include <list>
#include <string>

namespace libvelmora {

struct announce_return_info {
    std::string ih;        // the 20-byte info-hash
    int peer_num = 0;      // peers the source reports for the task
    int seed_num_ = 0;     // seeds the source reports
    // Which source answered: 0 own trackers, 1 tuner, 2 DHT, 3 peer exchange, 4 BitTorrent trackers.
    utility::peer_link_node::peer_source origin_ = utility::peer_link_node::source_zel_tracker;
    std::list<utility::peer_info> peer_list;  // in the order the source gave them
};

}  // namespace libvelmora
