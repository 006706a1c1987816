// The KRPC transaction layer and the observer base (layout in rpc_manager.hpp and
// observer.hpp).
#include "libvelmora/bt_dht/rpc_manager.hpp"

#include "dht_log.hpp"

#include "libvelmora/bt_dht/msg.hpp"
#include "libvelmora/bt_dht/routing_table.hpp"
#include "libvelmora/bt_dht/traversal_algorithm.hpp"
#include "libvelmora/utility/random.hpp"
#include "libvelmora/utility_torrent/entry.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace libvelmora::bt {

using boost::asio::ip::udp;
using dht_detail::dht_log;
using dht_detail::dht_log_on;

// ---- observer ----

observer::observer(boost::intrusive_ptr<traversal_algorithm> algorithm, udp::endpoint const& ep, node_id const& id)
    : m_algorithm(std::move(algorithm)), m_id(id) {
    BOOST_ASSERT(m_algorithm);
    set_target(ep);
}

observer::~observer() = default;

// Also restarts the clock. The constructor calls it, and rpc_manager::invoke calls it again just
// before sending, so sent() gives the age of the query and not of a candidate that waited in the
// list.
void observer::set_target(udp::endpoint const& ep) {
    m_sent = utility::engine_clock::now();
    m_port = ep.port();
    flags &= static_cast<std::uint8_t>(~flag_ipv6);
    m_addr = ep.address();
}

// add_entry finds its place by binary search, so a changed id must re-sort the lookup's list at
// once.
void observer::set_id(node_id const& id) {
    if (m_id == id) return;
    m_id = id;
    m_algorithm->resort_results();
}

// flag_done goes up before the callback, so only the first of done, timeout and abort reports. The
// lookup lowers its in-flight count once per report, and a second report would spoil that count.
void observer::done() {
    if (flags & flag_done) return;
    flags |= flag_done;
    m_algorithm->finished(observer_ptr(this));
}

void observer::timeout() {
    if (flags & flag_done) return;
    flags |= flag_done;
    m_algorithm->failed(observer_ptr(this));
}

void observer::abort() {
    if (flags & flag_done) return;
    flags |= flag_done;
    m_algorithm->failed(observer_ptr(this), traversal_algorithm::failure_abandon);
}

// Leaves flag_done alone, because the query may still be answered or time out in full. failed sets
// flag_slow, which makes a repeat return at once.
void observer::short_timeout() {
    if (flags & flag_slow) return;
    m_algorithm->failed(observer_ptr(this), traversal_algorithm::failure_short_timeout);
}

void intrusive_ptr_add_ref(observer const* o) {
    BOOST_ASSERT(o->m_refs < 0xffff);
    ++o->m_refs;
}

// Observers are built by placement new in pool blocks, so the last release runs the destructor by
// hand and returns the block; delete must not be used.
void intrusive_ptr_release(observer const* o) {
    BOOST_ASSERT(o->m_refs > 0);
    if (--o->m_refs != 0) return;
    // The lookup (and through it the node and the pool) must outlive the block's return.
    boost::intrusive_ptr<traversal_algorithm> const keep = o->algorithm();
    auto* const block = const_cast<observer*>(o);
    block->~observer();
    keep->free_observer(block);
}

// ---- rpc_manager ----

std::size_t get_observer_storage_size() {
    // Lookup kinds built on traversal_observer add no field, so its size covers them.
    return std::max({sizeof(null_observer), sizeof(announce_observer), sizeof(ping_observer),
                     sizeof(traversal_observer)});
}

// Size of each pool block. An observer type larger than those in the maximum would be built past
// the end of its block, so it has to be added there.
std::size_t const rpc_manager::m_observer_storage_size = get_observer_storage_size();

namespace {

constexpr auto short_timeout_age = std::chrono::seconds(1);
constexpr auto full_timeout_age = std::chrono::seconds(15);
constexpr auto shortest_tick = std::chrono::milliseconds(200);

std::int64_t ms_between(utility::engine_clock::time_point a, utility::engine_clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

}  // namespace

rpc_manager::rpc_manager(node_id const& our_id, dht_settings const& settings, routing_table& table,
                         udp_socket_interface* sock)
    : m_pool(m_observer_storage_size, 10), m_sock(sock), m_settings(settings), m_table(table), m_our_id(our_id) {}

rpc_manager::~rpc_manager() {
    // Set before the aborts: failed makes a lookup try its next candidates, and invoke must refuse
    // them, or new queries would enter m_pending during the teardown.
    m_destructing = true;
    // Aborting calls back into lookups, which may drop references; work on a copy.
    std::vector<observer_ptr> pending;
    pending.reserve(m_pending.size());
    for (auto const& p : m_pending) pending.push_back(p.second);
    for (observer_ptr const& o : pending) o->abort();
    m_pending.clear();
}

// boost::pool enlarges its next chunk as it grows; the reset keeps each growth at ten blocks. The
// result is null when memory runs out, which add_entry checks.
void* rpc_manager::allocate_observer() {
    m_pool.set_next_size(10);
    return m_pool.malloc();
}

void rpc_manager::free_observer(void* p) {
    if (p == nullptr) return;
    m_pool.free(p);
}

void rpc_manager::add_our_id(utility::entry& e) const { e["id"] = m_our_id.to_string(); }

// True means the query is in m_pending, where a reply, an error or a time-out finds it. False
// means nothing was recorded and no callback follows, so the caller must count the failure itself.
bool rpc_manager::invoke(utility::entry& e, udp::endpoint const& target, observer_ptr o) {
    if (m_destructing) return false;
    e["y"] = "q";
    add_our_id(e["a"]);

    std::uint32_t const r1 = utility::random();
    std::uint32_t const r2 = utility::random();
    // Keeps the low 16 bits: r1 = 0x10003 and r2 = 2 give 0x10003 ^ 0x40 = 0x10043, so tid is
    // 0x0043. Two pending queries may draw the same number.
    auto const tid = static_cast<std::uint16_t>(r1 ^ (r2 << 5));
    std::string t;
    auto out = std::back_inserter(t);
    write_uint16(tid, out);
    e["t"] = t;

    if (m_settings.read_only_mode) e["ro"] = 1;

    o->set_target(target);
    o->set_transaction_id(tid);

    if (dht_log_on()) {
        utility::entry const* q = e.find_key("q");
        dht_log(boost::format("invoking|q=%1%|target=%2%|alg=%3%|") %
                (q && q->type() == utility::entry::string_data ? q->string() : std::string()) %
                print_address(target.address()) % static_cast<void const*>(o->algorithm()));
    }

    if (!m_sock->send_packet(e, target)) return false;
    m_pending.emplace(int(tid), std::move(o));
    return true;
}

// *id is written only for an accepted reply. The result is then what node_seen returns, so false
// does not by itself mean that the reply was dropped.
bool rpc_manager::incoming(msg const& m, node_id* id) {
    if (m_destructing) return false;
    std::string const y = m.message.dict_find_string_value("y");
    if (y != "r" && y != "e") return false;

    utility::bdecode_node const t = m.message.dict_find_string("t");
    if (!t || t.string_length() == 0) return false;
    // Keys in m_pending run from 0 to 65535, so -1 matches none and an id of another length ends
    // at the test for o. The bytes 0x12 0x34 give 0x1234.
    int tid = -1;
    if (t.string_length() == 2) {
        auto const* b = reinterpret_cast<unsigned char const*>(t.string_ptr());
        tid = (int(b[0]) << 8) | int(b[1]);
    }

    observer_ptr o;
    auto const range = m_pending.equal_range(tid);
    for (auto i = range.first; i != range.second; ++i) {
        if (i->second->target_addr() != m.addr.address()) continue;
        o = i->second;
        m_pending.erase(i);
        break;
    }
    if (!o) return false;

    auto const now = utility::engine_clock::now();
    std::int64_t const rtt = ms_between(o->sent(), now);
    if (dht_log_on())
        dht_log(boost::format("round trip|time(ms)=%1%|from=%2%|") % rtt % print_address(m.addr.address()));

    if (y == "e") {
        if (dht_log_on()) dht_log(boost::format("reply with error|from=%1%|") % print_address(m.addr.address()));
        // An error reply ends the query as a failure, so the lookup moves on to another candidate.
        // The unusable ids below end the same way.
        o->timeout();
        return false;
    }

    utility::bdecode_node const r = m.message.dict_find_dict("r");
    utility::bdecode_node const nid = r ? r.dict_find_string("id") : utility::bdecode_node();
    if (!nid || nid.string_length() != 20) {
        o->timeout();
        return false;
    }
    node_id const replier(nid.string_ptr());
    if (!verify_node_address(m_settings, replier, m.addr.address())) {
        o->timeout();
        return false;
    }

    if (dht_log_on())
        dht_log(boost::format("reply with transaction id: %1%|from=%2%|alg=%3%|") % tid %
                print_address(m.addr.address()) % static_cast<void const*>(o->algorithm()));

    o->reply(m);
    *id = replier;
    // The round trip is held to 16 bits: 70000 ms is passed on as 65535, and a negative time as 0.
    int const rtt_ms = int(std::clamp<std::int64_t>(rtt, 0, 0xffff));
    return m_table.node_seen(replier, m.addr, rtt_ms);
}

rpc_manager::duration rpc_manager::tick() {
    duration result = std::chrono::seconds(1);
    if (m_pending.empty()) return result;

    auto const now = utility::engine_clock::now();
    std::vector<observer_ptr> timed_out;
    std::vector<observer_ptr> short_timed_out;
    for (auto i = m_pending.begin(); i != m_pending.end();) {
        observer_ptr const& o = i->second;
        auto const age = now - o->sent();
        if (age >= full_timeout_age) {
            if (dht_log_on())
                dht_log(boost::format("timing out|tid=%1%|from=%2%|alg=%3%|") % o->transaction_id() %
                        print_address(o->target_addr()) % static_cast<void const*>(o->algorithm()));
            // o refers into the map entry, so the list takes its own reference before the erase.
            timed_out.push_back(o);
            i = m_pending.erase(i);
            continue;
        }
        if (age >= short_timeout_age && !o->has_short_timeout()) {
            if (dht_log_on())
                dht_log(boost::format("short-timing out|tid=%1%|from=%2%|alg=%3%|") % o->transaction_id() %
                        print_address(o->target_addr()) % static_cast<void const*>(o->algorithm()));
            short_timed_out.push_back(o);
        } else {
            // The result starts at one second, so this counts only near the end: at an age of 14.9
            // s, 100 ms are left, and the floor below raises that to 200 ms.
            result = std::min(result, duration(full_timeout_age - age));
        }
        ++i;
    }

    // The lookups called back here may send new queries; the walk is over by now.
    for (observer_ptr const& o : timed_out) o->timeout();
    for (observer_ptr const& o : short_timed_out) o->short_timeout();

    return std::max(result, duration(shortest_tick));
}

// Ends one query for this exact address and port. Others to the same endpoint stay pending until
// their own error, reply or time-out.
void rpc_manager::unreachable(udp::endpoint const& ep) {
    if (dht_log_on()) dht_log(boost::format("PORT_UNREACHABLE|ip=%1%|") % print_address(ep.address()));
    for (auto i = m_pending.begin(); i != m_pending.end(); ++i) {
        if (i->second->target_ep() != ep) continue;
        observer_ptr const o = i->second;
        m_pending.erase(i);
        if (dht_log_on()) dht_log(boost::format("found transaction|tid=%1%|") % o->transaction_id());
        o->timeout();
        return;
    }
}

}  // namespace libvelmora::bt
