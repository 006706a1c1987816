// One announce or scrape to an HTTP tracker (BEP 3, compact peers after BEP 23) on
// the engine's buffered HTTP client, and the reply parser.
//
// Request URL: the tracker URL ("announce" replaced by "scrape" for a scrape), then
// "?" (or "&" when the URL has a "?") and
//   info_hash=<escaped 20 bytes>
// and for an announce
//   &peer_id=<escaped 20 bytes>&port=P&uploaded=U&downloaded=D&left=L&corrupt=C
//   &key=<8 upper-case hex digits>[&event=completed|started|stopped|paused]
//   &numwant=N&compact=1&no_peer_id=1&supportcrypto=1
//   [&redundant=R]          when counters are sent (else U, D, L, C go out as 0)
//   [&trackerid=<escaped>]  when a tracker id is known
// User agent "virizivuzuz/<engine version>"; time-out 5 s for "stopped", else 30 s;
// bodies above 835584 bytes end with file_too_large.
//
// Reply (bencoded dictionary): "interval" (0 or absent -> 1800), "min interval"
// (absent -> 30), "tracker id", "failure reason" (-> tracker_failure), "warning
// message"; announce: "complete", "incomplete", "downloaded", "peers" as a string of
// 6-byte entries (4 address bytes, 2 port bytes, big-endian; 1-5 trailing bytes
// ignored) or as a list of dictionaries {"ip", "port", optional 20-byte "peer id"},
// "external ip" (exactly 4 bytes); scrape: "files" -> <20-byte info-hash> ->
// "complete", "incomplete", "downloaded", "downloaders".
//
// Threads: the connection runs on the BitTorrent service's io_context thread; the
// free functions are pure and may be called anywhere.
#pragma once

#include "libvelmora/bt_tracker/tracker_connection.hpp"
#include "libvelmora/bt_tracker/tracker_types.hpp"
#include "libvelmora/utility/sha1_hash.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <string>
#include <vector>

namespace libvelmora::utility {
class http_connection;
class http_parser;
class bdecode_node;
}  // namespace libvelmora::utility

namespace libvelmora::bt {

class tracker_manager;

class http_tracker_connection : public tracker_connection {
public:
    // Largest reply body collected.
    static constexpr int max_http_recv_buffer_size = 835584;
    // Seconds.
    static constexpr int stop_tracker_timeout = 5;
    static constexpr int tracker_completion_timeout = 30;

    http_tracker_connection(boost::asio::io_context& ios, tracker_manager& man, tracker_request const& req,
                            std::weak_ptr<request_callback> c);

    // The HTTP client enforces the deadline itself.
    void on_timeout(boost::system::error_code const&) override {}
    void start() override;
    void close() override;

    // "virizivuzuz/" followed by the engine version.
    static std::string const& user_agent();

private:
    void on_filter(utility::http_connection& c, std::vector<boost::asio::ip::tcp::endpoint>& endpoints);
    void on_connect(utility::http_connection& c);
    void on_response(boost::system::error_code const& ec, utility::http_parser const& parser, char const* data,
                     int size);

    tracker_manager& m_man;
    std::shared_ptr<utility::http_connection> m_tracker_connection;
    boost::asio::ip::address m_tracker_ip;
    // Every address the tracker's host name resolved to, in lookup order.
    std::vector<boost::asio::ip::tcp::endpoint> m_endpoints;
};

// The request URL of `req` (layout above). A scrape of a URL without "announce" gives
// an empty text and no_scrape_response.
std::string tracker_request_url(tracker_request const& req, boost::system::error_code& ec);

// Percent-escaping of raw bytes for query values: "-_!.~*()", ASCII letters and digits
// pass (a zero byte never does); every other byte is "%" and two lower-case hex digits.
std::string escape_string(char const* str, int len);

// Parses a reply body; flags bit 0 marks a scrape reply (for `scrape_ih`). Errors:
// the bencode decoder's, invalid_tracker_response, tracker_failure (failure_reason
// set), invalid_files_entry, invalid_hash_entry, or the last peer entry's error when
// no dictionary peer was valid.
tracker_response parse_tracker_response(char const* data, int size, boost::system::error_code& ec, int flags,
                                        utility::sha1_hash const& scrape_ih);

// One dictionary peer: false with invalid_peer_dict (not a dictionary) or
// invalid_tracker_response ("ip" or "port" missing).
bool extract_peer_info(utility::bdecode_node const& info, peer_entry& ret, boost::system::error_code& ec);

}  // namespace libvelmora::bt
