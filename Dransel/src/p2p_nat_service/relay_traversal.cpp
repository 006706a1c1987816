// The seam between the relay client and the NAT traversal code, with its default that
// logs each call and drops it.
#include "libvelmora/p2p_nat_service/relay_traversal.hpp"

#include "libvelmora/p2p_nat_service/agentd_client.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/replaceable.hpp"

namespace libvelmora::p2p {
namespace {

// Holds one replaceable pair of callbacks for connect requests and failure notices.
// set_relay_traversal installs a pair, and get_relay_traversal hands out a copy with the drop
// functions put in place of empty members, so its caller can invoke both without testing them.
void drop_request(kx_proxy_call const& call) {
    if (agentd_log_on())
        agentd_log(boost::format("Connect request dropped, no traversal|peer id=%1%|sn=%2%|") %
                   utility::id2string(std::string(reinterpret_cast<char const*>(call.requester_peer_id), 20)) %
                   call.sn);
}

int drop_fail_notice(int remote_nat_type) {
    if (agentd_log_on())
        agentd_log(boost::format("Proxy failure notice dropped, no traversal|remote_nat_type=%1%|") % remote_nat_type);
    return 0;
}

utility::replaceable<relay_traversal_calls> seam{{"p2p/nat_detector", "p2p::set_relay_traversal"},
                                                 relay_traversal_calls{drop_request, drop_fail_notice}};

}  // namespace

// One callback is enough: a pair with just the failure notice counts as set.
bool seam_is_set(relay_traversal_calls const& calls) {
    return static_cast<bool>(calls.on_proxy_connect_user) || static_cast<bool>(calls.notify_traversal_proxy_fail);
}

relay_traversal_calls get_relay_traversal() {
    relay_traversal_calls calls = seam.get();
    // The gaps are filled in the local copy, so the installed pair keeps its empty members.
    if (!calls.on_proxy_connect_user) calls.on_proxy_connect_user = drop_request;
    if (!calls.notify_traversal_proxy_fail) calls.notify_traversal_proxy_fail = drop_fail_notice;
    return calls;
}

relay_traversal_calls set_relay_traversal(relay_traversal_calls calls) { return seam.install(std::move(calls)); }

}  // namespace libvelmora::p2p
