// What the relay client hands to the NAT traversal code: each connect request the relay
// server delivers from another peer (`on_proxy_connect_user`) and each failure notice
// the server answers one of this peer's requests with (`notify_traversal_proxy_fail`,
// with the remote peer's NAT type). A seam (utility/replaceable.hpp): the traversal
// code installs its two functions; the default logs the call under the relay's log
// module and drops it.
//
// Threads: both functions are called on the relay thread; installing is safe from any
// thread.
#pragma once

#include "libvelmora/p2p_nat_detector/nat_records.hpp"

#include <functional>

namespace libvelmora::p2p {

struct relay_traversal_calls {
    // The request is valid for the call only: copy what is kept.
    std::function<void(kx_proxy_call const& call)> on_proxy_connect_user;
    // Its result is the relay context's notify_proxy_fail result.
    std::function<int(int remote_nat_type)> notify_traversal_proxy_fail;
};

// Installed when either function is set.
bool seam_is_set(relay_traversal_calls const& calls);

// The installed calls (a function left empty there is the default's), or the default.
relay_traversal_calls get_relay_traversal();
// Installs `calls` (none set: the default) and returns what was installed before.
relay_traversal_calls set_relay_traversal(relay_traversal_calls calls);

}  // namespace libvelmora::p2p
