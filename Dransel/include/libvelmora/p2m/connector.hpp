// The media-server (p2m) connectors: each posted media server becomes one connector
// on a TCP transmit with media-server framing; every attempt ends in exactly one
// `connectio_handle_msg` handed to the p2m service's connection hook (type 1 with the
// open connection, type 0 with none). No traversal: status 0 created, 1 connecting,
// 2 linked (success record queued), 3 timed out, 4 failed. Time-outs run on
// utility::run_time (120 s).
//
// Threads: `post_connect` (and `stop_task`) on the scheduler's thread, `do_run` on the
// p2m service thread (tests drive it by hand); both under the manager's recursive
// mutex, held while records go to the service hook. Singleton made under a lock.
#pragma once

#include "libvelmora/global_info/peer_records.hpp"
#include "libvelmora/net_io/connectio_handle_msg.hpp"
#include "libvelmora/p2p/connector.hpp"
#include "libvelmora/p2p/connector_support.hpp"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace libvelmora::p2m {

// The p2p direct link on a media-server transmit, without traversal or updater: a
// failed attempt stays failed (status 4), and the link goes to the p2m manager.
class connector : public p2p::connector_imp {
public:
    connector(utility::peer_link_node const& node, std::string const& info_hash,
              boost::shared_ptr<net_io::net_io_connection_handler> transmit);

    int on_avail() override;
    int on_fail() override;
};

// Cancel by info-hash (stop_task), the success queue (on_avail) and the pending count
// come from the registry shared with the p2p connectors.
class connector_manager : public p2p::connector_registry<connector>,
                          public p2p::managed_singleton<connector_manager> {
public:
    ~connector_manager() override;

    // Flag 0: stop_task. Otherwise a connector for a node with a valid peer id (0),
    // or none (-1).
    int post_connect(utility::link_node_with_ih const& order);
    // One step of every pending connector, then the success records; 0.
    int do_run();
    connector* create(utility::link_node_with_ih const& order);
    // Wakes the service thread (its doorbell).
    void on_work() override;

private:
    friend class p2p::managed_singleton<connector_manager>;
    connector_manager() = default;
};

}  // namespace libvelmora::p2m
