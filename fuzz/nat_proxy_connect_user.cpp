// Fuzz target of a connect request the relay server delivers: any 93-byte body read as
// the relay client reads it (decode_cmd), handed on as on_proxy_connect_user does
// (delivered_request, the session manager's queue) and handled in one pass, also
// against a session that already runs for the requester. The body's target id is
// taken as this engine's own when byte 0 of the input is odd (so requests reach the
// session table). Nothing may crash; the table never grows by more than one.
//
// Input: byte 0 the flag, then the body (zero-filled to 93 bytes).
// links: dransel_p2p_nat_service
#include "libvelmora/p2p_nat_service/agentd_protocol.hpp"
#include "libvelmora/p2p_nat_service/nat_sessions.hpp"
#include "libvelmora/p2p_nat_service/nat_traversal_statistics.hpp"
#include "libvelmora/p2p_nat_service/relay_connect.hpp"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace p2p = libvelmora::p2p;
namespace utility = libvelmora::utility;

namespace {

utility::peer_id own_id() { return utility::peer_id("-KXC\0own-peer-id-0001", 20); }

class fuzz_manager : public p2p::nat_session_manager {
public:
    using p2p::nat_session_manager::nat_session_manager;
    ~fuzz_manager() override { terminate(); }
    utility::peer_id own_peer_id() override { return own_id(); }
    p2p::nataddr own_nataddr() override {
        sockaddr_in pub{};
        pub.sin_family = AF_INET;
        pub.sin_addr.s_addr = inet_addr("203.0.113.1");
        pub.sin_port = htons(40000);
        return p2p::nataddr(pub, pub, 1);
    }
    int send(char const*, sockaddr_in const&, int, int) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    std::string body(p2p::agentd_call_body_len, '\0');
    std::memcpy(body.data(), data + 1, std::min<std::size_t>(size - 1, body.size()));
    p2p::kx_proxy_call call;
    if (p2p::agentd_protocol_adapter::decode_cmd(body.data(), &call) != 0) std::abort();
    if (data[0] % 2 != 0) std::memcpy(call.target_peer_id, own_id().data(), 20);
    p2p::proxy_message const pm = p2p::delivered_request(call);
    if (call.result == 1 ? pm.result() != 0 : pm.result() != static_cast<std::int64_t>(call.result)) std::abort();

    static p2p::nat_traversal_statistics statistics;
    fuzz_manager m(&statistics);
    m.on_req_connecting(pm);
    m.do_run();
    if (m.session_count() > 1) std::abort();
    // The same body again, and once more with another sn, against what the first made.
    m.on_req_connecting(pm);
    p2p::proxy_message other = pm;
    other.sn(pm.sn() + 1);
    m.on_req_connecting(other);
    m.do_run();
    if (m.session_count() > 1) std::abort();
    return 0;
}
