// Relay connect requests: built and queued on the relay client, delivered ones handed
// to the session manager, failure notices to the statistics.
#include "libvelmora/p2p_nat_service/relay_connect.hpp"

#include "libvelmora/logger/log.hpp"
#include "libvelmora/p2p/p2p_service_manager.hpp"
#include "libvelmora/p2p_nat_service/agentd_client.hpp"
#include "libvelmora/p2p_nat_service/nat_sessions.hpp"
#include "libvelmora/p2p_nat_service/nat_traversal_statistics.hpp"

#include <algorithm>
#include <cstring>

namespace libvelmora::p2p {

// Carries connect requests between proxy_message objects and the flat records of the relay client.
// Outgoing, make_connect_request fills a message, proxy_call packs it into a record and
// proxy_connect_user passes that to the relay client. Incoming, delivered_request unpacks a record
// and on_proxy_connect_user gives the result to the session manager. traversal_relay_calls bundles
// the two incoming handlers as callbacks for the relay side.
bool traversal_log_on() { return logger::if_dump(traversal_log_module); }
void traversal_log(boost::format const& line) { logger::dump(traversal_log_module, line); }

// Addresses and ports are copied exactly as sockaddr_in holds them, in network byte order, and
// delivered_request puts them back without a swap. Both peer ids must supply 20 readable bytes,
// because the copies take that many without asking for a size.
std::unique_ptr<kx_proxy_call> proxy_call(proxy_message const& pm, long kind) {
    auto call = std::make_unique<kx_proxy_call>();
    std::memcpy(call->requester_peer_id, pm.local_peer_id().data(), 20);
    call->requester_peer_type = static_cast<std::int8_t>(pm.local_peer_type());
    std::memcpy(call->target_peer_id, pm.remote_peer_id().data(), 20);
    // Fixed for each request; the remote type held by the message is not consulted.
    call->target_peer_type = 3;
    std::string const hash = pm.infohash_id();
    // At most 20 bytes are taken: a 40-character string gives its first 20, and a shorter one
    // leaves the tail of the field as the new record had it.
    std::memcpy(call->infohash, hash.data(), std::min<std::size_t>(hash.size(), 20));
    call->public_ip = pm.nat_addr().public_addr().sin_addr.s_addr;
    call->public_port = pm.nat_addr().public_addr().sin_port;
    call->local_ip = pm.nat_addr().local().sin_addr.s_addr;
    call->local_port = pm.nat_addr().local().sin_port;
    call->nat_type = static_cast<std::int16_t>(pm.nat_addr().type());
    call->version = 1;
    call->kind = static_cast<std::int8_t>(kind);
    call->mode = static_cast<std::int32_t>(pm.mode());
    call->sn = static_cast<std::int32_t>(pm.sn());
    return call;
}

proxy_message make_connect_request(utility::peer_id const& remote, utility::peer_id const& local, nataddr const& own,
                                   std::string const& infohash, int mode) {
    proxy_message pm;
    // No sn is set, so the number the new message already has goes into the record and back to the
    // caller of proxy_connect_user.
    pm.remote_peer_id(remote).nat_addr(own).result(2).local_peer_id(local).mode(mode).infohash_id(infohash);
    return pm;
}

std::int64_t proxy_connect_user(utility::peer_id const& remote, nataddr const& own, std::string const& infohash,
                                int mode, nataddr const& remote_addr) {
    std::string const self = p2p_service_manager::instance()->get_global_peer_id();
    utility::peer_id const local(self.data(), static_cast<unsigned>(self.size()));
    return proxy_connect_user(make_connect_request(remote, local, own, infohash, mode), kx_proxy_call::connect_kind,
                              remote_addr);
}

std::int64_t proxy_connect_user(proxy_message const& pm, long kind, nataddr const& remote_addr) {
    std::unique_ptr<kx_proxy_call> call = proxy_call(pm, kind);
    // The relay client copies the record into its own task; its answer is not used.
    agentd_visitor::instance()->proxy(call.get(), remote_addr.public_addr(), remote_addr.type());
    if (traversal_log_on()) traversal_log(boost::format("ProxyConnectUser, %1%|") % pm_to_str(pm));
    // The sn is returned whatever the relay client answered, so having a number does not prove
    // that the request was queued.
    return pm.sn();
}

proxy_message delivered_request(kx_proxy_call const& call) {
    sockaddr_in pub{};
    pub.sin_family = AF_INET;
    pub.sin_addr.s_addr = call.public_ip;
    pub.sin_port = call.public_port;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = call.local_ip;
    local.sin_port = call.local_port;
    proxy_message pm;
    // The sides are not swapped: the requester stays the local peer and the target the remote one,
    // as proxy_call wrote them. The info-hash comes back as 20 bytes even if a shorter one was
    // packed. A result of 1 becomes 0 and other values pass through, so 2 stays 2.
    pm.remote_peer_id(utility::peer_id(reinterpret_cast<char const*>(call.target_peer_id), 20))
        .local_peer_id(utility::peer_id(reinterpret_cast<char const*>(call.requester_peer_id), 20))
        .nat_addr(nataddr(pub, local, call.nat_type, 0))
        .mode(call.mode)
        .sn(call.sn)
        .infohash_id(std::string(reinterpret_cast<char const*>(call.infohash), 20))
        .local_peer_type(call.requester_peer_type)
        .remote_peer_type(call.target_peer_type)
        .result(call.result == 1 ? 0 : static_cast<std::int64_t>(call.result));
    return pm;
}

void on_proxy_connect_user(kx_proxy_call const& call) {
    proxy_message const pm = delivered_request(call);
    if (traversal_log_on()) traversal_log(boost::format("On_proxy_connect_user, %1%|") % pm_to_str(pm));
    nat_session_manager::instance()->on_req_connecting(pm);
}

int notify_traversal_proxy_fail(int remote_nat_type) {
    return nat_traversal_statistics::instance()->notify_proxy_fail(remote_nat_type);
}

relay_traversal_calls traversal_relay_calls() {
    relay_traversal_calls calls;
    calls.on_proxy_connect_user = [](kx_proxy_call const& call) { on_proxy_connect_user(call); };
    calls.notify_traversal_proxy_fail = [](int remote_nat_type) { return notify_traversal_proxy_fail(remote_nat_type); };
    return calls;
}

}  // namespace libvelmora::p2p
