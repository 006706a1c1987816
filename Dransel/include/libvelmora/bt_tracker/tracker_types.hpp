// What all tracker code shares: the request record (one announce or scrape), the
// parsed reply with its peer records, and the interface through which a tracker
// connection reports back to whoever asked (the announce-only torrent).
//
// Plain records; the callback interface is called on the BitTorrent service's
// io_context thread only.
#pragma once

#include "libvelmora/global_info/peer_id.hpp"
#include "libvelmora/utility/sha1_hash.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace libvelmora::bt {

// One announce or scrape. Every connection keeps its own copy.
struct tracker_request {
    enum event_t : std::uint8_t { none = 0, completed = 1, started = 2, stopped = 3, paused = 4 };
    // Used as a bit set: bit 0 means scrape.
    enum kind_t : std::uint8_t { announce_request = 0, scrape_request = 1 };

    // The tracker's announce URL; its scheme selects HTTP or UDP.
    std::string tracker_url;
    // The "tracker id" the tracker returned earlier; HTTP announces send it back.
    std::string tracker_id;
    std::int64_t downloaded = -1;  // -1: no value
    std::int64_t uploaded = -1;    // -1: no value
    std::int64_t left = -1;        // -1: no value
    std::int64_t corrupt = 0;
    std::int64_t redundant = 0;
    // The client's listen port announced to the tracker.
    std::uint16_t port = 0;
    std::uint8_t event = none;
    std::uint8_t kind = announce_request;
    std::uint32_t key = 0;
    // Peers wanted; never negative.
    std::int32_t num_want = 0;
    utility::sha1_hash info_hash;
    utility::peer_id peer_id{false, false};
    // Local address outgoing tracker connections bind to (IPv4 any: no binding).
    boost::asio::ip::address bind_address;
    // When false the counters go out as 0 and the redundant count is left out.
    bool send_counters = true;
};

// A peer of a dictionary peer list.
struct peer_entry {
    // Host name or dotted address exactly as the tracker sent it.
    std::string ip;
    // As built by peer_id(false, false) when the tracker sent none.
    utility::peer_id peer_id{false, false};
    std::uint16_t port = 0;
};

// A peer of a compact peer list.
struct ipv4_peer_entry {
    unsigned char ip[4] = {0, 0, 0, 0};  // network order
    std::uint16_t port = 0;
};

// One parsed tracker reply.
struct tracker_response {
    std::vector<peer_entry> peers;
    std::vector<ipv4_peer_entry> compact_peers;
    // The client's address as the tracker sees it (unspecified when not sent).
    boost::asio::ip::address external_ip;
    std::string tracker_id;
    std::string failure_reason;
    std::string warning_message;
    std::int32_t interval = 1800;     // seconds
    std::int32_t min_interval = 120;  // seconds
    std::int32_t complete = -1;       // -1: not given
    std::int32_t incomplete = -1;
    std::int32_t downloaders = -1;
    std::int32_t downloaded = -1;
};

// How a tracker connection reports back. Connections hold the requester by weak
// reference only. Called on the BitTorrent service's io_context thread.
class request_callback {
public:
    virtual ~request_callback() = default;
    // The tracker sent a "warning message".
    virtual void tracker_warning(tracker_request const& req, std::string const& msg) = 0;
    // Scrape counts; the base does nothing.
    virtual void tracker_scrape_response(tracker_request const& req, int complete, int incomplete,
                                         int downloaded, int downloaders) {}
    // An announce succeeded: `tracker_ip` is where the reply came from, `ip_list` every
    // address the tracker's host name resolved to.
    virtual void tracker_response(tracker_request const& req, boost::asio::ip::address const& tracker_ip,
                                  std::list<boost::asio::ip::address> const& ip_list,
                                  bt::tracker_response const& resp) = 0;
    // The request failed: `response_code` is an HTTP status or -1, `retry_interval` in
    // seconds (0: no advice).
    virtual void tracker_request_error(tracker_request const& req, int response_code,
                                       boost::system::error_code const& ec, std::string const& msg,
                                       int retry_interval) = 0;
};

}  // namespace libvelmora::bt
