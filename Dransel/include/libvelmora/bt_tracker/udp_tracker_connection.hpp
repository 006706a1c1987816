// One announce or scrape to a "udp://" tracker (BEP 15, with the announce's path and
// query as a BEP 41 URL data option). The connection owns no socket: datagrams leave
// through tracker_manager::send (the service host's shared UDP socket) and come back
// through tracker_manager::incoming_packet, routed by transaction id.
//
// Rules beyond BEP 15:
// - one datagram per step and no retransmission: a silent or failing address is
//   dropped after its deadline or failure and the next address the host name
//   resolved to (IPv4 only, resolver order) is tried with fresh deadlines;
// - connection ids are cached per tracker IP address (the port is not part of the
//   key) for 60 s, in one cache shared by every UDP tracker connection of the process;
// - the transaction id is renewed after every connect reply;
// - the announce's IP field is always 0; the URL data option is written once, cut to
//   255 bytes, with no end-of-options byte; minimum interval is fixed at 60 s;
// - an address that resolves to 0.0.0.0 fails at once, and replies are taken only
//   from the target's exact address and port;
// - once closed, the connection sends nothing more and ignores late datagrams.
//
// Deadlines: 30 s to complete (5 s for "stopped"), 10 s between replies; both restart
// when the next address is tried.
//
// Datagrams (big-endian; offsets and sizes in bytes):
//
//   connect request, 16 bytes       connect reply, >= 16 bytes (rest ignored)
//     0  4  0x417                      0  4  action 0
//     4  4  0x27101980                 4  4  transaction id
//     8  4  action 0                   8  8  connection id (signed)
//    12  4  transaction id
//
//   announce request, 98 bytes, or 100 + n with the URL data option
//     0  8  connection id              80  4  event (0 none, 1 completed, 2 started,
//     8  4  action 1                             3 stopped, 4 paused)
//    12  4  transaction id             84  4  IP address: always 0
//    16 20  info-hash                  88  4  key
//    36 20  peer id                    92  4  num_want (signed)
//    56  8  downloaded (signed; 0      96  2  port
//           without send_counters)     98  1  2 (URL data option), only when the
//    64  8  left (same)                          path and query are not empty
//    72  8  uploaded (same)            99  1  n (at most 255)
//                                     100  n  path and query, first 255 bytes
//
//   announce reply, >= 20 bytes        scrape request, 36 bytes
//     0  4  action 1                      0  8  connection id
//     4  4  transaction id                8  4  action 2
//     8  4  interval (signed)            12  4  transaction id
//    12  4  leechers (signed)            16 20  info-hash
//    16  4  seeders (signed)
//    20  6k peers: 4 address bytes      scrape reply, >= 20 bytes (first set only)
//           and a 2-byte port; the        0  4  action 2
//           rest must be a whole          4  4  transaction id
//           number of 6-byte entries      8  4  seeders   12  4  completed
//                                        16  4  leechers
//   error reply: action 3 (4), transaction id (4), then the tracker's message text up
//   to the end of the datagram, without terminator.
//
// Threads: every step runs on the BitTorrent service's io_context thread (lookup
// completions, posted steps, deadlines, on_receive). The connection-id cache is the
// only shared state and is guarded by one process-wide mutex, held while a reply
// fills it and the next datagram is sent. Owned by shared pointers: the manager's
// map, every pending lookup, posted step and timer wait hold one.
#pragma once

#include "libvelmora/bt_tracker/array_view.hpp"
#include "libvelmora/bt_tracker/tracker_connection.hpp"
#include "libvelmora/bt_tracker/tracker_types.hpp"
#include "libvelmora/utility/engine_clock_timer.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace libvelmora::bt {

class tracker_manager;

class udp_tracker_connection : public udp_connection_base {
public:
    // Seconds.
    static constexpr int stop_tracker_timeout = 5;
    static constexpr int tracker_completion_timeout = 30;
    static constexpr int tracker_receive_timeout = 10;
    static constexpr int udp_tracker_token_expiry = 60;
    // The BEP 15 protocol id 0x41727101980, sent as these two words.
    static constexpr std::uint32_t protocol_id_high = 0x417;
    static constexpr std::uint32_t protocol_id_low = 0x27101980;

    // Draws the first transaction id (never 0). The manager files the connection
    // under transaction_id() and then calls start().
    udp_tracker_connection(boost::asio::io_context& ios, tracker_manager& man, tracker_request const& req,
                           std::weak_ptr<request_callback> c);

    // Splits the URL (no port: 80 for "http", else 443) and looks the host name up.
    void start() override;
    // Stops everything: nothing is sent and no datagram is taken afterwards.
    void close() override;
    void on_timeout(boost::system::error_code const& ec) override;
    std::uint32_t transaction_id() const override { return m_tid; }
    // One datagram routed here by its transaction id; true when it was consumed.
    bool on_receive(boost::asio::ip::udp::endpoint const& ep, array_view<char const> buf) override;

    // Draws a new non-zero id and has the manager re-file the connection under it.
    void update_transaction_id();

    std::shared_ptr<udp_tracker_connection> shared_from_this() {
        return std::static_pointer_cast<udp_tracker_connection>(timeout_handler::shared_from_this());
    }

private:
    struct connection_cache_entry {
        std::int64_t connection_id = 0;
        // Engine (steady) clock; the clock's zero point until filled.
        utility::engine_clock::time_point expiry{};
    };

    void name_lookup(boost::system::error_code const& ec, std::vector<boost::asio::ip::address> const& addresses,
                     int port);
    void start_announce();
    void send_udp_connect();
    // Called with m_cache_mutex held.
    void send_udp_announce();
    void send_udp_scrape();
    bool on_connect_response(array_view<char const> buf);
    bool on_announce_response(array_view<char const> buf);
    bool on_scrape_response(array_view<char const> buf);
    // The current address failed: the next one, or the requester's error report.
    void fail(boost::system::error_code const& ec, int code, std::string const& msg, int interval,
              int min_interval);
    boost::asio::ip::udp::endpoint pick_target_endpoint() const;
    void arm_deadlines();

    std::string m_host_name;
    std::vector<boost::asio::ip::udp::endpoint> m_tracker_endpoints;
    boost::asio::ip::udp::endpoint m_target_endpoint{boost::asio::ip::address_v4(), 0};
    std::uint32_t m_tid = 0;
    // 0 connect, 1 announce, 2 scrape sent last; 3: nothing sent yet.
    std::uint8_t m_action = 3;
    // Set by close().
    bool m_abort = false;

    static std::map<boost::asio::ip::address, connection_cache_entry> m_connection_cache;
    static std::mutex m_cache_mutex;
};

}  // namespace libvelmora::bt
