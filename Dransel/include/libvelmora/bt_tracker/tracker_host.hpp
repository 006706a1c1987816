// The tracker client's one way out to the BitTorrent service host: sending a UDP
// tracker datagram on the host's shared socket, asking the download scheduler for a
// task's byte counts, and handing the peers of a reply back to the scheduler.
//
// A seam (utility/replaceable.hpp) of the BitTorrent service: the service host
// (bt_service_manager) installs itself with set_tracker_host when it is made; until one
// is installed (or after it is removed) the calls answer as the host does without a
// scheduler: send gives -1, get_task_stats leaves the values as they were,
// announce_return does nothing. Tests install a double of their own.
//
// Threads: set_tracker_host from any thread; the tracker code calls the installed
// host on the BitTorrent service's io_context thread. The host is held by a shared
// reference for the duration of each call, so replacing it mid-call is safe.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace libvelmora::bt {

class tracker_host {
public:
    virtual ~tracker_host() = default;

    // Queues one datagram to an IPv4 address and port (both in network byte order in
    // `to`); the network layer's result, -1 when it could not be queued.
    virtual int send(char const* data, int len, sockaddr_in const& to, int flags) = 0;

    // The task's byte counts by raw 20-byte info-hash; an unknown task leaves the
    // three values as they were.
    virtual void get_task_stats(std::string const& info_hash, std::int64_t& downloaded,
                                std::int64_t& uploaded, std::int64_t& left) = 0;

    // Peers found for a raw info-hash; `from_tracker` marks tracker peers (source 4),
    // otherwise DHT peers (source 2). IPv4 endpoints only.
    virtual void announce_return(std::string const& info_hash,
                                 std::vector<boost::asio::ip::tcp::endpoint> const& peers,
                                 bool from_tracker) = 0;
};

// Installs the host (null removes it).
void set_tracker_host(std::shared_ptr<tracker_host> host);

// The installed host, or a stand-in answering as a host without a scheduler.
std::shared_ptr<tracker_host> get_tracker_host();

}  // namespace libvelmora::bt
