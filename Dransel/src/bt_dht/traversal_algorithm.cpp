// The iterative lookup and the common part of its observers' replies (layout in
// traversal_algorithm.hpp).
#include "libvelmora/bt_dht/traversal_algorithm.hpp"

#include "dht_log.hpp"

#include "libvelmora/bt_dht/msg.hpp"
#include "libvelmora/bt_dht/node.hpp"
#include "libvelmora/bt_dht/routing_table.hpp"
#include "libvelmora/bt_dht/rpc_manager.hpp"
#include "libvelmora/utility/conversions.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace libvelmora::bt {

using boost::asio::ip::udp;
using dht_detail::dht_log;
using dht_detail::dht_log_on;

namespace {

std::string hex_id(node_id const& id) { return utility::id2string(id.to_string()); }

// The /24 network of an IPv4 address, as a number.
std::uint32_t prefix24(boost::asio::ip::address const& a) { return a.to_v4().to_uint() & 0xffffff00u; }

}  // namespace

void intrusive_ptr_add_ref(traversal_algorithm* p) {
    BOOST_ASSERT(p->m_ref_count < 0xffff);
    ++p->m_ref_count;
}

// Each observer holds its lookup, and m_results holds the observers, so the count cannot reach
// zero while candidates are listed. done breaks this ring by emptying the list.
void intrusive_ptr_release(traversal_algorithm* p) {
    BOOST_ASSERT(p->m_ref_count > 0);
    if (--p->m_ref_count == 0) delete p;
}

traversal_algorithm::traversal_algorithm(node& n, node_id const& target) : m_node(n), m_target(target) {
    if (dht_log_on())
        dht_log(boost::format("NEW target|id=%1%|k=%2%|alg=%3%|") % hex_id(target) % m_node.table().bucket_size() %
                identity());
}

traversal_algorithm::~traversal_algorithm() { m_node.remove_traversal_algorithm(this); }

void* traversal_algorithm::allocate_observer() { return m_node.rpc().allocate_observer(); }

void traversal_algorithm::free_observer(void* p) { m_node.rpc().free_observer(p); }

// p must be a block from allocate_observer, since the last release of the observer hands it back
// to that pool. An override may build another observer type if it fits the block.
observer_ptr traversal_algorithm::new_observer(void* p, udp::endpoint const& ep, node_id const& id) {
    return observer_ptr(new (p) null_observer(boost::intrusive_ptr<traversal_algorithm>(this), ep, id));
}

// Sends nothing. add_requests then marks each candidate it tries as failed, and with no query in
// flight the lookup ends at once.
bool traversal_algorithm::invoke(observer_ptr) { return false; }

void traversal_algorithm::init() {
    // At least one, because with a branch factor of zero add_requests would send nothing and the
    // lookup would end without asking anyone.
    m_branch_factor = static_cast<std::uint16_t>(std::max(1, m_node.branch_factor()));
    m_node.add_traversal_algorithm(this);
}

// Routers are added only when fewer than three candidates are known. init has to come before
// add_requests, which reads the branch factor. When no query can be sent, the lookup is finished
// before start returns.
void traversal_algorithm::start() {
    if (m_results.size() < 3) add_router_entries();
    init();
    if (add_requests()) done();
}

// Keeps m_results sorted by distance to the target, free of repeated ids and at most max_results
// long. A candidate turned down on the way is released with o, which returns its block to the
// pool.
void traversal_algorithm::add_entry(node_id const& id, udp::endpoint const& addr, std::uint8_t flags) {
    // A node that names "this network", multicast, broadcast, port 0 or this node itself
    // is asked nothing.
    if (!is_node_address_usable(m_node.settings(), addr)) {
        if (dht_log_on())
            dht_log(boost::format("traversal UNUSABLE node|addr=%1%|port=%2%|alg=%3%|") % print_address(addr.address()) %
                    addr.port() % identity());
        return;
    }
    void* const p = allocate_observer();
    if (p == nullptr) {
        if (dht_log_on()) dht_log(boost::format("failed to allocate memory or observer. aborting!|alg=%1%|") % identity());
        done();
        return;
    }
    observer_ptr o = new_observer(p, addr, id);
    // A router comes without an id. A random one gives it a place in the sorted list, and
    // flag_no_id keeps failed from reporting this invented id to the routing table.
    if (id.is_all_zeros()) {
        o->set_id(generate_random_id());
        o->flags |= observer::flag_no_id;
    }
    o->flags |= flags;

    auto const closer = [this](observer_ptr const& lhs, observer_ptr const& rhs) {
        return compare_ref(lhs->id(), rhs->id(), m_target);
    };
    // Finds the first candidate that is not closer than the new one. Different ids have different
    // distances to one target, so a duplicate can only stand at this position. With target 0 and
    // ids 2, 5 and 9, a new 5 lands on the old 5.
    auto const at = std::lower_bound(m_results.begin(), m_results.end(), o, closer);
    if (at != m_results.end() && (*at)->id() == o->id()) return;

    if (m_node.settings().restrict_lookup_ips && !(flags & observer::flag_starting)) {
        std::uint32_t const prefix = prefix24(addr.address());
        if (m_ip_prefixes.count(prefix) != 0) {
            if (dht_log_on())
                dht_log(boost::format("traversal DUPLICATE node|id=%1%|addr=%2%|type=%3%|alg=%4%|") %
                        hex_id(m_target) % print_address(addr.address()) % name() % identity());
            return;
        }
        m_ip_prefixes.insert(prefix);
    }

    if (dht_log_on())
        dht_log(boost::format("ADD id|id=%1%|addr=%2%|distance=%3%|invoke-count=%4%|type=%5%|alg=%6%|") %
                hex_id(o->id()) % print_address(addr.address()) % distance_exp(m_target, o->id()) % m_invoke_count %
                name() % identity());
    // The position found above is still valid because nothing has changed m_results since; a
    // re-sort in between would break it.
    m_results.insert(at, std::move(o));

    if (m_results.size() > std::size_t(max_results)) {
        for (std::size_t i = max_results; i < m_results.size(); ++i) {
            // Only a query still in flight is in m_invoke_count. flag_done silences its later
            // report, so the count is lowered here; otherwise it would never return to zero.
            observer& r = *m_results[i];
            if ((r.flags & (observer::flag_queried | observer::flag_failed | observer::flag_responded)) ==
                observer::flag_queried) {
                // Abandoned: its late reply or time-out reports nothing.
                r.flags |= observer::flag_done;
                BOOST_ASSERT(m_invoke_count > 0);
                --m_invoke_count;
            }
        }
        m_results.resize(max_results);
    }
}

void traversal_algorithm::traverse(node_id const& id, udp::endpoint const& addr) {
    m_node.table().heard_about(id, addr);
    add_entry(id, addr, 0);
}

void traversal_algorithm::add_router_entries() {
    routing_table& t = m_node.table();
    if (dht_log_on())
        dht_log(boost::format("using router nodes to initiate traversal|routers_num=%1%|alg=%2%|") %
                std::distance(t.router_begin(), t.router_end()) % identity());
    for (auto i = t.router_begin(); i != t.router_end(); ++i) add_entry(node_id(), *i, observer::flag_starting);
}

// Walks from the closest candidate outwards until bucket_size of them have responded or the limit
// on open queries is reached. True means the lookup is over: either the closest bucket_size nodes
// answered with no query open among them, or nothing is in flight. With a bucket size of 8 and the
// 8 closest answered, a ninth query still open does not delay the end.
bool traversal_algorithm::add_requests() {
    int remaining = m_node.table().bucket_size();
    int outstanding = 0;
    // The window counts only open queries met on this walk, the other mode all in flight. With a
    // branch factor of 3 and three open queries far down the list, only the window lets a newly
    // found closer node be asked now.
    bool const window = m_node.settings().window_limited_lookups;

    // invoke may end up re-sorting or cutting m_results; walk by index.
    for (std::size_t i = 0; i < m_results.size() && remaining > 0 &&
                            (window ? outstanding < m_branch_factor : m_invoke_count < m_branch_factor);
         ++i) {
        // Holds its own reference, because invoke may cut this candidate from the list.
        observer_ptr const o = m_results[i];
        if (o->flags & observer::flag_responded) {
            --remaining;
            continue;
        }
        if (o->flags & observer::flag_queried) {
            if (!(o->flags & observer::flag_failed)) ++outstanding;
            continue;
        }
        if (dht_log_on())
            dht_log(boost::format("INVOKE|nodes-left=%1%|top-invoke-count=%2%|invoke-count=%3%|branch-factor=%4%|"
                                  "distance=%5%|id=%6%|addr=%7%|type=%8%|alg=%9%|") %
                    (m_results.size() - i) % outstanding % m_invoke_count % m_branch_factor %
                    distance_exp(m_target, o->id()) % hex_id(o->id()) % print_address(o->target_addr()) % name() %
                    identity());
        // Marked before the call, so a walk that meets this candidate again does not ask it twice.
        o->flags |= observer::flag_queried;
        if (invoke(o)) {
            ++m_invoke_count;
            ++outstanding;
        } else {
            // A query that was not sent never enters m_invoke_count, so the count is not lowered
            // for it. Both flags together make later walks pass over it.
            o->flags |= observer::flag_failed;
        }
    }
    return (remaining == 0 && outstanding == 0) || m_invoke_count == 0;
}

void traversal_algorithm::finished(observer_ptr o) {
    // A slow query had raised the branch factor by one, and its answer takes that back: 3 becomes
    // 4 at the short time-out and 3 again here.
    if (o->flags & observer::flag_slow) {
        BOOST_ASSERT(m_branch_factor > 0);
        --m_branch_factor;
    }
    o->flags |= observer::flag_responded;
    ++m_response_count;
    BOOST_ASSERT(m_invoke_count > 0);
    --m_invoke_count;
    if (add_requests()) done();
}

void traversal_algorithm::failed(observer_ptr o, int flags) {
    // The table hears of short time-outs as well as final failures, so a query that is first slow
    // and then lost is reported twice.
    if (!(o->flags & observer::flag_no_id)) m_node.table().node_failed(o->id(), o->target_ep());

    // An empty list means that done has run and set the in-flight count to zero; lowering it again
    // would wrap it. flag_slow is still set, so the short time-out does not repeat.
    if (m_results.empty()) {
        if (flags & failure_short_timeout) o->flags |= observer::flag_slow;
        return;
    }

    // A slow query stays in m_invoke_count, since an answer may still come. Raising the branch
    // factor by one lets another candidate be asked meanwhile, and the flag test keeps this to
    // once per query.
    if (flags & failure_short_timeout) {
        if (!(o->flags & observer::flag_slow)) ++m_branch_factor;
        o->flags |= observer::flag_slow;
        if (dht_log_on())
            dht_log(boost::format("1ST_TIMEOUT|id=%1%|addr=%2%|distance=%3%|branch-factor=%4%|invoke-count=%5%|"
                                  "type=%6%|alg=%7%|") %
                    hex_id(o->id()) % print_address(o->target_addr()) % distance_exp(m_target, o->id()) %
                    m_branch_factor % m_invoke_count % name() % identity());
    } else {
        o->flags |= observer::flag_failed;
        if (o->flags & observer::flag_slow) {
            BOOST_ASSERT(m_branch_factor > 0);
            --m_branch_factor;
        }
        if (dht_log_on())
            dht_log(boost::format("TIMEOUT|id=%1%|addr=%2%|distance=%3%|branch-factor=%4%|invoke-count=%5%|"
                                  "type=%6%|alg=%7%|") %
                    hex_id(o->id()) % print_address(o->target_addr()) % distance_exp(m_target, o->id()) %
                    m_branch_factor % m_invoke_count % name() % identity());
        ++m_timeout_count;
        BOOST_ASSERT(m_invoke_count > 0);
        --m_invoke_count;
    }

    // An abandoned query also narrows the lookup by one, but never below one: 3 becomes 2, and 1
    // stays 1.
    if (flags & failure_abandon) {
        if (m_branch_factor > 0) --m_branch_factor;
        if (m_branch_factor == 0) m_branch_factor = 1;
    }

    if (add_requests()) done();
}

void traversal_algorithm::done() {
    int closest = 160;
    for (observer_ptr const& o : m_results) {
        // Queries still open are silenced, so a late reply or time-out cannot call finished or
        // failed on a lookup that has ended.
        if ((o->flags & (observer::flag_queried | observer::flag_failed)) == observer::flag_queried)
            o->flags |= observer::flag_done;
        int const d = distance_exp(m_target, o->id());
        closest = std::min(closest, d);
        if (dht_log_on())
            dht_log(boost::format("done|id=%1%|addr=%2%|distance=%3%|alg=%4%|") % hex_id(o->id()) %
                    print_address(o->target_addr()) % d % identity());
    }
    if (dht_log_on())
        dht_log(boost::format("COMPLETED|type=%1%|distance=%2%|alg=%3%|") % name() % closest % identity());
    // Dropping the results may drop the last references to this lookup's observers,
    // and theirs to this lookup: hold one meanwhile.
    boost::intrusive_ptr<traversal_algorithm> const keep(this);
    // The swap leaves m_results empty before the observers are released, so anything that runs
    // during their destruction sees an ended lookup.
    std::vector<observer_ptr>().swap(m_results);
    m_invoke_count = 0;
}

void traversal_algorithm::resort_results() {
    std::sort(m_results.begin(), m_results.end(), [this](observer_ptr const& lhs, observer_ptr const& rhs) {
        return compare_ref(lhs->id(), rhs->id(), m_target);
    });
}

void traversal_algorithm::status(dht_lookup& l) const {
    l.type = name();
    l.in_flight = m_invoke_count;
    l.timeouts = m_timeout_count;
    l.responses = m_response_count;
    l.branch_factor = m_branch_factor;
    l.unqueried = 0;
    l.short_timeouts = 0;
    // Stays at the largest int when no candidate has been queried. With queries sent 3 and 10
    // seconds ago, the result is 3.
    int last_sent = std::numeric_limits<int>::max();
    auto const now = utility::engine_clock::now();
    for (observer_ptr const& o : m_results) {
        if (!(o->flags & observer::flag_queried)) {
            ++l.unqueried;
            continue;
        }
        if (o->flags & observer::flag_slow) ++l.short_timeouts;
        auto const since = std::chrono::duration_cast<std::chrono::seconds>(now - o->sent()).count();
        last_sent = std::min(last_sent, int(std::min<std::int64_t>(since, std::numeric_limits<int>::max())));
    }
    l.seconds_since_last_send = last_sent;
}

// ---- the common part of a lookup reply ----

void traversal_observer::reply(msg const& m) {
    // Takes the named nodes and the sender's id from the reply but does not call done, so the
    // query still counts as in flight on return.
    utility::bdecode_node const r = m.message.dict_find_dict("r");
    traversal_algorithm* const alg = algorithm();
    if (!r) {
        if (dht_log_on()) dht_log(boost::format("missing response dict|alg=%1%|") % static_cast<void const*>(alg));
        return;
    }
    if (dht_log_on())
        dht_log(boost::format("RESPONSE|id=%1%|invoke-count=%2%|addr=%3%|type=%4%|alg=%5%|") %
                utility::id2string(r.dict_find_string_value("id")) % alg->invoke_count() %
                print_address(target_addr()) % alg->name() % static_cast<void const*>(alg));

    // A query the lookup has let go (it ended, or the query fell off the candidate
    // list) reports nothing more: nodes it names now would sit in the list of a lookup
    // nothing drives any longer, holding it and themselves alive for good.
    utility::bdecode_node const nodes = (flags & flag_done) ? utility::bdecode_node() : r.dict_find_string("nodes");
    if (nodes) {
        char const* p = nodes.string_ptr();
        char const* const end = p + nodes.string_length();
        // A compact node entry has 26 bytes: 20 of id, 4 of address and 2 of port. A string of 60
        // bytes gives two nodes, and the last 8 bytes are ignored. The loop relies on
        // read_v4_endpoint moving p past the six bytes after the id.
        while (end - p >= 26) {
            node_id const id(p);
            p += 20;
            alg->traverse(id, read_v4_endpoint(p));
        }
    }

    utility::bdecode_node const id = r.dict_find_string("id");
    if (!id || id.string_length() != 20) {
        if (dht_log_on()) dht_log(boost::format("invalid id in response|alg=%1%|") % static_cast<void const*>(alg));
        return;
    }
    // Replaces the id the candidate was listed under, such as a router's random one, and so
    // re-sorts the list. The length test above is needed because node_id reads 20 bytes.
    set_id(node_id(id.string_ptr()));
}

}  // namespace libvelmora::bt
