// The DHT host (`dht_tracker`): one DHT node and everything around it that is not the
// protocol. It takes the BitTorrent UDP port's datagrams from the service host (a
// sender filter by first address octet, then decoding within depth 10 and 500 items),
// sends the node's messages tagged "v" = "KX" 1 1 through the service host, limits the
// node's replies to `send_rate_limit` bytes a second (a burst of three seconds), looks
// up the bootstrap routers, loads and saves the node id and known nodes in the state
// file, and runs three timers: the write-key rotation (300 s), the RPC time-outs (at
// the node's pace) and the refresh (5 s, saving every setting 191 minutes).
//
// Life: made by the service host's start (through the factory `install_dht` installs);
// `init` starts the router look-ups and queues the load of the state file; the last of
// those to finish runs the bootstrap step, which arms the timers. `stop` cancels the
// timers and look-ups (nothing is saved there); the destructor saves the state.
//
// The state file (bencoded): {"dht state": {"node-id": 20 bytes, "nodes": [6-byte
// compact IPv4 endpoints]}}, "nodes" only when there is one; replaced whole on each
// save (utility::replacement_file), so a failed save leaves the previous file. Read
// when at most 8,000,000 bytes, decoded within depth 100 and 1,000,000 items.
//
// Threads: construction and `init` on the thread that starts the service host, before
// its io_context thread runs; everything else on that io_context thread. Pending timer
// handlers hold the host; router look-ups hold it weakly.
#pragma once

#include "libvelmora/bt_dht/dht_host.hpp"
#include "libvelmora/bt_dht/dht_settings.hpp"
#include "libvelmora/bt_dht/node.hpp"
#include "libvelmora/utility/engine_clock_timer.hpp"
#include "libvelmora/utility/resolver.hpp"
#include "libvelmora/utility_torrent/bdecode.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace libvelmora::bt {

// A bootstrap router: a host name or address, and its UDP port.
struct dht_router {
    std::string host;
    int port = 6881;
    bool operator==(dht_router const&) const = default;
};

// Four public BitTorrent DHT routers on port 6881.
std::vector<dht_router> default_dht_routers();
// Routers from text "host[:port],host[:port],..." (port 6881 when not given); items
// that are empty or whose port is not 1 to 65535 are skipped.
std::vector<dht_router> parse_dht_routers(std::string const& text);
// The deployment key "dht_routers" when it is set (even empty: no routers), else the
// default routers.
std::vector<dht_router> configured_dht_routers();
// The state file: the engine's log folder + ".kxkernel_state", fixed at first use.
std::string const& dht_state_file();

namespace dht_detail {
// The node id and endpoints of a state file's bytes: false (nothing set) unless they
// decode, within the limits, to a dictionary holding a "dht state" dictionary. The id
// is all-zero unless "node-id" is a 20-byte string; "nodes" is read up to its first
// item that is not a string, taking the 6-byte ones.
bool decode_state(std::string const& bytes, node_id& id, std::vector<boost::asio::ip::udp::endpoint>& nodes);
// The bencoded state of an id and nodes.
std::string encode_state(node_id const& id, std::vector<boost::asio::ip::udp::endpoint> const& nodes);
// Reads a whole file of at most `limit` bytes: 0 read, -1 open/size/read failure, -2
// larger than the limit, -3 short read.
int read_file(std::string const& path, std::string& out, std::int64_t limit);
}  // namespace dht_detail

class dht_tracker final : public dht_host,
                          public udp_socket_interface,
                          public std::enable_shared_from_this<dht_tracker> {
public:
    using duration = utility::engine_clock::duration;
    static constexpr std::int64_t max_state_file_size = 8000000;

    dht_tracker(boost::asio::io_context& ios, dht_sender send, std::string state_file,
                std::vector<dht_router> routers, dht_settings const& settings = dht_settings());
    // Saves the state.
    ~dht_tracker() override;
    dht_tracker(dht_tracker const&) = delete;
    dht_tracker& operator=(dht_tracker const&) = delete;

    // dht_host
    void init() override;
    void stop() override;
    void announce(utility::sha1_hash const& info_hash, int listen_port, int flags,
                  dht_announce_callback callback) override;
    void add_node(boost::asio::ip::udp::endpoint const& node) override;
    void update_node_id(std::uint32_t public_address) override;
    void set_own_port(unsigned short port) override;
    bool incoming_packet(boost::asio::ip::udp::endpoint const& from, char const* data, int len) override;
    void incoming_error(boost::asio::ip::udp::endpoint const& endpoint) override;

    // udp_socket_interface
    bool has_quota() override;
    bool send_packet(utility::entry& message, boost::asio::ip::udp::endpoint const& ep) override;

    // The bootstrap step: the saved nodes to the node's bootstrap, the key rotation
    // once now, the timers armed. Runs once the load and the router look-ups are done.
    void start();
    // Writes the state file: 0 written, -1 not.
    int save_state();

    node& dht() { return node_; }
    dht_settings const& settings() const { return settings_; }
    int send_quota() const { return send_quota_; }
    bool started() const { return started_; }

private:
    void load_state();
    void router_resolved(dht_router const& router, boost::system::error_code const& ec,
                         std::vector<boost::asio::ip::address> const& addresses);
    void arm_key_refresh();
    void key_refresh(boost::system::error_code const& ec);
    void arm_connection_timeout(duration d);
    void connection_timeout(boost::system::error_code const& ec);
    void arm_refresh();
    void refresh(boost::system::error_code const& ec);

    // Fields the node refers to come first.
    dht_settings settings_;
    utility::bdecode_node msg_;
    node node_;
    std::string send_buf_;
    boost::asio::io_context& io_service_;
    dht_sender send_;
    std::string const state_file_;
    std::vector<dht_router> const routers_;
    utility::engine_timer key_refresh_timer_;
    utility::engine_timer connection_timer_;
    utility::engine_timer refresh_timer_;
    utility::resolver resolver_;
    bool abort_ = false;
    bool started_ = false;
    int router_lookups_ = 0;
    // The "nodes" of the loaded state.
    std::vector<boost::asio::ip::udp::endpoint> state_nodes_;
    bool state_loaded_ = false;
    std::int32_t send_quota_;
    utility::engine_clock::time_point last_quota_tick_;
    utility::engine_clock::time_point last_save_;
    // Minutes between saves: setting 191 (10).
    int save_interval_;
};

// Installs the factory that makes a dht_tracker on the engine's state file and
// configured routers for every start of the service host.
void install_dht();

}  // namespace libvelmora::bt
