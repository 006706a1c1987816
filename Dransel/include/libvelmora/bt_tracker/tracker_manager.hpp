// The tracker manager: every tracker activity of the BitTorrent service. It keeps one
// announce-only torrent per info-hash, the open HTTP tracker connections in creation
// order, the open UDP tracker connections by transaction id, and one caching resolver
// that all of them use.
//
// Requests are queued by URL scheme (case-sensitive): "http" makes an HTTP tracker
// connection, "udp" a UDP tracker connection (filed in the UDP map under its
// transaction id, re-filed through update_transaction_id); any other scheme is
// refused with unsupported_url_protocol after the current handler returns. After
// abort_all_requests only "stopped" announces are accepted; others are dropped
// silently.
//
// Threads: built on the BitTorrent service's io_context and used only on its thread
// (the host posts announce, stop, incoming_packet and abort_all_requests there). Timer
// handlers, posted failure reports and HTTP completions run there too; no locks.
#pragma once

#include "libvelmora/bt_tracker/array_view.hpp"
#include "libvelmora/bt_tracker/tracker_types.hpp"
#include "libvelmora/utility/resolver.hpp"
#include "libvelmora/utility/sha1_hash.hpp"
#include "libvelmora/utility_torrent/announce_entry.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace libvelmora::bt {

class torrent;
class tracker_connection;
class http_tracker_connection;
class udp_connection_base;

// Hashes an info-hash by its first 8 bytes (utility::hash_value).
struct sha1_hash_hasher {
    std::size_t operator()(utility::sha1_hash const& h) const noexcept { return utility::hash_value(h); }
};

class tracker_manager {
public:
    explicit tracker_manager(boost::asio::io_context& ios);
    // abort_all_requests(true), then releases the resolver, the torrents and the
    // connections.
    ~tracker_manager();
    tracker_manager(tracker_manager const&) = delete;
    tracker_manager& operator=(tracker_manager const&) = delete;

    // Starts one request (see the scheme rules above). `req.num_want` must not be
    // negative; a "stopped" request asks for 0 peers.
    void queue_request(tracker_request req, std::weak_ptr<request_callback> c);
    // Forgets a connection (HTTP list first, then the UDP map); unknown ones are ignored.
    void remove_request(tracker_connection const* c);
    // Files a new UDP connection under its transaction id, replacing an entry already
    // there.
    void add_udp_connection(std::shared_ptr<udp_connection_base> c);
    // Re-files a UDP connection: drops the entry under its current id and stores it
    // under the low 32 bits of `tid`.
    void update_transaction_id(std::shared_ptr<udp_connection_base> c, std::uint64_t tid);

    // One datagram from the shared UDP socket that the DHT did not take; true when a
    // UDP tracker connection consumed it. Datagram head (big-endian):
    //   bytes 0-3 action (0 connect, 1 announce, 2 scrape, 3 error; above 3: not ours)
    //   bytes 4-7 transaction id
    bool incoming_packet(boost::asio::ip::udp::endpoint const& ep, array_view<char const> buf);
    // An ICMP error for an endpoint: ignored (the connection runs into its deadline).
    void incoming_error(boost::asio::ip::udp::endpoint const& ep) {}
    // Sends one UDP tracker datagram through the host; -1 when the host could not
    // queue it or the endpoint is not IPv4 (the shared socket carries IPv4 only).
    int send(boost::asio::ip::udp::endpoint const& ep, array_view<char const> buf,
             boost::system::error_code& ec, int flags = 0);

    utility::resolver_interface& host_resolver() { return m_host_resolver; }

    // Shuts all tracker activity down: later requests other than "stopped" are
    // dropped, pending abortable lookups end, every torrent is aborted (queuing its
    // "stopped" announces) and every open connection is closed.
    void abort_all_requests(bool all = false);
    // Takes requests again after abort_all_requests (the service started anew): the
    // aborted torrents are forgotten, so the next announce of an info-hash starts it
    // afresh. Connections still closing finish as they are.
    void resume();

    // Starts announcing an info-hash, or adds trackers to a known one.
    void announce(utility::sha1_hash const& info_hash, std::vector<utility::announce_entry> const& trackers);
    // Stops announcing an info-hash (its torrent sends "stopped" and is dropped).
    void stop(utility::sha1_hash const& info_hash);

    // No connection open.
    bool empty() const { return m_http_conns.empty() && m_udp_conns.empty(); }
    int num_requests() const { return int(m_http_conns.size() + m_udp_conns.size()); }
    // The torrent announcing an info-hash, or null.
    std::shared_ptr<torrent> find_torrent(utility::sha1_hash const& info_hash) const;

    boost::asio::io_context& get_io_service() { return m_ios; }
    bool is_aborted() const { return m_abort; }

private:
    std::unordered_map<std::uint32_t, std::shared_ptr<udp_connection_base>> m_udp_conns;
    std::vector<std::shared_ptr<http_tracker_connection>> m_http_conns;
    std::unordered_map<utility::sha1_hash, std::shared_ptr<torrent>, sha1_hash_hasher> m_torrents;
    utility::resolver m_host_resolver;
    boost::asio::io_context& m_ios;
    bool m_abort = false;
};

}  // namespace libvelmora::bt
