// The DHT host (layout in dht_tracker.hpp).
#include "libvelmora/bt_dht/dht_tracker.hpp"

#include "dht_log.hpp"

#include "libvelmora/bt_dht/msg.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/deployment.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility/replacement_file.hpp"
#include "libvelmora/utility/sha1_hash.hpp"
#include "libvelmora/utility_torrent/bencode.hpp"
#include "libvelmora/utility_torrent/entry.hpp"

#include <boost/asio/post.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <iterator>

namespace libvelmora::bt {

using boost::asio::ip::udp;
using dht_detail::dht_log;
using dht_detail::dht_log_on;

namespace {

constexpr auto key_refresh_interval = std::chrono::seconds(300);
// Only the first wait; each later one is as long as node_.connection_timeout() says.
constexpr auto first_connection_timeout = std::chrono::seconds(1);
constexpr auto refresh_interval = std::chrono::seconds(5);
constexpr int default_router_port = 6881;
// Settings id and default of the minutes between state saves.
constexpr int default_save_interval = 10;

// Untrusted datagrams are decoded within these.
constexpr int packet_depth_limit = 10;
constexpr int packet_token_limit = 500;
// The state file is outside input too.
constexpr int state_depth_limit = 100;
constexpr int state_token_limit = 1000000;

// First octets of senders whose datagrams are dropped unread.
constexpr std::array<unsigned char, 18> class_a{3, 6, 7, 9, 11, 19, 21, 22, 25, 26, 28, 29, 30, 33, 34, 48, 51, 56};

// The version tag of every message we send: "KX" 1 1.
std::string const client_version("KX\x01\x01", 4);

}  // namespace

// ---- routers and the state file's place ----

std::vector<dht_router> default_dht_routers() {
    return {{"router.bittorrent.com", default_router_port},
            {"dht.transmissionbt.com", default_router_port},
            {"router.utorrent.com", default_router_port},
            {"dht.aelitis.com", default_router_port}};
}

// Reads a comma-separated list of host or host:port, dropping bad items and keeping the rest.
// "alpha:7000, beta,gamma:0,:9" gives alpha with port 7000 and beta with the port a new dht_router
// starts with; gamma falls to the port range and the last item to its empty host.
std::vector<dht_router> parse_dht_routers(std::string const& text) {
    std::vector<dht_router> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        // Without a further comma the item runs to the end of the text; `at` then becomes size +
        // 1, which ends the loop.
        std::size_t const comma = std::min(text.find(',', at), text.size());
        std::string item = text.substr(at, comma - at);
        at = comma + 1;
        auto const first = item.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        item = item.substr(first, item.find_last_not_of(" \t") - first + 1);
        dht_router r;
        auto const colon = item.rfind(':');
        if (colon != std::string::npos) {
            std::string const port = item.substr(colon + 1);
            // At most five digits and nothing else, so std::stoi can neither throw nor overflow; a
            // value such as 99999 is left to the range check below.
            if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) continue;
            r.port = std::stoi(port);
            if (r.port < 1 || r.port > 65535) continue;
            item.resize(colon);
        }
        if (item.empty()) continue;
        r.host = item;
        out.push_back(std::move(r));
    }
    return out;
}

// A configured value without a single valid item gives an empty list, not the default routers.
std::vector<dht_router> configured_dht_routers() {
    // A value no host list can be: the key is missing.
    wchar_t const* const unset = L"\x01";
    std::string const v = logger::deployment::value_of(logger::deployment::dht_routers, unset);
    if (v == "\x01") return default_dht_routers();
    return parse_dht_routers(v);
}

// The path is built at the first call and kept, so a later change of the log path does not move
// the state file.
std::string const& dht_state_file() {
    static std::string const path = utility::log_patha() + ".kxkernel_state";
    return path;
}

// ---- the state file's contents ----

namespace dht_detail {

// Returns false, leaving `id` and `nodes` as they were, when the bytes are not a bencoded
// dictionary holding a "dht state" dictionary. Anything missing inside that one is tolerated.
bool decode_state(std::string const& bytes, node_id& id, std::vector<udp::endpoint>& nodes) {
    utility::bdecode_node root;
    boost::system::error_code ec;
    utility::bdecode(bytes.data(), bytes.data() + bytes.size(), root, ec, nullptr, state_depth_limit,
                     state_token_limit);
    if (ec || root.type() != utility::bdecode_node::dict_t) return false;
    utility::bdecode_node const state = root.dict_find_dict("dht state");
    if (!state) return false;
    utility::bdecode_node const nid = state.dict_find_string("node-id");
    // A missing id, or one that is not 20 bytes long, becomes a default node_id, and the node list
    // is still read.
    id = nid && nid.string_length() == 20 ? node_id(nid.string_ptr()) : node_id();
    nodes.clear();
    utility::bdecode_node const list = state.dict_find_list("nodes");
    for (int i = 0; list && i < list.list_size(); ++i) {
        utility::bdecode_node const n = list.list_at(i);
        // An entry that is not a string ends the list, keeping the nodes read so far, while a
        // string of the wrong length is merely skipped. Six bytes are an IPv4 address and a port.
        if (n.type() != utility::bdecode_node::string_t) break;
        if (n.string_length() != 6) continue;
        char const* p = n.string_ptr();
        nodes.push_back(read_v4_endpoint(p));
    }
    return true;
}

// The counterpart of decode_state. With no nodes the "nodes" key is left out, which decode_state
// reads as an empty list.
std::string encode_state(node_id const& id, std::vector<udp::endpoint> const& nodes) {
    utility::entry e;
    utility::entry& state = e["dht state"];
    state["node-id"] = id.to_string();
    if (!nodes.empty()) {
        utility::entry& list_entry = state["nodes"];
        list_entry = utility::entry::list_type();
        utility::entry::list_type& list = list_entry.list();
        for (udp::endpoint const& ep : nodes) list.emplace_back(endpoint_to_bytes(ep));
    }
    std::string out;
    utility::bencode(std::back_inserter(out), e);
    return out;
}

// Reads a whole file: 0 on success, -1 when opening, examining or reading it fails, -2 when it is
// larger than `limit`, -3 when it ends before the size found at the start. `out` is empty after
// every failure.
int read_file(std::string const& path, std::string& out, std::int64_t limit) {
    out.clear();
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    int result = 0;
    if (::fstat(fd, &st) != 0) {
        // Checked before the buffer is sized, so an oversized file costs no memory; a file of
        // exactly `limit` bytes is accepted.
        result = -1;
    } else if (st.st_size > limit) {
        result = -2;
    } else {
        out.resize(std::size_t(st.st_size));
        std::size_t got = 0;
        while (got < out.size()) {
            ssize_t const n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result = -1;
                break;
            }
            // The end came before the expected size, so the file shrank while it was being read; a
            // partial state is not handed on.
            if (n == 0) {
                result = -3;
                break;
            }
            got += std::size_t(n);
        }
        if (result != 0) out.clear();
    }
    ::close(fd);
    return result;
}

}  // namespace dht_detail

// ---- the host ----

dht_tracker::dht_tracker(boost::asio::io_context& ios, dht_sender send, std::string state_file,
                         std::vector<dht_router> routers, dht_settings const& settings)
    : settings_(settings),
      node_(this, settings_, node_id()),
      io_service_(ios),
      send_(std::move(send)),
      state_file_(std::move(state_file)),
      routers_(std::move(routers)),
      key_refresh_timer_(ios),
      connection_timer_(ios),
      refresh_timer_(ios),
      resolver_(ios),
      send_quota_(settings_.send_rate_limit),
      last_quota_tick_(utility::engine_clock::now()),
      last_save_(last_quota_tick_),
      save_interval_(logger::config::lvalue_of(logger::config::dht_save_state_interval, default_save_interval)) {
    if (dht_log_on())
        dht_log(boost::format("starting IPv4 DHT tracker with node id: %1%|") %
                utility::id2string(node_.nid().to_string()));
}

// Writes the last state. Once the tracker has started, its pending timer waits each hold a
// shared_ptr to it, so they must be cancelled by stop, or discarded, before this can run.
dht_tracker::~dht_tracker() {
    save_state();
    if (dht_log_on()) dht_log(boost::format("dht_tracker destructor|"));
}

// Begins the router lookups and the state load side by side; whichever finishes last calls start.
// The tracker must already be owned by a shared_ptr, as shared_from_this throws otherwise, so this
// work cannot move into the constructor.
void dht_tracker::init() {
    std::weak_ptr<dht_tracker> const weak = weak_from_this();
    for (dht_router const& router : routers_) {
        ++router_lookups_;
        resolver_.async_resolve(router.host, utility::resolver_interface::abortable,
                                [weak, router](boost::system::error_code const& ec,
                                               std::vector<boost::asio::ip::address> const& addresses) {
                                    // The lookup holds only a weak pointer, so a slow resolver
                                    // does not keep the tracker alive, and a late answer finds
                                    // nothing to call.
                                    if (auto const self = weak.lock()) self->router_resolved(router, ec, addresses);
                                });
    }
    // Posted after the loop has counted every lookup. Since start also waits for state_loaded_, a
    // quick answer to the first lookup cannot start the node while others are still being issued.
    // With no routers, the load alone leads to start.
    boost::asio::post(io_service_, [self = shared_from_this()] { self->load_state(); });
}

void dht_tracker::router_resolved(dht_router const& router, boost::system::error_code const& ec,
                                  std::vector<boost::asio::ip::address> const& addresses) {
    // Counted down for failures too, so a router whose name does not resolve cannot hold back the
    // start.
    --router_lookups_;
    if (abort_) return;
    if (!ec) {
        for (boost::asio::ip::address const& a : addresses)
            if (a.is_v4()) node_.add_router_node(udp::endpoint(a, static_cast<unsigned short>(router.port)));
    }
    // With four routers and a state loaded after the second answer, load_state finds two lookups
    // open and leaves the start to the fourth answer.
    if (router_lookups_ == 0 && state_loaded_) start();
}

// A missing, oversized or undecodable file is no error: the node keeps the id it was built with
// and starts from the routers alone. state_loaded_ is set in either case, or start would never
// come.
void dht_tracker::load_state() {
    if (abort_) return;
    std::string bytes;
    if (dht_detail::read_file(state_file_, bytes, max_state_file_size) == 0) {
        node_id id;
        if (dht_detail::decode_state(bytes, id, state_nodes_)) {
            // The state just read counts as saved, so the first periodic save comes a full
            // interval after the load.
            last_save_ = utility::engine_clock::now();
            node_.update_node_id(id);
        }
    }
    state_loaded_ = true;
    if (router_lookups_ == 0) start();
}

void dht_tracker::start() {
    if (started_) return;
    started_ = true;
    // Called with an empty error code, as if the timer had fired: it makes the first write key and
    // arms the next refresh, both before the bootstrap begins.
    key_refresh({});
    arm_connection_timeout(first_connection_timeout);
    arm_refresh();
    node_.bootstrap(state_nodes_);
}

// Ends all activity without saving; the destructor does that. The flag is needed besides the
// cancels, because a handler already queued when its timer is cancelled still runs with a success
// code and would arm the timer again.
void dht_tracker::stop() {
    abort_ = true;
    boost::system::error_code ec;
    key_refresh_timer_.cancel(ec);
    connection_timer_.cancel(ec);
    refresh_timer_.cancel(ec);
    resolver_.abort();
}

// ---- timers ----

void dht_tracker::arm_key_refresh() {
    key_refresh_timer_.expires_after(key_refresh_interval);
    key_refresh_timer_.async_wait(
        [self = shared_from_this()](boost::system::error_code const& ec) { self->key_refresh(ec); });
}

// Each run arms the next one. A cancelled wait arrives with an error and returns here, which ends
// the chain and releases the shared_ptr its handler held.
void dht_tracker::key_refresh(boost::system::error_code const& ec) {
    if (ec || abort_) return;
    arm_key_refresh();
    node_.new_write_key();
    if (dht_log_on()) dht_log(boost::format("new write key"));
}

void dht_tracker::arm_connection_timeout(duration d) {
    connection_timer_.expires_after(d);
    connection_timer_.async_wait(
        [self = shared_from_this()](boost::system::error_code const& ec) { self->connection_timeout(ec); });
}

void dht_tracker::connection_timeout(boost::system::error_code const& ec) {
    if (ec || abort_) return;
    arm_connection_timeout(node_.connection_timeout());
}

void dht_tracker::arm_refresh() {
    refresh_timer_.expires_after(refresh_interval);
    refresh_timer_.async_wait([self = shared_from_this()](boost::system::error_code const& ec) { self->refresh(ec); });
}

void dht_tracker::refresh(boost::system::error_code const& ec) {
    if (ec || abort_) return;
    auto const now = utility::engine_clock::now();
    // Looked at on each 5-second refresh, so a save can come a few seconds after the interval has
    // passed.
    if (last_save_ + std::chrono::minutes(save_interval_) < now) {
        save_state();
        // Set whether or not the save succeeded, so a failed write is tried again only after
        // another full interval.
        last_save_ = now;
    }
    node_.tick();
    arm_refresh();
}

// ---- the service host's calls ----

void dht_tracker::announce(utility::sha1_hash const& info_hash, int listen_port, int flags,
                           dht_announce_callback callback) {
    // After the stop the callback is dropped without being called.
    if (abort_) return;
    node_.announce(node_id(info_hash.to_string()), listen_port, flags, std::move(callback));
}

void dht_tracker::add_node(udp::endpoint const& node) {
    if (abort_) return;
    node_.add_node(node);
}

// With the address left unspecified, is_node_address_usable refuses nodes on this port that carry
// one of the machine's own addresses. Port 0 turns that comparison off.
void dht_tracker::set_own_port(unsigned short port) {
    // The BitTorrent UDP socket listens on every address of the machine.
    settings_.own_endpoint = udp::endpoint(boost::asio::ip::address_v4::any(), port);
}

void dht_tracker::update_node_id(std::uint32_t public_address) {
    if (abort_) return;
    node_.update_node_id(public_address);
}

// True means the datagram belongs to the DHT and is dealt with, even if it was dropped; false
// means it is empty or not a bencoded dictionary within the limits.
bool dht_tracker::incoming_packet(udp::endpoint const& from, char const* data, int len) {
    if (settings_.drop_dark_sources && from.address().is_v4()) {
        unsigned char const first = from.address().to_v4().to_bytes()[0];
        if (std::find(class_a.begin(), class_a.end(), first) != class_a.end()) return true;
    }
    if (data == nullptr || len <= 0) return false;
    boost::system::error_code ec;
    // Decoded into a member that every call reuses, so calls must not overlap, and node_.incoming
    // must not lead back into this method.
    utility::bdecode(data, data + len, msg_, ec, nullptr, packet_depth_limit, packet_token_limit);
    if (ec || msg_.type() != utility::bdecode_node::dict_t) return false;
    // After the stop the node answers nothing more; the datagram is the DHT's still.
    if (abort_) return true;
    node_.incoming(msg(msg_, from));
    return true;
}

void dht_tracker::incoming_error(udp::endpoint const& endpoint) {
    if (dht_log_on())
        dht_log(boost::format("dht_tracker_incomint_error|address=%1%|") % endpoint.address().to_string());
    if (abort_) return;
    node_.unreachable(endpoint);
}

// ---- sending ----

bool dht_tracker::has_quota() {
    auto const now = utility::engine_clock::now();
    auto const elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - last_quota_tick_).count();
    last_quota_tick_ = now;
    std::int64_t const limit = settings_.send_rate_limit;
    // Computed in 64 bits: an hour is 3.6 billion microseconds, which times the limit is far
    // beyond 32 bits.
    std::int64_t quota = std::int64_t(send_quota_) + limit * elapsed / 1000000;
    quota = std::min(quota, 3 * limit);
    send_quota_ = static_cast<std::int32_t>(quota);
    return send_quota_ > 0;
}

// Adds the version tag to the caller's own message, encodes it and hands it to the sender. It does
// not consult has_quota, and true says nothing about delivery, as the sender's result is not
// looked at.
bool dht_tracker::send_packet(utility::entry& message, udp::endpoint const& ep) {
    message["v"] = client_version;
    send_buf_.clear();
    utility::bencode(std::back_inserter(send_buf_), message);
    // May take the quota below zero; has_quota then answers false until the elapsed time has paid
    // the debt off.
    send_quota_ -= static_cast<std::int32_t>(send_buf_.size());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(ep.port());
    to.sin_addr.s_addr = htonl(ep.address().is_v4() ? ep.address().to_v4().to_uint() : 0);
    // The bytes lie in send_buf_, which the next packet overwrites, so the sender must use or copy
    // them before it returns.
    if (send_) send_(send_buf_.data(), int(send_buf_.size()), to, 0);
    return true;
}

// ---- saving ----

int dht_tracker::save_state() {
    std::vector<udp::endpoint> nodes;
    // Live nodes, then the replacement nodes, each once.
    node_.table().for_each_node(
        [](void* out, node_entry const& n) { static_cast<std::vector<udp::endpoint>*>(out)->push_back(n.ep()); },
        nullptr, &nodes);
    routing_table::bucket_t replacements;
    node_.table().replacement_cache(replacements);
    for (node_entry const& n : replacements) nodes.push_back(n.ep());
    std::string const bytes = dht_detail::encode_state(node_.nid(), nodes);
    return utility::replace_file_contents(state_file_, bytes) ? 0 : -1;
}

// ---- the factory ----

namespace {

// Makes trackers as shared_ptr, which their use of shared_from_this requires. The router
// configuration is read anew for each one, and a new tracker stays idle until its init is called.
class tracker_factory final : public dht_host_factory {
public:
    std::shared_ptr<dht_host> make(boost::asio::io_context& ios, dht_sender send) override {
        return std::make_shared<dht_tracker>(ios, std::move(send), dht_state_file(), configured_dht_routers());
    }
};

}  // namespace

void install_dht() {
    // Static because only its address is installed: make_dht_host calls through that pointer long
    // after this function has returned. Calling this again installs the same object.
    static tracker_factory factory;
    set_dht_host_factory(&factory);
}

}  // namespace libvelmora::bt
