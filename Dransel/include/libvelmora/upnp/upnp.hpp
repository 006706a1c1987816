// UPnP port mapping as the rest of the engine calls it, through one replaceable
// implementation, a seam (utility/replaceable.hpp) of the UPnP subsystem:
// - `start_upnp`: start step "upnp::start_upnp" (only when setting 209 `enable_upnp`
//   is 1, before network I/O): the UPnP thread and the gateway search;
// - `map_listen_ports`: the start step right after "net_io::start_service" (same
//   condition): asks the gateways for the BitTorrent TCP and UDP listen ports that
//   network I/O bound;
// - `stop_upnp`: stop step "upnp::stop_upnp", before the thread pool stops: deletes
//   the confirmed mappings on the gateways (at most 3 s), ends and joins the thread;
// - `add_udp_mapping`: the NAT detector's request for its own UDP port, handed over to
//   the UPnP thread (dropped when UPnP is not running).
// `install_upnp` (the engine's install table) puts the UPnP manager (upnp_mgmt.hpp)
// behind the seam, and `add_udp_mapping` behind the NAT detector's seam
// `p2p::set_udp_mapping_request` (nat_hooks.hpp); the defaults do nothing.
//
// Threads: start_upnp, map_listen_ports and stop_upnp on the thread that starts and
// stops the engine; add_udp_mapping from any thread; set_upnp_service and
// install_upnp from any thread (before the engine starts).
#pragma once

#include <string>

namespace libvelmora::upnp {

class upnp_service {
public:
    virtual ~upnp_service() = default;
    // Starts port mapping (discovery, then the mappings); the result is ignored.
    virtual void start_upnp() = 0;
    // Asks for the BitTorrent listen ports (TCP, then UDP) as network I/O bound them.
    virtual void map_listen_ports() = 0;
    // Ends what start_upnp started and joins its threads; nothing when not started.
    virtual void stop_upnp() = 0;
    // One more UDP mapping: external_port on the gateway to local_port here.
    virtual void add_udp_mapping(std::string const& public_ip, int external_port, int local_port) = 0;
};

void start_upnp();
void map_listen_ports();
void stop_upnp();
void add_udp_mapping(std::string const& public_ip, int external_port, int local_port);

// Installs the implementation (null puts the default back) and returns the previous one.
upnp_service* set_upnp_service(upnp_service* service);
// Installs the UPnP manager.
void install_upnp();

}  // namespace libvelmora::upnp
