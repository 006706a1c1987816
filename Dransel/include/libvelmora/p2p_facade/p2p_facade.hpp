// What the download scheduler asks of the own peer network's services: hand a
// candidate to a connector, stop announcing an info-hash, and the NAT-mapped public
// port. The calls go to one replaceable implementation (`p2p_service`); until the
// peer-network service manager installs its own, the default one starts nothing:
// post_connect answers -1, the port is 0 and stop does nothing. Tests install a
// recording implementation. The NAT public address itself comes from
// libvelmora/p2p_nat_facts.
//
// Threads: the functions run on the caller's thread (the engine's worker thread for
// the scheduler) and call the installed implementation there; installing is safe from
// any thread, a call running at the same time uses the old or the new implementation.
#pragma once

#include "libvelmora/global_info/peer_records.hpp"

#include <cstdint>
#include <string>

namespace libvelmora::p2p {

class p2p_service {
public:
    virtual ~p2p_service() = default;
    // 0 when a connector was made and queued, -1 when none could be made. An action of
    // 0 in the order stops the connectors of that info-hash instead.
    virtual int post_connect(utility::link_node_with_ih const& order) = 0;
    // Stops announcing the info-hash (20 raw bytes) to the own network's task tracker.
    virtual void stop(std::string const& info_hash) = 0;
    // The NAT-mapped public port, network byte order; 0 while none is known.
    virtual std::uint16_t get_nat_public_port() = 0;
    // The task tracker calls of the download scheduler; the answers come back through
    // the service's callback. The defaults drop them.
    // Announces the info-hash to the own network's task tracker.
    virtual void announce(std::string const& info_hash) { (void)info_hash; }
    // Asks the task tracker for the swarm's peer and seed counts.
    virtual void scrape(std::string const& info_hash) { (void)info_hash; }
    // Reports this client's progress (per mille) of the info-hash.
    virtual void report(std::string const& info_hash, std::uint32_t progress) {
        (void)info_hash;
        (void)progress;
    }
    // The task tracker stops listing this client for the info-hash.
    virtual void remove(std::string const& info_hash) { (void)info_hash; }
};

int post_connect(utility::link_node_with_ih const& order);
void stop(std::string const& info_hash);
std::uint16_t get_nat_public_port();
void announce(std::string const& info_hash);
void scrape(std::string const& info_hash);
void report(std::string const& info_hash, std::uint32_t progress);
void remove(std::string const& info_hash);

// Installs the implementation (null: back to the default one); returns the previous
// one (null when the default was installed). The caller keeps the object alive while
// it is installed.
p2p_service* set_p2p_service(p2p_service* service);

}  // namespace libvelmora::p2p
