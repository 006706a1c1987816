// The NAT detector, relay visitor and traversal-session hooks with their defaults
// (nothing started, NAT unknown, every traversal refused).
#include "libvelmora/p2p_nat_detector/nat_hooks.hpp"

#include "libvelmora/utility/replaceable.hpp"

namespace libvelmora::p2p {
namespace {

// The base classes themselves serve as defaults here, so their own method bodies are the idle
// behaviour. A pure virtual method added to either would stop these two lines from compiling.
nat_interface absent_detector;
i_agentd_visitor absent_visitor;
// No traversal ever runs: it never has work for a pass.
class absent_nat_sessions final : public nat_sessions {
public:
    // The latest time the clock can express: the earlier of this and another due time is the other
    // one. Adding a duration to it would overflow.
    platform::Clock::steady_time next_due() override { return platform::Clock::steady_time::max(); }
};
absent_nat_sessions absent_sessions;

utility::replaceable<nat_interface*> detector{{"p2p/nat_detector", "p2p::set_nat_detector"}, &absent_detector};
utility::replaceable<i_agentd_visitor*> visitor{{"p2p/nat_detector", "p2p::set_agentd_visitor"}, &absent_visitor};
utility::replaceable<nat_sessions*> sessions{{"p2p/nat_detector", "p2p::set_nat_sessions"}, &absent_sessions};
// Unlike the three hooks above, this one holds a plain function pointer with a null default, so it
// has to be tested before the call.
utility::replaceable<udp_mapping_request> mapping_request{{"upnp", "p2p::set_udp_mapping_request"}, nullptr};

}  // namespace

nat_interface* get_nat_detector() { return detector.get(); }
i_agentd_visitor* get_agentd_visitor() { return visitor.get(); }
nat_sessions* get_nat_sessions() { return sessions.get(); }

bool interface_for_nat_sessions_connect(utility::peer_id const& remote, std::string const& extra,
                                        nat_session_sink* sink) {
    // An installed nat_sessions is not reached with a null sink or an invalid id through this
    // function; the caller just gets false.
    if (sink == nullptr || !remote.is_valid()) return false;
    return sessions->connect(remote, extra, sink);
}

// No check of remote here, unlike in connect, so an implementation also receives invalid ids and
// ids it has no session for.
void interface_for_nat_sessions_close(utility::peer_id const& remote) { sessions->close(remote); }

void request_udp_mapping(std::string const& public_ip, int external_port, int local_port) {
    // The hook is read once into a local, so the pointer tested is the pointer called even if
    // another is installed in between. With none installed the request is dropped.
    if (udp_mapping_request const request = mapping_request.get()) request(public_ip, external_port, local_port);
}

udp_mapping_request set_udp_mapping_request(udp_mapping_request r) { return mapping_request.install(r); }

nat_interface* set_nat_detector(nat_interface* d) { return detector.install(d); }
i_agentd_visitor* set_agentd_visitor(i_agentd_visitor* v) { return visitor.install(v); }
nat_sessions* set_nat_sessions(nat_sessions* s) { return sessions.install(s); }

}  // namespace libvelmora::p2p
