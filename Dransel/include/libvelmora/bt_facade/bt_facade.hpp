// What the download scheduler asks of the BitTorrent service: add a DHT node, stop
// announcing an info-hash to the trackers and the DHT. The calls go to one replaceable
// implementation (`bt_service`); until the BitTorrent service installs its own, the
// default one does nothing. Tests install a recording implementation.
//
// Threads: the functions run on the caller's thread (the engine's worker thread for the
// scheduler); installing is safe from any thread, a call running at the same time uses
// the old or the new implementation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace libvelmora::utility {
struct announce_entry;
}

namespace libvelmora::bt {

// A DHT node address as the scheduler and the BitTorrent peer hand it in.
struct ipport {
    std::uint32_t ip = 0;    // IPv4 address, host byte order
    std::uint16_t port = 0;  // UDP port, host byte order
};

class bt_service {
public:
    virtual ~bt_service() = default;
    // A DHT node endpoint: IPv4 address and port as the caller holds them.
    virtual void add_node(std::uint32_t address, std::uint16_t port) = 0;
    // Stops announcing the info-hash (20 raw bytes) to the BitTorrent trackers and the DHT.
    virtual void stop(std::string const& info_hash) = 0;
    // Announces the info-hash to its trackers (the task's list) and the DHT; the answers
    // come back through the service's callback. The default drops it.
    virtual void announce(std::string const& info_hash, std::vector<utility::announce_entry> const& trackers) {
        (void)info_hash;
        (void)trackers;
    }
};

void add_node(std::uint32_t address, std::uint16_t port);
void add_node(ipport const& node);
void stop(std::string const& info_hash);
void announce(std::string const& info_hash, std::vector<utility::announce_entry> const& trackers);

// Installs the implementation (null: back to the default one); returns the previous
// one (null when the default was installed). The caller keeps it alive while installed.
bt_service* set_bt_service(bt_service* service);

}  // namespace libvelmora::bt
