// The DHT node (layout in node.hpp).
#include "libvelmora/bt_dht/node.hpp"

#include "dht_log.hpp"

#include "libvelmora/bt_dht/find_data.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/random.hpp"
#include "libvelmora/utility_torrent/bdecode.hpp"
#include "libvelmora/utility_torrent/entry.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstring>

namespace libvelmora::bt {

using boost::asio::ip::udp;
using dht_detail::dht_log;
using dht_detail::dht_log_on;
using utility::bdecode_node;
using utility::entry;

namespace {

// Both intervals are lower bounds, not exact periods: connection_timeout() and tick() compare them
// with the clock when they happen to be called.
constexpr auto storage_tick_interval = std::chrono::minutes(2);
constexpr auto self_refresh_interval = std::chrono::minutes(10);
// A table shallower than this still looks for its own neighbourhood.
constexpr int self_refresh_depth = 4;

std::string hex_id(node_id const& id) { return utility::id2string(id.to_string()); }

// The end of an announce's lookup: "announce_peer" to each node that gave a token, in
// order, until the observer pool runs dry.
void send_announces(std::vector<std::pair<node_entry, std::string>> const& nodes, node& dht, int listen_port,
                    node_id const& info_hash, int flags) {
    if (dht_log_on())
        dht_log(boost::format("sending announce_peer [ ih: %1% p: %2% nodes: %3% ]") % hex_id(info_hash) %
                listen_port % nodes.size());
    // A plain traversal that is never started. It is only there because each observer needs an
    // algorithm to belong to, and it lives as long as the last observer that refers to it.
    boost::intrusive_ptr<traversal_algorithm> const algo(new traversal_algorithm(dht, node_id()));
    for (auto const& [n, token] : nodes) {
        if (dht_log_on()) dht_log(boost::format("announce-distance: %1%") % (160 - distance_exp(info_hash, n.id)));
        void* const p = dht.rpc().allocate_observer();
        // Announces already sent stay in flight; only the remaining nodes are given up.
        if (p == nullptr) return;
        observer_ptr o(new (p) announce_observer(algo, n.ep(), n.id));
        entry e;
        e["y"] = "q";
        e["q"] = "announce_peer";
        entry& a = e["a"];
        a["info_hash"] = info_hash.to_string();
        a["port"] = static_cast<long long>(listen_port);
        a["token"] = token;
        // Sends the masked bit as it stands. The receiving side in incoming_request() takes any
        // nonzero value as a seed.
        a["seed"] = static_cast<long long>(flags & node::announce_seed);
        // Asks the receiver to ignore "port" and use the port the packet came from. The key is
        // left out altogether when the flag is off.
        if (flags & node::announce_implied_port) a["implied_port"] = 1;
        dht.rpc().invoke(e, n.ep(), std::move(o));
    }
}

void log_id_change(node_id const& id) {
    if (dht_log_on())
        dht_log(boost::format("updating node ID(because external IP address changed)|%1%|") %
                utility::id2string(id.to_string()));
}

}  // namespace

// Writes the compact form: 20 id bytes and 6 endpoint bytes per node, so 8 nodes make 208 bytes.
// Assigning an empty string first replaces whatever r held, and an empty list leaves an empty
// string.
void write_nodes_entry(entry& r, std::vector<node_entry> const& nodes) {
    std::string& out = (r = entry::string_type()).string();
    out.reserve(nodes.size() * 26);
    auto it = std::back_inserter(out);
    for (node_entry const& n : nodes) {
        // append() and the inserter write to the same string in turn. That works because a
        // back_inserter calls push_back() on the string and holds no position that append() could
        // invalidate.
        std::string const id = n.id.to_string();
        out.append(id);
        write_endpoint(n.ep(), it);
    }
}

std::uint32_t node::secure_random_u32() {
    std::uint32_t v = 0;
    utility::secure_random_bytes(&v, sizeof v);
    return v;
}

node::node(udp_socket_interface* sock, dht_settings const& settings, node_id const& nid)
    : m_settings(settings),
      m_id(calculate_node_id(nid)),
      m_table(m_id, 8, settings),
      m_rpc(m_id, settings, m_table, sock),
      m_last_tracker_tick(utility::engine_clock::now()),
      m_sock(sock),
      m_storage(dht_default_storage_constructor(m_id, settings)) {
    // Tokens must not be guessable from what peers see of the shared generator (ids,
    // transaction ids), so the secrets come from the kernel.
    m_secret[0] = secure_random_u32();
    // The previous-secret slot is filled as well, so until the first new_write_key() the second
    // comparison in verify_token() runs against a random value and not a predictable one.
    m_secret[1] = secure_random_u32();
}

node::~node() = default;

// Called from the constructor's initialiser list, so m_external_address has to be initialised
// before m_id. While the external address is unknown the given id is ignored and a random one
// used; once it is known, the id is kept only if it verifies against that address.
node_id node::calculate_node_id(node_id const& id) const {
    if (m_external_address.is_unspecified()) return generate_random_id();
    boost::asio::ip::address const a(m_external_address);
    if (id.is_all_zeros() || !verify_id(id, a)) return generate_id(a);
    return id;
}

// ip is in host byte order, and 0 means no address is known. The address is always recorded when
// it changes, but the id is replaced only if it no longer verifies, since a new id means the table
// has to be rearranged around it.
void node::update_node_id(std::uint32_t ip) {
    if (ip == 0) return;
    if (ip == m_external_address.to_uint()) return;
    m_external_address = boost::asio::ip::address_v4(ip);
    boost::asio::ip::address const a(m_external_address);
    if (verify_id(m_id, a)) return;
    m_id = generate_id(a);
    log_id_change(m_id);
    // The table was built around the old id, so it must be told each time m_id changes.
    m_table.update_node_id(m_id);
}

// Adopts an id chosen by the caller, but only if it verifies against the current external address;
// otherwise the call has no effect.
void node::update_node_id(node_id const& id) {
    if (id == m_id) return;
    if (!verify_id(id, boost::asio::ip::address(m_external_address))) return;
    m_id = id;
    log_id_change(m_id);
    m_table.update_node_id(m_id);
}

// The set holds raw pointers and owns nothing. A lookup must be removed before it is destroyed,
// because status() dereferences every pointer in the set.
void node::add_traversal_algorithm(traversal_algorithm* a) {
    std::lock_guard<std::mutex> const lock(m_mutex);
    m_running_requests.insert(a);
}

void node::remove_traversal_algorithm(traversal_algorithm* a) {
    std::lock_guard<std::mutex> const lock(m_mutex);
    m_running_requests.erase(a);
}

std::size_t node::num_running_lookups() const {
    std::lock_guard<std::mutex> const lock(m_mutex);
    return m_running_requests.size();
}

void node::add_router_node(udp::endpoint const& router) { m_table.add_router_node(router); }

void node::unreachable(udp::endpoint const& ep) { m_rpc.unreachable(ep); }

void node::incoming(msg const& m) {
    bdecode_node const y = m.message.dict_find_string("y");
    // An empty string is rejected here because the switch below reads the first character.
    if (!y || y.string_length() == 0) return;

    // The sender's view of our address may sit at the top level or inside "r"; the top level wins.
    // It is only compared and logged here, and m_external_address stays as it is.
    bdecode_node ext_ip = m.message.dict_find_string("ip");
    if (!ext_ip) {
        bdecode_node const r = m.message.dict_find_dict("r");
        if (r) ext_ip = r.dict_find_string("ip");
    }
    if (ext_ip && ext_ip.string_length() >= 4) {
        char const* p = ext_ip.string_ptr();
        std::uint32_t v = 0;
        // Reads the bytes in network order: 1, 2, 3, 4 become 0x01020304. The cast to unsigned
        // char matters where char is signed, as a byte such as 0xC8 would otherwise extend to
        // 0xFFFFFFC8 and spoil the higher bits.
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
        if (v != m_external_address.to_uint() && dht_log_on())
            dht_log(boost::format("get_different_external_address_from_dht|%1%|") %
                    boost::asio::ip::address_v4(v).to_string());
    }

    switch (y.string_ptr()[0]) {
    // Errors take the same path as replies, since both answer a query the RPC manager sent.
    case 'r':
    case 'e': {
        node_id id;
        m_rpc.incoming(m, &id);
        break;
    }
    case 'q': {
        // A read-only node leaves queries unanswered but still handles replies to its own, because
        // the test is inside this case. The quota is tested before any reply is built, so an
        // overloaded node spends no work on queries it can't answer.
        if (m_settings.read_only_mode) return;
        if (!m_sock->has_quota()) return;
        entry e;
        incoming_request(m, e);
        m_sock->send_packet(e, m.addr);
        break;
    }
    default:
        break;
    }
}

// Fills e with the complete answer, which incoming() sends whatever the outcome. It starts out as
// a success reply, and each failing check turns it into an error through incoming_error() and
// returns.
void node::incoming_request(msg const& m, entry& e) {
    e = entry(entry::dictionary_data);
    e["y"] = "r";
    // The transaction id is echoed before any check, so that error replies carry it too and the
    // asker can match them.
    e["t"] = m.message.dict_find_string_value("t");

    using dht_detail::verify_message;
    bdecode_node top_level[4];
    char error_string[dht_detail::verify_error_size];
    if (!verify_message(m.message, dht_detail::query_desc, top_level, error_string)) {
        incoming_error(e, error_string);
        return;
    }

    e["ip"] = endpoint_to_bytes(m.addr);

    // The indexes follow the order of entries in query_desc, so changing that table means changing
    // every top_level index here.
    bool const read_only = top_level[1] && top_level[1].int_value() != 0;
    node_id const id(top_level[3].string_ptr());

    if (m_settings.require_node_id_match && !verify_id(id, m.addr.address())) {
        incoming_error(e, "invalid node ID");
        return;
    }

    // A sender that declares itself read-only won't answer queries, so it is kept out of the
    // table. Others are only heard about at this point, as nothing has yet shown that the address
    // is really theirs.
    if (!read_only) m_table.heard_about(id, m.addr);

    entry& reply = e["r"];
    m_rpc.add_our_id(reply);
    reply["p"] = static_cast<long long>(m.addr.port());

    bdecode_node const arg_ent = top_level[2];
    char const* const query = top_level[0].string_ptr();
    int const query_len = top_level[0].string_length();
    // The query name is not null-terminated, so the length is compared first and then the bytes.
    // This also stops "ping" from matching a longer name that begins with it.
    auto const is = [&](char const* name) {
        return query_len == int(std::strlen(name)) && std::memcmp(query, name, std::size_t(query_len)) == 0;
    };

    // The id and port written above already make up the whole answer.
    if (is("ping")) return;

    if (is("get_peers")) {
        bdecode_node msg_keys[4];
        if (!verify_message(arg_ent, dht_detail::get_peers_desc, msg_keys, error_string)) {
            incoming_error(e, error_string);
            return;
        }
        node_id const info_hash(msg_keys[0].string_ptr());
        // Tied to both the asker's address and this info-hash, so it is of use only in a later
        // announce_peer from the same address for the same torrent.
        reply["token"] = generate_token(m.addr, msg_keys[0].string_ptr());
        // Closer nodes are written whether or not peers are stored, so the asker can carry on with
        // its lookup.
        write_nodes_entries(info_hash, msg_keys[3], reply);
        bool const noseed = msg_keys[1] && msg_keys[1].int_value() != 0;
        lookup_peers(info_hash, reply, noseed);
        if (dht_log_on()) {
            if (entry const* values = reply.find_key("values"); values && values->type() == entry::list_data)
                dht_log(boost::format("values: %1%") % values->list().size());
        }
        return;
    }

    if (is("find_node")) {
        bdecode_node msg_keys[2];
        if (!verify_message(arg_ent, dht_detail::find_node_desc, msg_keys, error_string)) {
            incoming_error(e, error_string);
            return;
        }
        write_nodes_entries(node_id(msg_keys[0].string_ptr()), msg_keys[1], reply);
        return;
    }

    if (is("announce_peer")) {
        bdecode_node msg_keys[6];
        if (!verify_message(arg_ent, dht_detail::announce_peer_desc, msg_keys, error_string)) {
            incoming_error(e, error_string);
            return;
        }
        std::int64_t port = msg_keys[1].int_value();
        // The source port replaces the stated one before the range check, so a useless "port" does
        // no harm when implied_port is set.
        if (msg_keys[5] && msg_keys[5].int_value() != 0) port = m.addr.port();
        // Checked while still 64 bits wide: narrowed to unsigned short, 65537 would pass as port
        // 1.
        if (port < 0 || port > 65535) {
            incoming_error(e, "invalid port");
            return;
        }
        char const* const info_hash = msg_keys[0].string_ptr();
        // Nothing is stored and the sender is not marked as seen until the token matches.
        if (!verify_token(msg_keys[2].string_value(), info_hash, m.addr)) {
            incoming_error(e, "invalid token");
            return;
        }
        // The token proves the sender's address.
        m_table.node_seen(id, m.addr, 0xffff);
        std::string const name = msg_keys[3] ? msg_keys[3].string_value() : std::string();
        bool const seed = msg_keys[4] && msg_keys[4].int_value() != 0;
        m_storage->announce_peer(node_id(info_hash),
                                 boost::asio::ip::tcp::endpoint(m.addr.address(), static_cast<unsigned short>(port)),
                                 name, seed);
        return;
    }

    // Any other query that names a 20-byte target is answered like find_node.
    bdecode_node target = arg_ent.dict_find_string("target");
    // "info_hash" is tried when "target" is missing or has the wrong length. The second length
    // check covers both, since node_id reads 20 bytes.
    if (!target || target.string_length() != 20) target = arg_ent.dict_find_string("info_hash");
    if (!target || target.string_length() != 20) {
        incoming_error(e, "unknown message");
        return;
    }
    write_nodes_entries(node_id(target.string_ptr()), arg_ent.dict_find_list("want"), reply);
}

void node::write_nodes_entries(node_id const& target, bdecode_node const& want, entry& r) {
    // Every family this node speaks is IPv4, so any string in "want" asks for the same
    // "nodes": they are looked up once, however long the list (a query cannot buy a
    // routing-table search per list item).
    bool wanted = !want || want.type() != bdecode_node::list_t;
    // Stops at the first string. An empty list, or one without strings, leaves wanted false, and
    // the reply gets no "nodes" key.
    for (int i = 0; !wanted && i < want.list_size(); ++i) wanted = want.list_at(i).type() == bdecode_node::string_t;
    if (!wanted) return;
    std::vector<node_entry> n;
    m_table.find_node(target, n, 0, 0);
    write_nodes_entry(r["nodes"], n);
}

bool node::lookup_peers(node_id const& info_hash, entry& reply, bool noseed) const {
    return m_storage->get_peers(info_hash, noseed, reply);
}

// Hashes the address text, the secret's four bytes with the lowest first, and 20 bytes of
// info-hash, then keeps the first 4 bytes of the digest. The port is not part of it, so a token
// stays good if the peer's port changes. info_hash must point at 20 readable bytes.
std::string node::token_for(std::string const& address, std::uint32_t secret, char const* info_hash) const {
    char s[4];
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((secret >> (8 * i)) & 0xff);
    utility::hasher h(address.data(), int(address.size()));
    h.update(s, 4);
    h.update(info_hash, 20);
    return h.final().to_string().substr(0, 4);
}

std::string node::generate_token(udp::endpoint const& ep, char const* info_hash) const {
    return token_for(ep.address().to_string(), m_secret[0], info_hash);
}

// Tries the current secret and then the previous one. A token therefore survives one
// new_write_key() and is refused after the second.
bool node::verify_token(std::string const& token, char const* info_hash, udp::endpoint const& ep) const {
    if (token.size() != 4) {
        if (dht_log_on()) dht_log(boost::format("token of incorrect length: %1%") % token.size());
        return false;
    }
    boost::system::error_code ec;
    std::string const address = ep.address().to_string(ec);
    if (ec) return false;
    if (token_for(address, m_secret[0], info_hash) == token) return true;
    return token_for(address, m_secret[1], info_hash) == token;
}

void node::new_write_key() {
    // The copy has to come first; drawing the new secret earlier would lose the one that
    // outstanding tokens were made with.
    m_secret[1] = m_secret[0];
    m_secret[0] = secure_random_u32();
}

// Sends one query outside any lookup. If the observer pool is exhausted it does nothing, and the
// caller isn't told.
void node::send_single_refresh(udp::endpoint const& ep, int bucket, node_id const& id) {
    void* const p = m_rpc.allocate_observer();
    if (p == nullptr) return;

    node_id const mask = generate_prefix_mask(bucket + 1);
    // Random bits outside the mask, our own id's bits inside it. The target thus falls near us to
    // a depth set by bucket, without giving away our whole id.
    node_id target = generate_secret_id() & ~mask;
    target |= m_id & mask;

    boost::intrusive_ptr<traversal_algorithm> const algo(new traversal_algorithm(*this, node_id()));
    observer_ptr o(new (p) ping_observer(algo, ep, id));

    entry e;
    e["y"] = "q";
    entry& a = e["a"];
    // A full bucket has no use for more nodes, so a ping is enough to check this one. Otherwise
    // get_peers is sent for the nodes in its answer, which ping_observer::reply() feeds to the
    // table.
    if (m_table.is_full(bucket)) {
        e["q"] = "ping";
    } else {
        e["q"] = "get_peers";
        a["info_hash"] = target.to_string();
    }
    m_rpc.invoke(e, ep, std::move(o));
}

// The node's id isn't known yet, so an empty one is passed, and the active bucket count stands in
// for a bucket worked out from the distance.
void node::add_node(udp::endpoint const& ep) { send_single_refresh(ep, m_table.num_active_buckets(), node_id()); }

void node::bootstrap(std::vector<udp::endpoint> const& nodes) {
    node_id target = m_id;
    make_id_secret(target);
    boost::intrusive_ptr<bt::bootstrap> const r(new bt::bootstrap(*this, target, find_data::nodes_callback()));
    // Restarts the interval that tick() checks, so that it doesn't launch a second bootstrap right
    // after this one.
    m_last_self_refresh = utility::engine_clock::now();
    for (udp::endpoint const& ep : nodes) r->add_entry(node_id(), ep, observer::flag_starting);
    r->trim_seed_nodes();
    if (dht_log_on()) dht_log(boost::format("bootstrapping with %1% nodes") % nodes.size());
    // Seeds must be added and trimmed by now. With no seeds at all, find_data::start() falls back
    // to the routing table.
    r->start();
}

void node::announce(node_id const& info_hash, int listen_port, int flags, peers_callback peers) {
    if (dht_log_on()) dht_log(boost::format("announcing [ ih: %1% p: %2% ]") % hex_id(info_hash) % listen_port);
    // The lookup runs first, and its closing handler sends the announces with the tokens collected
    // on the way. The lambda copies the info-hash but holds a bare this, so the node must outlive
    // the lookup. Once ta goes out of scope, the observers keep the lookup alive.
    boost::intrusive_ptr<get_peers> const ta(new get_peers(
        *this, info_hash, std::move(peers),
        [this, listen_port, info_hash, flags](std::vector<std::pair<node_entry, std::string>> const& nodes) {
            send_announces(nodes, *this, listen_port, info_hash, flags);
        }));
    ta->start();
}

// Does at most one thing per call: a bootstrap while the table is shallow and the interval has
// passed, or else a refresh of a single node.
void node::tick() {
    auto const now = utility::engine_clock::now();
    if (m_last_self_refresh + self_refresh_interval < now && m_table.depth() < self_refresh_depth) {
        node_id target = m_id;
        make_id_secret(target);
        boost::intrusive_ptr<bt::bootstrap> const r(new bt::bootstrap(*this, target, find_data::nodes_callback()));
        r->start();
        m_last_self_refresh = now;
        return;
    }
    node_entry const* const ne = m_table.next_refresh();
    if (ne == nullptr || ne->id == m_id) return;
    // Id and endpoint are copied out first, so the send doesn't depend on the table's entry
    // staying put.
    node_id const id = ne->id;
    udp::endpoint const ep = ne->ep();
    // Turns the distance into a bucket index: an exponent of 157 gives bucket 2, and the greatest,
    // 159, gives bucket 0.
    send_single_refresh(ep, 159 - distance_exp(m_id, id), id);
}

node::duration node::connection_timeout() {
    duration const d = m_rpc.tick();
    auto const now = utility::engine_clock::now();
    // Storage upkeep rides on the RPC timer. One minute after the last storage tick this returns
    // early; at two minutes or more it runs. Either way the delay returned is the one m_rpc.tick()
    // asked for.
    if (now - storage_tick_interval < m_last_tracker_tick) return d;
    m_last_tracker_tick = now;
    m_storage->tick();
    return d;
}

void node::status(std::vector<dht_routing_bucket>& table, std::vector<dht_lookup>& requests) {
    m_table.status(table);
    // Held across each a->status() call. The mutex is not recursive, so status() must not add or
    // remove a lookup, as both take the same lock.
    std::lock_guard<std::mutex> const lock(m_mutex);
    for (traversal_algorithm* a : m_running_requests) {
        requests.emplace_back();
        a->status(requests.back());
    }
}

// ---- the node's observers ----

void ping_observer::reply(msg const& m) {
    // Set before the checks, so the observer counts as finished even if the reply turns out to
    // hold nothing of use.
    flags |= flag_done;
    bdecode_node const r = m.message.dict_find_dict("r");
    if (!r) {
        if (dht_log_on()) dht_log(boost::format("[%x] missing response dict") % static_cast<void const*>(algorithm()));
        return;
    }
    bdecode_node const nodes = r.dict_find_string("nodes");
    if (!nodes) return;
    routing_table& table = algorithm()->get_node().table();
    char const* p = nodes.string_ptr();
    char const* const end = p + nodes.string_length();
    // Each entry is 20 id bytes plus 6 endpoint bytes, and a short tail is ignored: 60 bytes give
    // 2 nodes and leave 8 unread.
    while (end - p >= 26) {
        // The id is read into its own variable before p moves on. Folding both reads into the call
        // below would leave their order open, since C++ doesn't fix the order in which arguments
        // are evaluated.
        node_id const id(p);
        p += 20;
        table.heard_about(id, read_v4_endpoint(p));
    }
}

}  // namespace libvelmora::bt
