// What the download scheduler asks of the media-server connector: hand a media-server
// candidate to it (over TCP). The call goes to one replaceable implementation
// (`p2m_service`); until the media-server service installs its own, the default one
// starts nothing and answers -1. Tests install a recording implementation.
//
// Threads: post_connect runs on the caller's thread (the engine's worker thread for the
// scheduler); installing is safe from any thread, a call running at the same time uses
// the old or the new implementation.
#pragma once

#include "libvelmora/global_info/peer_records.hpp"

#include <string>

namespace libvelmora::p2m {

class p2m_service {
public:
    virtual ~p2m_service() = default;
    // 0 when a connector was made and queued, -1 when none could be made; an action of
    // 0 in the order stops the connectors of that info-hash instead.
    virtual int post_connect(utility::link_node_with_ih const& order) = 0;
    // Asks the tuner for the media servers of the info-hash (task type as the task keeps
    // it); the answer comes back through the service's callback. The default drops it.
    virtual void announce(std::string const& info_hash, int task_type) {
        (void)info_hash;
        (void)task_type;
    }
};

int post_connect(utility::link_node_with_ih const& order);
void announce(std::string const& info_hash, int task_type);

// Installs the implementation (null: back to the default one); returns the previous
// one (null when the default was installed). The caller keeps it alive while installed.
p2m_service* set_p2m_service(p2m_service* service);

}  // namespace libvelmora::p2m
