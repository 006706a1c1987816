// The DHT's lookup kinds (layout in find_data.hpp).
#include "libvelmora/bt_dht/find_data.hpp"

#include "dht_log.hpp"

#include "libvelmora/bt_dht/msg.hpp"
#include "libvelmora/bt_dht/node.hpp"
#include "libvelmora/bt_dht/routing_table.hpp"
#include "libvelmora/bt_dht/rpc_manager.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility_torrent/bdecode.hpp"
#include "libvelmora/utility_torrent/entry.hpp"

namespace libvelmora::bt {

using boost::asio::ip::tcp;
using boost::asio::ip::udp;
using dht_detail::dht_log;
using dht_detail::dht_log_on;
using utility::bdecode_node;

namespace {

// Seeds a bootstrap keeps; they were offered with random ids.
constexpr std::size_t max_seed_nodes = 32;

// Log helper: id2string() makes raw token and id bytes printable before they reach a log line.
std::string hex(std::string const& bytes) { return utility::id2string(bytes); }

}  // namespace

// Appends compact peers to out and leaves what it already holds in place. The two kinds of bad
// item differ: a string that isn't 6 bytes is skipped, while an item that isn't a string stops the
// whole read, keeping the peers gathered so far.
void read_endpoint_list(bdecode_node const& n, std::vector<tcp::endpoint>& out) {
    if (n.type() != bdecode_node::list_t) return;
    for (int i = 0; i < n.list_size(); ++i) {
        bdecode_node const e = n.list_at(i);
        if (e.type() != bdecode_node::string_t) return;
        if (e.string_length() != 6) continue;
        char const* p = e.string_ptr();
        // Six bytes are a 4-byte IPv4 address followed by a 2-byte port. p is a local copy because
        // read_v4_endpoint() advances the pointer it is given.
        out.push_back(read_v4_endpoint<tcp::endpoint>(p));
    }
}

// ---- find_data ----

find_data::find_data(node& n, node_id const& target, nodes_callback nodes)
    : traversal_algorithm(n, target), m_nodes_handler(std::move(nodes)) {}

// Builds the observer in the caller's memory p, so nothing is allocated here. The observer takes a
// counted reference to this lookup, which keeps the lookup alive while a query is outstanding; the
// lookup must therefore be held by intrusive_ptr and not live on the stack.
observer_ptr find_data::new_observer(void* p, udp::endpoint const& ep, node_id const& id) {
    return observer_ptr(new (p) find_data_observer(boost::intrusive_ptr<traversal_algorithm>(this), ep, id));
}

void find_data::start() {
    // Entries added by the caller before start() take precedence, as node::bootstrap() does with
    // its seeds. The routing table is consulted only when there are none, and nodes not yet
    // confirmed are accepted too, so that a young table can still supply starting points.
    if (m_results.empty()) {
        std::vector<node_entry> nodes;
        m_node.table().find_node(target(), nodes, routing_table::include_unconfirmed, 0);
        for (node_entry const& n : nodes) add_entry(n.id, n.ep(), observer::flag_starting);
    }
    traversal_algorithm::start();
}

// Called from find_data_observer::reply() with the id found in the reply. A second token from the
// same id replaces the first, so done() hands out the latest one.
void find_data::got_write_token(node_id const& id, std::string token) {
    if (dht_log_on())
        dht_log(boost::format("adding write token|token=%1%|id=%2%|alg=%3%|") % hex(token) % hex(id.to_string()) %
                identity());
    m_tokens[id] = std::move(token);
}

void find_data::done() {
    // Set before the handler runs, because get_peers::invoke() reads it to refuse further queries
    // from a lookup that has ended.
    m_finished = true;
    if (dht_log_on()) dht_log(boost::format("DONE|type=%1%|alg=%2%|") % name() % identity());

    std::vector<std::pair<node_entry, std::string>> results;
    // Only entries that pass both tests below use up this budget. With a bucket size of 8 and ten
    // results of which the first three never responded, the remaining seven can still all be
    // handed over.
    int remaining = m_node.table().bucket_size();
    for (std::size_t i = 0; i < m_results.size() && remaining > 0; ++i) {
        observer const& o = *m_results[i];
        std::string const addr = print_address(o.target_addr());
        if (!(o.flags & observer::flag_responded)) {
            if (dht_log_on()) dht_log(boost::format("not alive|addr=%1%|alg=%2%|") % addr % identity());
            continue;
        }
        // Tokens are stored under the id from the reply and looked up under the observer's id. A
        // node without a token is left out because the handler needs one per node:
        // send_announces() puts it into each announce_peer.
        auto const token = m_tokens.find(o.id());
        if (token == m_tokens.end()) {
            if (dht_log_on()) dht_log(boost::format("no write token|addr=%1%|alg=%2%|") % addr % identity());
            continue;
        }
        results.emplace_back(node_entry(o.id(), o.target_ep(), 0xffff, false), token->second);
        if (dht_log_on()) dht_log(boost::format("send annouce peer soon|addr=%1%|alg=%2%|") % addr % identity());
        --remaining;
    }
    // The handler may start queries whose observers outlive this call; keep this lookup
    // alive until the base has let go of its results.
    boost::intrusive_ptr<traversal_algorithm> const keep(this);
    // The handler gets the list even when it is empty, so a caller can tell that the lookup ended
    // without usable nodes.
    if (m_nodes_handler) m_nodes_handler(results);
    traversal_algorithm::done();
}

// ---- get_peers ----

get_peers::get_peers(node& n, node_id const& info_hash, peers_callback peers, nodes_callback nodes)
    : find_data(n, info_hash, std::move(nodes)), m_peers_handler(std::move(peers)) {}

// Overrides the find_data version so that replies go through get_peers_observer::reply(), which
// reads "values" before doing the common work. That method casts its algorithm to get_peers, so
// this observer type must only be created for a get_peers lookup.
observer_ptr get_peers::new_observer(void* p, udp::endpoint const& ep, node_id const& id) {
    return observer_ptr(new (p) get_peers_observer(boost::intrusive_ptr<traversal_algorithm>(this), ep, id));
}

bool get_peers::invoke(observer_ptr o) {
    if (m_finished) {
        // An ended lookup never counts as complete again, so it cannot end twice.
        m_invoke_count = 0xffff;
        return false;
    }
    utility::entry e;
    e["y"] = "q";
    e["q"] = "get_peers";
    // The lookup's target doubles as the info-hash asked for, so one query brings both peers and
    // closer nodes.
    e["a"]["info_hash"] = target().to_string();
    return m_node.rpc().invoke(e, o->target_ep(), o);
}

// The handler may be empty: bootstrap passes none, since it only wants nodes. Otherwise it runs
// once per reply that carries a "values" list, so it must cope with several calls and with an
// empty vector.
void get_peers::got_peers(std::vector<tcp::endpoint> const& peers) {
    if (m_peers_handler) m_peers_handler(peers);
}

// ---- bootstrap ----

bootstrap::bootstrap(node& n, node_id const& target, nodes_callback nodes)
    : get_peers(n, target, peers_callback(), std::move(nodes)) {}

bool bootstrap::invoke(observer_ptr o) {
    // Works on a copy, so make_id_secret() leaves the node's own id untouched. The query asks for
    // this derived id rather than for target(), and it is derived anew for each query.
    node_id info_hash = m_node.nid();
    make_id_secret(info_hash);
    utility::entry e;
    e["y"] = "q";
    e["q"] = "get_peers";
    e["a"]["info_hash"] = info_hash.to_string();
    return m_node.rpc().invoke(e, o->target_ep(), o);
}

void bootstrap::done() {
    if (dht_log_on()) dht_log(boost::format("bootstrap done, pinging remaining nodes|alg=%1%|") % identity());
    // Candidates the lookup never got round to querying are contacted directly through
    // node::add_node(). This has to come before find_data::done(), which ends in the base
    // releasing m_results.
    for (observer_ptr const& o : m_results)
        if (!(o->flags & observer::flag_queried)) m_node.add_node(o->target_ep());
    find_data::done();
}

// Drops entries from the front and keeps the last 32: of 40 entries the first 8 go.
// node::bootstrap() calls it after adding its seeds and before start(), while no query is out yet.
void bootstrap::trim_seed_nodes() {
    if (m_results.size() > max_seed_nodes)
        m_results.erase(m_results.begin(), m_results.end() - std::ptrdiff_t(max_seed_nodes));
}

// ---- observers ----

void find_data_observer::reply(msg const& m) {
    // A reply without a usable "r" or "id" ends in timeout() instead of done(), so the lookup
    // treats the node as one that failed to answer.
    bdecode_node const r = m.message.dict_find_dict("r");
    traversal_algorithm* const alg = algorithm();
    if (!r) {
        if (dht_log_on()) dht_log(boost::format("missing response dict|alg=%1%|") % static_cast<void const*>(alg));
        timeout();
        return;
    }
    bdecode_node const id = r.dict_find_string("id");
    // node_id reads 20 bytes from the pointer without knowing the string's length, so the length
    // has to be checked first.
    if (!id || id.string_length() != 20) {
        if (dht_log_on()) dht_log(boost::format("invalid id in response|alg=%1%|") % static_cast<void const*>(alg));
        timeout();
        return;
    }
    bdecode_node const token = r.dict_find_string("token");
    // The token is stored before done() is called, because find_data::done() drops nodes that have
    // no token on record. A reply without a token is still accepted as an answer.
    if (token) static_cast<find_data*>(alg)->got_write_token(node_id(id.string_ptr()), token.string_value());
    traversal_observer::reply(m);
    done();
}

void get_peers_observer::reply(msg const& m) {
    bdecode_node const r = m.message.dict_find_dict("r");
    auto* const alg = static_cast<get_peers*>(algorithm());
    if (!r) {
        if (dht_log_on()) dht_log(boost::format("missing response dict|alg=%1%|") % static_cast<void const*>(alg));
        timeout();
        return;
    }
    bdecode_node const values = r.dict_find_list("values");
    if (values) {
        std::vector<tcp::endpoint> peers;
        std::size_t count = 0;
        // Two layouts are accepted: one string holding many 6-byte entries, or a list with one
        // string per peer. A list with a single 6-byte string fits both and yields the same one
        // peer either way.
        if (values.list_size() == 1 && values.list_at(0).type() == bdecode_node::string_t) {
            // One string of concatenated entries; a short tail is ignored.
            bdecode_node const s = values.list_at(0);
            // read_v4_endpoint() moves p on by 6 each time, which is what ends the loop. A 20-byte
            // string gives 3 peers and leaves 2 bytes unread.
            char const* p = s.string_ptr();
            char const* const end = p + s.string_length();
            while (end - p >= 6) peers.push_back(read_v4_endpoint<tcp::endpoint>(p));
            count = std::size_t(s.string_length()) / 6;
        } else {
            read_endpoint_list(values, peers);
            // Counts list items, including those read_endpoint_list() skips. The figure is used
            // for the log line alone.
            count = std::size_t(values.list_size());
        }
        bdecode_node const id = r.dict_find_string("id");
        if (id && id.string_length() == 20 && dht_log_on()) {
            node_id const nid(id.string_ptr());
            dht_log(boost::format("PEERS|invoke-count=%1%|branch-factor=%2%|addr=%3%|id=%4%|distance=%5%|"
                                  "peer_num=%6%|alg=%7%|") %
                    alg->invoke_count() % alg->branch_factor() % print_address(target_addr()) %
                    hex(nid.to_string()) % distance_exp(alg->target(), nid) % count %
                    static_cast<void const*>(alg));
        }
        alg->got_peers(peers);
    }
    // Runs last because it finishes this observer through done() or timeout(); the peers have to
    // be delivered before that can end the lookup. It also handles the id and token, which is why
    // neither is stored above.
    find_data_observer::reply(m);
}

}  // namespace libvelmora::bt
