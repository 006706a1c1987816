// The DHT routing table (layout in routing_table.hpp).
#include "libvelmora/bt_dht/routing_table.hpp"

#include "dht_log.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/time_units.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace libvelmora::bt {

using dht_detail::dht_log;
using dht_detail::dht_log_on;

namespace {

// Live-list sizes of buckets 0 to 3, in multiples of k.
constexpr int size_exceptions[] = {16, 8, 4, 2};
// add_node_impl() asks for no further split once the table has this many buckets.
constexpr int max_buckets = 159;

std::string id_text(node_id const& id) { return utility::id2string(id.to_string()); }

template <class List, class Pred>
auto find_in(List& l, Pred p) {
    return std::find_if(l.begin(), l.end(), p);
}

// The first entry of highest rtt (first of equals) among [first, last), given as
// positions into the list.
template <class It, class Get>
It highest_rtt(It first, It last, Get get) {
    // last doubles as the mark for nothing chosen yet, so an empty range returns last and the
    // caller has to test for it before dereferencing.
    It best = last;
    for (It i = first; i != last; ++i)
        if (best == last || get(*i).rtt > get(*best).rtt) best = i;
    return best;
}

}  // namespace

bool verify_node_address(dht_settings const& settings, node_id const& id, boost::asio::ip::address const& addr) {
    return !settings.require_node_id_match || verify_id(id, addr);
}

// The table starts without buckets; find_bucket() creates the first one on demand.
routing_table::routing_table(node_id const& id, int bucket_size, dht_settings const& settings)
    : m_config(settings), m_self_id(id), m_k(bucket_size) {
    m_buckets.reserve(30);
}

// With larger first buckets and k = 8 the limits are 128, 64, 32 and 16, then 8 from bucket 4 on.
// The index need not exist yet: callers also ask for the bucket after the last one.
int routing_table::bucket_limit(int bucket) const {
    if (m_config.larger_first_buckets && bucket >= 0 && bucket < 4) return m_k * size_exceptions[bucket];
    return m_k;
}

// add_node_impl() turns these endpoints away, so a router does not take up a place in a bucket.
void routing_table::add_router_node(boost::asio::ip::udp::endpoint const& router) { m_routers.insert(router); }

routing_table::table_t::iterator routing_table::find_bucket(node_id const& id) {
    if (m_buckets.empty()) m_buckets.emplace_back();
    // The index is the number of leading bits an id shares with our own, capped at the last
    // bucket, which therefore holds everything not yet split off. With three buckets, an id
    // sharing five bits has distance_exp 154 and index 5, and lands in bucket 2.
    int const index = std::min(159 - distance_exp(m_self_id, id), int(m_buckets.size()) - 1);
    return m_buckets.begin() + index;
}

// Looks through the whole table, since an endpoint says nothing about the bucket. The pointer and
// the iterator hold only until the list or the table is next changed.
node_entry* routing_table::find_node(boost::asio::ip::udp::endpoint const& ep, table_t::iterator* bucket) {
    union_endpoint const want(ep);
    for (auto i = m_buckets.begin(); i != m_buckets.end(); ++i) {
        for (bucket_t* l : {&i->replacement_nodes, &i->live_nodes}) {
            auto j = find_in(*l, [&](node_entry const& n) { return n.udp_ep == want; });
            if (j != l->end()) {
                *bucket = i;
                return &*j;
            }
        }
    }
    *bucket = m_buckets.end();
    return nullptr;
}

// n must point into one of the two lists of this bucket; comparing it with their storage tells
// which. The address has to be released before the erase, because n refers to another entry or to
// none afterwards.
void routing_table::remove_node(node_entry* n, table_t::iterator bucket) {
    for (bucket_t* l : {&bucket->replacement_nodes, &bucket->live_nodes}) {
        if (l->empty() || n < l->data() || n >= l->data() + l->size()) continue;
        m_addresses.erase(n->addr());
        l->erase(l->begin() + (n - l->data()));
        return;
    }
}

void routing_table::heard_about(node_id const& id, boost::asio::ip::udp::endpoint const& ep) {
    // The table keeps usable IPv4 endpoints only; anything else is refused, never stored.
    if (!is_node_address_usable(m_config, ep)) return;
    if (!verify_node_address(m_config, id, ep.address())) return;
    // Hearsay enters with an unknown rtt and as not pinged, so it can fill free room but cannot
    // push out a live node.
    add_node(node_entry(id, ep, 0xffff, false));
}

bool routing_table::node_seen(node_id const& id, boost::asio::ip::udp::endpoint const& ep, int rtt) {
    if (!is_node_address_usable(m_config, ep)) return false;
    if (!verify_node_address(m_config, id, ep.address())) return false;
    return add_node(node_entry(id, ep, rtt, true));
}

// Returns true when the node is stored or was already known, be it as a live node or only as a
// replacement. Each split_needed from add_node_impl() leads to one split and a new attempt,
// because the split may have changed both the node's bucket and the room in it.
bool routing_table::add_node(node_entry const& e) {
    add_status s = add_node_impl(e);
    if (s == added) return true;
    while (s == split_needed) {
        split_bucket();
        // Deep tables split once per insertion; the node is then only retried.
        if (m_buckets.size() > 50) return add_node_impl(e) == added;
        // A split moves live nodes into the new bucket without a limit. If all of them landed
        // there it can be over its own, so it is split again before the node is retried.
        if (int(m_buckets.back().live_nodes.size()) > bucket_limit(int(m_buckets.size()) - 1)) continue;
        s = add_node_impl(e);
        if (s == added) return true;
    }
    return false;
}

// Takes the entry by value because the record of a known replacement node may take its place
// below. The order is fixed: settle conflicts over the endpoint, then over the id, then over the
// network, and only then look for room. m_addresses has to change along with every entry that is
// stored or dropped, or the duplicate test goes wrong.
routing_table::add_status routing_table::add_node_impl(node_entry e) {
    bool const restrict_ips = m_config.restrict_routing_ips;
    if (m_routers.count(e.ep())) return rejected;
    if (e.id == m_self_id) return rejected;

    // The address count is a cheap test that spares most new nodes the scan of the whole table in
    // find_node().
    if (m_addresses.count(e.addr()) > 0) {
        table_t::iterator existing_bucket;
        node_entry* const existing = find_node(e.ep(), &existing_bucket);
        if (existing == nullptr) {
            // The address is stored under another port.
            if (restrict_ips) {
                if (dht_log_on())
                    dht_log(boost::format("ignoring node (duplicate IP):%1% %2%|") % id_text(e.id) %
                            print_address(e.addr()));
                return rejected;
            }
        } else if (existing->id == e.id) {
            // Sighted again: a replacement node stays a replacement node.
            existing->timeout_counter = 0;
            if (e.pinged()) {
                existing->update_rtt(e.rtt);
                existing->last_contact = e.last_contact;
            }
            return added;
        } else if (e.pinged()) {
            // The endpoint answers under a new id: the old entry goes.
            remove_node(existing, existing_bucket);
        } else if (restrict_ips) {
            // An id that was only heard about does not displace the entry holding the endpoint.
            // Without the restriction it goes on, and both ids may be stored for one endpoint.
            return rejected;
        }
    }

    auto const i = find_bucket(e.id);
    int const bucket_index = int(i - m_buckets.begin());
    bool const last_bucket = i + 1 == m_buckets.end();
    int const lim = bucket_limit(bucket_index);
    int const next_lim = bucket_limit(bucket_index + 1);
    bucket_t& b = i->live_nodes;
    bucket_t& rb = i->replacement_nodes;
    auto const same_id = [&](node_entry const& n) { return n.id == e.id; };

    if (auto j = find_in(b, same_id); j != b.end()) {
        // An id stays bound to the endpoint it was stored with; a claim to it from elsewhere is
        // refused even if that node has answered.
        if (!(j->udp_ep == e.udp_ep)) return rejected;
        j->timeout_counter = 0;
        j->update_rtt(e.rtt);
        return added;
    }
    if (auto j = find_in(rb, same_id); j != rb.end()) {
        if (!(j->udp_ep == e.udp_ep)) return rejected;
        j->timeout_counter = 0;
        j->update_rtt(e.rtt);
        // The node leaves the replacement list and competes for a live place with its recorded
        // history. The copy must come before the erase. Taking the node out also keeps same_net
        // from matching it against itself, and its address is counted again wherever it is stored
        // below.
        e = *j;
        m_addresses.erase(j->addr());
        rb.erase(j);
    }

    if (restrict_ips) {
        // Only this bucket is searched, so nodes whose addresses differ just in the last byte may
        // still sit in different buckets.
        auto const same_net = [&](node_entry const& n) { return compare_ip_cidr(n.addr(), e.addr()); };
        node_entry const* other = nullptr;
        if (auto j = find_in(b, same_net); j != b.end())
            other = &*j;
        else if (auto r = find_in(rb, same_net); r != rb.end())
            other = &*r;
        if (other != nullptr) {
            if (dht_log_on())
                dht_log(boost::format("ignoring node: %1% %2% existing node: %3% %4%") % id_text(e.id) %
                        print_address(e.addr()) % id_text(other->id) % print_address(other->addr()));
            return rejected;
        }
    }

    // A split needs the last bucket, a newcomer without failures and, past bucket 0, more than one
    // live node in the bucket before. The last condition keeps the table from growing deeper
    // behind a nearly empty bucket.
    bool const can_split = last_bucket && int(m_buckets.size()) < max_buckets && e.fail_count() == 0 &&
                           (bucket_index == 0 || m_buckets[bucket_index - 1].live_nodes.size() > 1);

    // A bucket that can split fills only to the limit of its successor, as all its nodes might
    // move there. With larger first buckets and k = 8, bucket 0 asks for a split at 64 live nodes
    // and may use its full 128 once it is no longer last.
    if (int(b.size()) < (can_split ? next_lim : lim)) {
        if (b.empty()) b.reserve(lim);
        b.push_back(e);
        m_addresses.insert(e.addr());
        return added;
    }

    if (e.pinged() && e.fail_count() == 0) {
        auto overwrite = [&](node_entry& victim) {
            // The old address must be released first, since the assignment overwrites it. The
            // victim is dropped, not kept as a replacement.
            m_addresses.erase(victim.addr());
            victim = e;
            m_addresses.insert(e.addr());
        };
        // Victims are tried from the least proven on: a node that never answered, then the one
        // with the most failures, then one picked by prefix and rtt.
        if (auto j = find_in(b, [](node_entry const& n) { return !n.pinged(); }); j != b.end()) {
            overwrite(*j);
            return added;
        }
        auto const most_failed = std::max_element(
            b.begin(), b.end(), [](node_entry const& l, node_entry const& r) { return l.fail_count() < r.fail_count(); });
        if (most_failed != b.end() && most_failed->fail_count() > 0) {
            overwrite(*most_failed);
            return added;
        }
        if (replace_by_prefix(b, e, bucket_index, last_bucket, lim)) return added;
    }

    // Reached only when no live node could be replaced, so the table deepens no earlier than
    // needed.
    if (can_split) return split_needed;

    if (int(rb.size()) >= m_k) {
        auto j = find_in(rb, [](node_entry const& n) { return !n.pinged(); });
        // With every replacement pinged, the front of the list makes room.
        if (j == rb.end()) j = rb.begin();
        m_addresses.erase(j->addr());
        rb.erase(j);
    }
    if (rb.empty()) rb.reserve(m_k);
    rb.push_back(e);
    m_addresses.insert(e.addr());
    return added;
}

// Spreads the live nodes over the ids the bucket covers, so that lookups find one near many
// targets. Returns false, with the bucket unchanged, when the newcomer is not faster than the node
// it would replace.
bool routing_table::replace_by_prefix(bucket_t& b, node_entry const& e, int bucket_index, bool last_bucket, int lim) {
    // The prefix is as many bits as it takes to number lim slots.
    int shift = 0;
    while (((lim - 1) << shift & 0x80) == 0) ++shift;
    // For lim = 8, 7 << 5 = 0xe0 is the first shift to reach bit 7, so shift is 5, the mask is
    // 0xe0 and three bits number eight slots.
    int const mask = (0xff << shift) & 0xff;

    node_id id = e.id;
    id <<= last_bucket ? bucket_index : bucket_index + 1;
    int const prefix = id[0] & mask;

    auto const get = [](node_entry const& n) -> node_entry const& { return n; };
    auto overwrite = [&](node_entry& victim) {
        m_addresses.erase(victim.addr());
        victim = e;
        m_addresses.insert(e.addr());
        if (dht_log_on())
            dht_log(boost::format("replacing node with higher RTT: %1% %2%|") % id_text(e.id) % print_address(e.addr()));
    };

    std::vector<node_entry*> candidates;
    for (node_entry& n : b)
        if (matching_prefix(n, mask, prefix, bucket_index)) candidates.push_back(&n);
    if (!candidates.empty()) {
        auto const deref = [](node_entry* p) -> node_entry const& { return *p; };
        auto const best = highest_rtt(candidates.begin(), candidates.end(), deref);
        // Equal rtt keeps the node already there, which avoids pointless exchanges.
        if ((*best)->rtt <= e.rtt) return false;
        overwrite(**best);
        return true;
    }

    // No live node shares the newcomer's prefix: free a slot that holds more than one.
    std::vector<int> holder(std::size_t(1) << (8 - shift), -1);
    // Makes sure the first holder of a slot is listed just once. If nodes 0, 2 and 5 fall into one
    // slot, duplicates receives 2, 0 and 5.
    std::vector<bool> shared(holder.size(), false);
    std::vector<node_entry*> duplicates;
    for (int k = 0; k < int(b.size()); ++k) {
        node_id nid = b[k].id;
        nid <<= bucket_index + 1;
        int const slot = (nid[0] & mask) >> shift;
        if (holder[slot] == -1) {
            holder[slot] = k;
            continue;
        }
        duplicates.push_back(&b[k]);
        if (!shared[slot]) {
            shared[slot] = true;
            duplicates.push_back(&b[holder[slot]]);
        }
    }
    if (!duplicates.empty()) {
        auto const deref = [](node_entry* p) -> node_entry const& { return *p; };
        // Here rtt only picks the victim and is not compared with the newcomer's: a better spread
        // is worth a slower node.
        overwrite(**highest_rtt(duplicates.begin(), duplicates.end(), deref));
        return true;
    }
    // Every live node has a slot of its own, so only speed is left to decide.
    auto const slowest = highest_rtt(b.begin(), b.end(), get);
    if (slowest == b.end() || slowest->rtt <= e.rtt) return false;
    overwrite(*slowest);
    return true;
}

// Divides the last bucket: nodes sharing exactly bucket_index leading bits with our id stay,
// closer ones move on. Entries only change lists, so m_addresses needs no update.
void routing_table::split_bucket() {
    int const bucket_index = int(m_buckets.size()) - 1;
    int const lim = bucket_limit(bucket_index);
    m_buckets.emplace_back();
    int const new_lim = bucket_limit(bucket_index + 1);
    // These references must be taken after emplace_back(), which may move the whole bucket array.
    routing_table_node& old = m_buckets[bucket_index];
    routing_table_node& fresh = m_buckets.back();
    // For bucket 2 the bound is 157: a node with distance_exp 157 stays and one with 156 moves.
    auto const belongs_to_new = [&](node_entry const& n) { return distance_exp(m_self_id, n.id) < 159 - bucket_index; };

    bucket_t kept;
    kept.reserve(old.live_nodes.capacity());
    for (node_entry& n : old.live_nodes) {
        if (belongs_to_new(n))
            fresh.live_nodes.push_back(std::move(n));
        else
            kept.push_back(std::move(n));
    }
    if (int(kept.size()) > lim) {
        // Live nodes beyond the limit become replacements rather than being lost. The resize then
        // cuts off their moved-from shells.
        std::move(kept.begin() + lim, kept.end(), std::back_inserter(old.replacement_nodes));
        kept.resize(std::size_t(lim));
    }
    old.live_nodes = std::move(kept);

    bucket_t still_replacements;
    // Replacements move up into live places the split has freed on either side. This has to follow
    // the live nodes, which have first claim to those places.
    for (node_entry& n : old.replacement_nodes) {
        if (!belongs_to_new(n)) {
            if (int(old.live_nodes.size()) < lim)
                old.live_nodes.push_back(std::move(n));
            else
                still_replacements.push_back(std::move(n));
        } else if (int(fresh.live_nodes.size()) < new_lim) {
            fresh.live_nodes.push_back(std::move(n));
        } else {
            fresh.replacement_nodes.push_back(std::move(n));
        }
    }
    old.replacement_nodes = std::move(still_replacements);
}

// Counts a failure only when id and endpoint both match, so a timeout at another endpoint using
// the same id does not harm the stored node. With a replacement at hand a live node goes at its
// first failure; without one it is kept until it reaches max_node_failures.
void routing_table::node_failed(node_id const& id, boost::asio::ip::udp::endpoint const& ep) {
    if (id == m_self_id) return;
    if (!ep.address().is_v4()) return;
    auto const i = find_bucket(id);
    bucket_t& b = i->live_nodes;
    bucket_t& rb = i->replacement_nodes;
    union_endpoint const where(ep);
    auto const same_id = [&](node_entry const& n) { return n.id == id; };

    auto const log_failure = [&](node_entry const& n) {
        if (!dht_log_on()) return;
        auto const up = std::chrono::duration_cast<std::chrono::seconds>(utility::engine_clock::now() - n.created_at);
        dht_log(boost::format("NODE FAILED id: %1% ip: %2% fails: %3% pinged: %4% up-time: %5%") % id_text(id) %
                print_endpoint(n.ep()) % n.fail_count() % (n.pinged() ? 1 : 0) % up.count());
    };

    auto const j = find_in(b, same_id);
    if (j == b.end()) {
        auto const r = find_in(rb, same_id);
        if (r != rb.end() && r->udp_ep == where) {
            r->timed_out();
            log_failure(*r);
        }
        return;
    }
    if (!(j->udp_ep == where)) return;

    if (rb.empty()) {
        j->timed_out();
        log_failure(*j);
        // A node that never answered gets no second chance. The log call stands before the erase
        // because it reads the entry.
        if (j->fail_count() >= m_config.max_node_failures || !j->pinged()) {
            m_addresses.erase(j->addr());
            b.erase(j);
        }
        return;
    }

    m_addresses.erase(j->addr());
    b.erase(j);
    // Sorted by rtt, the first pinged entry is the fastest proven one; failing that, the front is
    // taken. Its address stays counted, since it only moves from one list to the other.
    std::sort(rb.begin(), rb.end(), [](node_entry const& l, node_entry const& r) { return l.rtt < r.rtt; });
    auto k = find_in(rb, [](node_entry const& n) { return n.pinged(); });
    if (k == rb.end()) k = rb.begin();
    b.push_back(*k);
    rb.erase(k);
}

// Fills l with up to count live nodes near the target, k if count is 0. Replacements are not
// offered, and unconfirmed nodes only with include_unconfirmed. The entries are copies, so later
// changes to the table do not touch them.
void routing_table::find_node(node_id const& target, std::vector<node_entry>& l, int options, int count) {
    l.clear();
    ++m_searches;
    if (count == 0) count = m_k;
    auto const i = find_bucket(target);
    int const bucket_index = int(i - m_buckets.begin());
    l.reserve(std::size_t(bucket_limit(bucket_index)));
    bool const all = (options & include_unconfirmed) != 0;

    // Appends one bucket; true when the list is complete. A bucket that overflows the
    // count contributes its nodes nearest to the target, nearest first: the nearest are
    // chosen by the leading 64 bits of their distance (the whole distance on a tie)
    // without copying or fully sorting the bucket.
    struct near_node {
        std::uint64_t key;
        node_entry const* node;
    };
    // Kept between calls to reuse its memory. The pointers in it are good only during one take(),
    // which clears it first.
    thread_local std::vector<near_node> batch;
    auto const take = [&](routing_table_node const& bucket) {
        batch.clear();
        for (node_entry const& n : bucket.live_nodes) {
            if (!all && !n.confirmed()) continue;
            std::uint64_t key = 0;
            // The first id byte ends up highest, so comparing keys as integers orders them as the
            // distances themselves would be.
            for (int b = 0; b < 8; ++b) key = (key << 8) | std::uint64_t(n.id[b] ^ target[b]);
            batch.push_back({key, &n});
        }
        std::size_t const room = std::size_t(count) - l.size();
        // Nodes are sorted only when not all of them fit. Otherwise they are appended in stored
        // order, so the result as a whole is not sorted by distance.
        if (batch.size() > room) {
            auto const nearer = [&](near_node const& a, near_node const& b) {
                if (a.key != b.key) return a.key < b.key;
                return compare_ref(a.node->id, b.node->id, target);
            };
            std::partial_sort(batch.begin(), batch.begin() + std::ptrdiff_t(room), batch.end(), nearer);
            batch.resize(room);
        }
        for (near_node const& n : batch) l.push_back(*n.node);
        return int(l.size()) == count;
    };

    // The target's own bucket is nearest. Nodes in deeper buckets all first differ from the target
    // at the same bit, so they come next; shallower ones differ at an earlier bit and get farther
    // with each step down.
    for (auto j = i; j != m_buckets.end(); ++j)
        if (take(*j)) return;
    for (int j = bucket_index - 1; j >= 0; --j)
        if (take(m_buckets[std::size_t(j)])) return;
}

node_entry* routing_table::next_refresh() {
    node_entry* candidate = nullptr;
    for (auto i = m_buckets.rbegin(); i != m_buckets.rend(); ++i) {
        for (node_entry& n : i->live_nodes) {
            if (n.id == m_self_id) continue;
            // Strictly older wins, and the walk starts at the deepest bucket, so equal times
            // favour nodes closer to our id.
            if (candidate == nullptr || n.last_contact < candidate->last_contact) candidate = &n;
        }
    }
    // Stamped now, before any answer, so that the next call moves on to another node. The stamp is
    // therefore no proof that the node replied.
    if (candidate != nullptr) candidate->last_contact = utility::engine_clock::now();
    return candidate;
}

// Moves the hint of the previous call instead of counting anew, which takes few steps while the
// table changes slowly. With k = 8 it goes deeper while the next bucket has at least 4 live nodes
// and back while the one before has fewer. An empty table gives -1 or another negative hint.
int routing_table::depth() {
    int const last = int(m_buckets.size()) - 1;
    if (m_depth_hint > last) m_depth_hint = last;
    // A hint left negative by an empty table starts over once buckets exist.
    if (m_depth_hint < 0 && last >= 0) m_depth_hint = 0;
    if (m_depth_hint < 0) return m_depth_hint;
    int const half = m_k / 2;
    while (m_depth_hint < last && int(m_buckets[std::size_t(m_depth_hint) + 1].live_nodes.size()) >= half)
        ++m_depth_hint;
    while (m_depth_hint > 0 && int(m_buckets[std::size_t(m_depth_hint) - 1].live_nodes.size()) < half)
        --m_depth_hint;
    return m_depth_hint;
}

bool routing_table::is_full(int bucket) const {
    if (bucket < 0 || bucket >= int(m_buckets.size())) return false;
    routing_table_node const& b = m_buckets[std::size_t(bucket)];
    // Full means no room in either list; an index outside the table counts as not full.
    return int(b.live_nodes.size()) >= bucket_limit(bucket) && int(b.replacement_nodes.size()) >= m_k;
}

int routing_table::bucket_size(int bucket) const {
    if (m_buckets.empty()) return 0;
    // An index past the end reports the last bucket, which still holds the nodes of all deeper
    // ones.
    int const index = std::clamp(bucket, 0, int(m_buckets.size()) - 1);
    return int(m_buckets[std::size_t(index)].live_nodes.size());
}

// Bucket positions depend on our own id, so every node is inserted afresh. The new id must be set
// and the addresses cleared first, or the nodes would be placed by the old id and could be refused
// as duplicates of themselves. Live nodes go before replacements to keep their claim to live
// places; a node refused on the way is dropped.
void routing_table::update_node_id(node_id const& id) {
    m_self_id = id;
    m_addresses.clear();
    table_t old;
    old.swap(m_buckets);
    m_buckets.reserve(30);
    for (routing_table_node const& b : old)
        for (node_entry const& n : b.live_nodes) add_node(n);
    for (routing_table_node const& b : old)
        for (node_entry const& n : b.replacement_nodes) add_node(n);
}

// Appends one record per bucket in index order and leaves what s already holds.
void routing_table::status(std::vector<dht_routing_bucket>& s) const {
    for (routing_table_node const& b : m_buckets) {
        dht_routing_bucket r;
        r.live_count = int(b.live_nodes.size());
        r.replacement_count = int(b.replacement_nodes.size());
        s.push_back(r);
    }
}

// Either callback may be null to skip its list. The callbacks must not change the table, whose
// lists are being walked.
void routing_table::for_each_node(void (*fun1)(void*, node_entry const&), void (*fun2)(void*, node_entry const&),
                                  void* userdata) const {
    for (routing_table_node const& b : m_buckets) {
        if (fun1)
            for (node_entry const& n : b.live_nodes) fun1(userdata, n);
        if (fun2)
            for (node_entry const& n : b.replacement_nodes) fun2(userdata, n);
    }
}

void routing_table::replacement_cache(bucket_t& nodes) const {
    for (routing_table_node const& b : m_buckets)
        nodes.insert(nodes.end(), b.replacement_nodes.begin(), b.replacement_nodes.end());
}

std::tuple<int, int, int> routing_table::size() const {
    int live = 0, replacements = 0, confirmed = 0;
    for (routing_table_node const& b : m_buckets) {
        live += int(b.live_nodes.size());
        replacements += int(b.replacement_nodes.size());
        for (node_entry const& n : b.live_nodes)
            if (n.confirmed()) ++confirmed;
    }
    return {live, replacements, confirmed};
}

// Estimates the size of the DHT from how densely the first bucket with fewer than k live nodes is
// filled. Bucket i covers one part in 2^(i+1) of all ids. With k = 8, three full buckets and 5
// nodes in the next, the result is 5 << 4 = 80.
std::int64_t routing_table::num_global_nodes() const {
    int deepest = 0;
    int last_count = 0;
    bool found = false;
    for (routing_table_node const& b : m_buckets) {
        if (int(b.live_nodes.size()) < m_k) {
            last_count = int(b.live_nodes.size());
            found = true;
            break;
        }
        ++deepest;
    }
    if (!found && !m_buckets.empty()) last_count = int(m_buckets.back().live_nodes.size());
    // With no full bucket there is nothing to scale up from, so just the nodes seen and ourselves
    // count; an empty table gives 1.
    if (deepest == 0) return last_count + 1;
    // Too few nodes make a poor sample, so the last full bucket serves instead: with 2 nodes in
    // place of 5 above, 8 << 3 = 64.
    if (last_count < m_k / 2) return std::int64_t(m_k) << deepest;
    return std::int64_t(last_count) << (deepest + 1);
}

}  // namespace libvelmora::bt
