// Relay connect requests: the free functions that join the NAT traversal sessions to
// the relay client. An outgoing request (`proxy_connect_user`) becomes the relay's
// record (`proxy_call`) and is queued on the relay client, which sends it to the relay
// server as message 308 for the target peer; a request the relay server delivers
// (message 309) comes back through `on_proxy_connect_user` and is queued on the
// session manager; a failure notice the server answers one of this engine's requests
// with reaches the traversal statistics (`notify_traversal_proxy_fail`).
//
// Log module 13, "[nattraversal component]" (setting 146 enable_travel_dump).
//
// Threads: proxy_connect_user runs on the p2p service thread (inside the session
// manager's pass); on_proxy_connect_user and notify_traversal_proxy_fail on the relay
// thread, where they only queue or count under their owner's lock.
#pragma once

#include "libvelmora/global_info/peer_id.hpp"
#include "libvelmora/p2p_nat_detector/nat_records.hpp"
#include "libvelmora/p2p_nat_service/relay_traversal.hpp"

#include <boost/format.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace libvelmora::p2p {

// Log module 13, "[nattraversal component]".
inline constexpr int traversal_log_module = 13;
bool traversal_log_on();
void traversal_log(boost::format const& line);

// The relay's record of a request (a new zeroed record filled field by field):
// requester id and type from the local ones, target id from the remote one with
// target type 3, info-hash, public and local address and port from the record's NAT
// address, its NAT type (low 16 bits), version 1, kind (low 8 bits), mode and sn (low
// 32 bits). The result stays 0.
std::unique_ptr<kx_proxy_call> proxy_call(proxy_message const& pm, long kind);

// A new connect request (fresh sn): remote peer id, own record, result 2, local peer id,
// mode, info-hash (an empty string gives 20 zero bytes).
proxy_message make_connect_request(utility::peer_id const& remote, utility::peer_id const& local, nataddr const& own,
                                   std::string const& infohash, int mode);
// make_connect_request with the engine's own peer id, sent with kind 177; returns its
// sn.
std::int64_t proxy_connect_user(utility::peer_id const& remote, nataddr const& own, std::string const& infohash,
                                int mode, nataddr const& remote_addr);
// Queues a built request on the relay client towards the remote record's public
// address and NAT type, logs it and returns its sn.
std::int64_t proxy_connect_user(proxy_message const& pm, long kind, nataddr const& remote_addr);

// The session manager's record of a delivered relay record: NAT address from its
// public and local address and port and NAT type (location 0); remote id = target,
// local id = requester; mode, sn, info-hash, both peer types; result as delivered,
// except that 1 becomes 0.
proxy_message delivered_request(kx_proxy_call const& call);
// A request the relay server delivered: logged and queued on the session manager.
void on_proxy_connect_user(kx_proxy_call const& call);
// The relay server refused one of this engine's requests to a peer of that type:
// withdraws the attempt from the traversal statistics. 0.
int notify_traversal_proxy_fail(int remote_nat_type);

// The two calls above as the relay client's seam takes them.
relay_traversal_calls traversal_relay_calls();

}  // namespace libvelmora::p2p
