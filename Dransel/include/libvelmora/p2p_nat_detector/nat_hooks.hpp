// What the peer-network service uses of the NAT detector, the relay ("agentd")
// visitor and the NAT traversal sessions: the sink a traversal reports to
// (`nat_session_sink`), and three replaceable objects, one per service (the address
// record `nataddr` is in nat_records.hpp). The engine's install
// (p2p::install_nat_service) puts the NAT detector, the relay client and the traversal
// sessions there. The defaults
// start and stop nothing, answer "unknown" (NAT type 0, address 0, port 0) and refuse
// every traversal, so a traversal ends in one failure. Tests install recording ones.
//
// Threads: the service manager calls the detector and relay hooks on its start and
// stop thread and `set_net_status` on its service thread; the sessions hook's `do_run`
// runs on the service thread, `connect`/`close` on the service thread (connectors) and
// from a connector's destructor (service thread or the scheduler's thread when a task
// cancels its attempts). Installing is safe from any thread; the installed object
// must outlive every call that reached it.
#pragma once

#include "base/Clock.hpp"

#include "libvelmora/global_info/peer_id.hpp"
#include "libvelmora/p2p_nat_detector/nat_records.hpp"

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace libvelmora::p2p {

// Told of the outcome of one traversal. Slots: destructor, remote_addr, on_fail,
// on_avail. The int arguments carry the traversal's own detail; callers here ignore it.
class nat_session_sink {
public:
    virtual ~nat_session_sink() = default;
    // The remote peer's address record, used to build the relay request.
    virtual nataddr remote_addr() = 0;
    virtual void on_fail(int reason) = 0;
    // The address at which the remote peer is reachable now.
    virtual void on_avail(sockaddr_in const& addr, int reason) = 0;
};

// What the rest of the engine may ask of the NAT detector, plus its thread's start and
// stop.
class nat_interface {
public:
    virtual ~nat_interface() = default;
    virtual void start_thread() {}
    virtual void stop_thread() {}
    virtual nataddr nat_addr() { return {}; }
    // Network byte order.
    virtual std::uint32_t get_nat_public_addr() { return 0; }
    virtual int get_nat_type() { return 0; }
    // Network byte order.
    virtual std::uint16_t get_nat_public_port() { return 0; }
    virtual void set_net_status(int net_type) { (void)net_type; }
    virtual void add_external_ip(std::uint32_t addr) { (void)addr; }
    // Something its passes look at has changed (the peer tracker front has come).
    virtual void wake() {}
};

// The relay client (the engine's install puts the relay client's front there).
class i_agentd_visitor {
public:
    virtual ~i_agentd_visitor() = default;
    virtual void start_visitor() {}
    virtual void stop_visitor() {}
    // Deletes the visitor singleton (the next use makes a new one).
    virtual void finalize() {}
};

// The NAT traversal sessions.
class nat_sessions {
public:
    virtual ~nat_sessions() = default;
    // One pass over the sessions, telling each sink of success or failure.
    virtual void do_run() {}
    // When the next pass has something to do, on the process clock: the smallest time
    // point while it has work now (the default), a report's deadline, or the largest
    // time point when only a new message or request would give it work (which then
    // rings the p2p service's doorbell).
    virtual platform::Clock::steady_time next_due() { return platform::Clock::steady_time::min(); }
    // Starts a traversal to the peer and records the sink; true when started. The
    // default refuses.
    virtual bool connect(utility::peer_id const& remote, std::string const& extra, nat_session_sink* sink) {
        (void)remote;
        (void)extra;
        (void)sink;
        return false;
    }
    // Ends the traversal to the peer and forgets its sink.
    virtual void close(utility::peer_id const& remote) { (void)remote; }
};

// The installed objects, or the defaults described above.
nat_interface* get_nat_detector();
i_agentd_visitor* get_agentd_visitor();
nat_sessions* get_nat_sessions();

// The traversal entry points the connectors call (on get_nat_sessions()); connect is
// false for a null sink or a peer id that is not valid.
bool interface_for_nat_sessions_connect(utility::peer_id const& remote, std::string const& extra,
                                        nat_session_sink* sink);
void interface_for_nat_sessions_close(utility::peer_id const& remote);

// The UPnP client's request for one more UDP mapping (the public address as dotted
// text, the external port and the local port in host byte order), as the NAT detector
// makes it once it knows its public port. A seam of the UPnP subsystem: the UPnP
// install sets it to upnp::add_udp_mapping (the UPnP library sits above this one and
// cannot be linked from here); the default maps nothing. Any thread.
using udp_mapping_request = void (*)(std::string const& public_ip, int external_port, int local_port);
void request_udp_mapping(std::string const& public_ip, int external_port, int local_port);
// Installs the request (null: the default) and returns the previous one.
udp_mapping_request set_udp_mapping_request(udp_mapping_request request);

// Install (null: the default); each returns the previous installed object or null.
nat_interface* set_nat_detector(nat_interface* detector);
i_agentd_visitor* set_agentd_visitor(i_agentd_visitor* visitor);
nat_sessions* set_nat_sessions(nat_sessions* sessions);

}  // namespace libvelmora::p2p
