// What the BitTorrent service host asks of its DHT host (`dht_host`), and the one
// replaceable factory that makes it. This build has no DHT: the default factory makes
// none ("absent"), so the service host takes its no-DHT branches (every datagram to the
// trackers, announces to the trackers only, node addresses logged and dropped). The DHT
// installs its own factory when it is built; tests install a recording one.
//
// Threads: the factory and the new host's `init` run on the thread that starts the
// service host, before its io_context thread runs; every other call of a DHT host runs
// on that io_context thread (the service host posts them there). The host sends through
// the `dht_sender` it was made with, on the same thread. Installing a factory is safe
// from any thread; the installed factory must outlive every service start that uses it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace libvelmora::utility {
class sha1_hash;
}

namespace libvelmora::bt {

// Sends one datagram on the BitTorrent UDP port: data, length, destination (address
// and port in network byte order), mode (ignored). The network layer's result: 0
// queued, -1 refused (dropped, not retried).
using dht_sender = std::function<int(char const* data, int len, sockaddr_in const& to, int mode)>;

// Peers a DHT announce found, in the order they came.
using dht_announce_callback = std::function<void(std::vector<boost::asio::ip::tcp::endpoint> const& peers)>;

class dht_host {
public:
    virtual ~dht_host() = default;
    // Starts the router look-ups and queues the load of the saved state.
    virtual void init() = 0;
    // Stops the timers and look-ups; nothing is saved here.
    virtual void stop() = 0;
    // Looks up peers of an info-hash and announces the BitTorrent TCP listen port.
    virtual void announce(utility::sha1_hash const& info_hash, int listen_port, int flags,
                          dht_announce_callback callback) = 0;
    // A node address (from a task's node list or a peer's DHT port message).
    virtual void add_node(boost::asio::ip::udp::endpoint const& node) = 0;
    // The public IPv4 address (host byte order) the node id should follow.
    virtual void update_node_id(std::uint32_t public_address) = 0;
    // The UDP port the host's datagrams arrive on, before `init`: a node named at an
    // address of this machine with this port is the host itself and is never asked.
    // A host that sends no queries has nothing to do with it.
    virtual void set_own_port(unsigned short) {}
    // One datagram of the BitTorrent UDP port: true when the DHT took it (a bencoded
    // dictionary, or one from a filtered sender); false hands it on to the trackers.
    virtual bool incoming_packet(boost::asio::ip::udp::endpoint const& from, char const* data, int len) = 0;
    // The network layer reported the endpoint unreachable.
    virtual void incoming_error(boost::asio::ip::udp::endpoint const& endpoint) = 0;
};

class dht_host_factory {
public:
    virtual ~dht_host_factory() = default;
    // A new DHT host on the service host's io_context, sending through `send`; null
    // when there is no DHT.
    virtual std::shared_ptr<dht_host> make(boost::asio::io_context& ios, dht_sender send) = 0;
};

// The installed factory's host, or null (no DHT) while none is installed.
std::shared_ptr<dht_host> make_dht_host(boost::asio::io_context& ios, dht_sender send);

// Installs the factory (null: back to "no DHT"); returns the previous one.
dht_host_factory* set_dht_host_factory(dht_host_factory* factory);

}  // namespace libvelmora::bt
