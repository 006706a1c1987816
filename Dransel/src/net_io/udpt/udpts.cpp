// The udpt connection set: life cycle and thread loop, packet intake and routing, the
// SYN rule with its half-open bound, adding and removing connections, failed
// connections, requests for connections and completions.
#include "libvelmora/net_io/udpt/udpts.hpp"

#include "libvelmora/logger/deployment.hpp"
#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/net_io/udpt/udpt_syn.hpp"
#include "libvelmora/net_io/udpt_packet.hpp"
#include "libvelmora/utility/clock.hpp"
#include "udpt/udpt_log.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace libvelmora::net_io {

namespace {
// Guards the instance pointer: the observer's sink reads it on the reactor thread
// while the engine's stop may delete the set. deliver holds it only around the pointer
// and the intake queue's push (lock order: instance, intake), never while calling out:
// a set is made and deleted outside it.
std::mutex g_instance_mutex;
udpts* g_instance = nullptr;
}  // namespace

// Creates the set on demand, which current() does not do. Two callers may both build one, but only
// the first to take the lock installs it.
udpts* udpts::instance() {
    if (udpts* set = current()) return set;
    // Construction reads the clock and the settings, each behind locks of its own.
    std::unique_ptr<udpts> made(new udpts);
    udpts* set = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_instance_mutex);
        if (g_instance == nullptr) g_instance = made.release();
        set = g_instance;
    }
    // A set made by a caller that lost the race goes here, outside the lock.
    return set;
}

// The lock covers reading the pointer, not using it: the result is valid only until destroy()
// deletes the set.
udpts* udpts::current() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    return g_instance;
}

void udpts::destroy() {
    udpts* set = current();
    if (set == nullptr) return;
    // The thread is stopped first because its passes use the set's lists and sockets. Clearing the
    // pointer next makes deliver free new packets instead of queueing them on a set about to be
    // deleted.
    set->udpt_thread.stop();
    {
        std::lock_guard<std::mutex> lock(g_instance_mutex);
        g_instance = nullptr;
    }
    delete set;
}

// Takes ownership of the packet. Holding the lock across on_rcv keeps the set from being deleted
// between the check and the push.
void udpts::deliver(udpt_packet* pkt) {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (g_instance != nullptr)
        g_instance->on_rcv(pkt);
    else
        delete pkt;
}

udpts::udpts()
    : socket_mgmt(std::make_unique<udpt_socket_mgmt>(this)),
      max_half_open_(logger::deployment::positive_value_of(udpt_max_half_open_key, default_udpt_max_half_open,
                                                           std::numeric_limits<int>::max())) {
    rate_adp.set_token_generate_rate(rate_limit);
}

udpts::~udpts() {
    // The map only points at connections that udpt_list owns, so it is emptied without deleting.
    // Packets still queued have no other owner and are freed here too.
    udpt_map.clear();
    for (udpt* u : udpt_list) delete u;
    udpt_list.clear();
    fail_udpt_list.clear();
    for (udpt_packet* p : rcv_pkt_list) delete p;
    rcv_pkt_list.clear();
    socket_mgmt.reset();
}

bool udpts::initial_udpts() {
    // Calling this again while the thread is joinable does nothing, so a second loop cannot start
    // over the same lists.
    if (!udpt_thread.joinable()) udpt_thread.start([this] { (*this)(); });
    return true;
}

// Each turn makes one pass and pauses for the time it returned. An idle set then waits further,
// until the next assessment is due or work is signalled.
void udpts::operator()() {
    while (!udpt_thread.stopRequested()) {
        // The pause after a pass; a stop ends it at once.
        udpt_thread.waitFor(std::chrono::milliseconds(run_pass()));
        const platform::Clock::steady_time due = next_pass_due();
        if (due > platform::clock().now()) udpt_thread.waitForWork(due);
    }
}

// Returning the earliest time point means no extra wait. A long wait needs an expired idle period,
// no connections, no failed keys, no queued packets and no socket work. The locks are taken one
// after another, never nested.
platform::Clock::steady_time udpts::next_pass_due() {
    constexpr platform::Clock::steady_time now_due = platform::Clock::steady_time::min();
    if (!idle_timer || !(idle_timer->elapsed() > s_max_idle_time)) return now_due;
    {
        std::lock_guard<std::recursive_mutex> lock(udpt_mutex);
        if (!udpt_list.empty() || !fail_udpt_list.empty()) return now_due;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(rcv_mutex);
        if (!rcv_pkt_list.empty()) return now_due;
    }
    if (socket_mgmt->has_work()) return now_due;
    // Only the assessments' timers are left: the pass is due when the first of them
    // runs out (each fires once more than its period has passed).
    std::int64_t left_ms = std::numeric_limits<std::int64_t>::max();
    for (auto const* t : {&total_timer, &limit_timer, &share_timer, &tr}) {
        if (!*t) return now_due;
        // The timers count in seconds. With 1.25 s left this gives 1250 + 1 = 1251 ms; the extra
        // millisecond makes up for truncation, so the pass does not wake just before the timer can
        // fire. An overdue timer gives a negative value, raised to 0 below.
        left_ms = std::min(left_ms, static_cast<std::int64_t>((assess_period_s - (*t)->elapsed()) * 1000.0) + 1);
    }
    return platform::clock().now() + std::chrono::milliseconds(std::max<std::int64_t>(left_ms, 0));
}

// Returns the pause in milliseconds. Work restarts the idle timer, so the longer pause begins only
// after s_max_idle_time without any. Failed connections are cleared after do_run, when its loop
// over the list has ended.
int udpts::run_pass() {
    const int work = do_run();
    if (!idle_timer)
        idle_timer = std::make_unique<utility::timer>();
    else if (work != 0)
        idle_timer->restart();
    assess_total_quality();
    do_clear_fail_udpt();
    report_quality();
    return idle_timer->elapsed() > s_max_idle_time ? idle_sleep_ms : busy_sleep_ms;
}

int udpts::do_run() {
    int n = socket_mgmt->do_run();
    std::list<udpt_packet*> batch;
    {
        std::lock_guard<std::recursive_mutex> lock(rcv_mutex);
        // Swapping empties the queue in one short step, so handling runs without rcv_mutex and
        // deliveries are not held up. Packets that arrive meanwhile wait for the next pass.
        batch.swap(rcv_pkt_list);
    }
    // The result counts socket work and packets but not connection runs, so open connections
    // without traffic still let the set go idle.
    n += static_cast<int>(batch.size());
    for (udpt_packet* p : batch) handle_pkt(p);
    // The handshake message arrives during a connection's run: recount the half-open
    // passive connections as they run.
    std::size_t half_open_now = 0;
    for (udpt* u : udpt_list) {
        // A connection that fails in here only has its key recorded; deleting it at once would
        // invalidate this loop's iterator.
        u->do_run();
        if (is_half_open(u)) ++half_open_now;
    }
    half_open_count = half_open_now;
    return n;
}

// Only queues the packet, which then belongs to the set; the pass handles it later. The wake
// follows the push so that the woken loop finds the packet.
int udpts::on_rcv(udpt_packet* pkt) {
    if (pkt == nullptr) return 0;
    {
        std::lock_guard<std::recursive_mutex> lock(rcv_mutex);
        rcv_pkt_list.push_back(pkt);
    }
    wake();
    return 0;
}

int udpts::handle_pkt(udpt_packet* pkt) {
    if (pkt == nullptr) return 0;
    // Must come before the lookup: a first SYN creates its connection here, and the lookup then
    // finds it and hands it that same SYN. If none was made, the packet is freed below.
    if_rcv_syn_pkt(pkt);
    std::lock_guard<std::recursive_mutex> lock(udpt_mutex);
    auto it = udpt_map.find(get_ip_port_idx(pkt->ip, pkt->port));
    if (it == udpt_map.end()) {
        delete pkt;
        return 0;
    }
    return it->second->on_rcv(pkt);
}

// Never frees the packet; handle_pkt still needs it. A SYN from a known address creates nothing,
// though it may first have the socket manager deal with a duplicate link.
int udpts::if_rcv_syn_pkt(udpt_packet* pkt) {
    if (pkt->cmd != udpt_cmd_syn && pkt->cmd != udpt_cmd_syn + udpt_cmd_scrambled) return 0;
    bool known = false;
    bool restart = false;
    {
        std::lock_guard<std::recursive_mutex> lock(udpt_mutex);
        auto it = udpt_map.find(get_ip_port_idx(pkt->ip, pkt->port));
        if (it != udpt_map.end()) {
            known = true;
            udpt* u = it->second;
            if (u->is_new_syn()) {
                restart = true;
                if (udpt_log::on())
                    udpt_log::line(boost::format("|reconnect peer|time interval=%1%|ip=%2%|port=%3%|peer mode=%4%|") %
                                   udpt_elapsed(udpt_now(), u->get_start_time()) % udpt_log::ip(pkt->ip) % pkt->port %
                                   u->get_udpt_mode());
            }
        }
    }
    // Outside the map's lock: the socket manager takes its request lock first, then
    // this one (lock order request, then map).
    if (restart) socket_mgmt->handle_duplicate_link(pkt->ip, pkt->port);
    if (known) return 0;
    // With a bound of 100, the SYN that meets 100 half-open connections is refused. No reply is
    // sent; the packet finds no connection in handle_pkt and is dropped.
    if (static_cast<std::int64_t>(half_open_count) >= max_half_open_) {
        ++refused_syns;
        if (udpt_log::on())
            udpt_log::line(boost::format("|udpt listen refused|ip=%1%|port=%2%|half open=%3%|refused=%4%|") %
                           udpt_log::ip(pkt->ip) % pkt->port % half_open_count % refused_syns);
        return 0;
    }
    udpt* made = add_udpt(pkt->ip, pkt->port, udpt_listen, false);
    if (made != nullptr) global_meter.add_passive_connect(1);
    if (udpt_log::on())
        udpt_log::line(boost::format("|udpt listen|ip=%1%|port=%2%|status=%3%|") % udpt_log::ip(pkt->ip) % pkt->port %
                       static_cast<void const*>(made));
    return 0;
}

udpt* udpts::create_udpt(std::uint32_t ip, std::uint16_t port, int state, bool scramble) {
    return new udpt_rcv(ip, port, state, scramble);
}

// Returns null for a zero address or port and also for an address already in the map, so a caller
// cannot take the result as a lookup of the existing connection.
udpt* udpts::add_udpt(std::uint32_t ip, std::uint16_t port, int state, bool scramble) {
    if (ip == 0 || port == 0) return nullptr;
    const std::uint64_t key = get_ip_port_idx(ip, port);
    if (udpt_map.count(key) != 0) {
        if (udpt_log::on())
            udpt_log::line(boost::format("|udpt reconnect|ip=%1%|port=%2%|") % udpt_log::ip(ip) % port);
        return nullptr;
    }
    udpt* u = create_udpt(ip, port, state, scramble);
    if (u == nullptr) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(udpt_mutex);
    udpt_map.emplace(key, u);
    udpt_list.push_back(u);
    // Counted at once, not at the next recount, so several SYNs within one batch are held to the
    // bound.
    if (is_half_open(u)) ++half_open_count;
    return u;
}

// Looks at the handshake message, not at the connection state: an accepted connection stays
// half-open after the closing ACK until that message arrives. Connections opened from this side
// never count.
bool udpts::is_half_open(udpt const* u) const {
    return u->get_udpt_mode() == udpt_mode_accepted && !u->is_handshake_rcvd();
}

// Callers erase the map entry first, or it would point at a deleted connection. The half-open test
// reads the connection, so it must come before the delete.
void udpts::delete_connection(std::list<udpt*>::iterator it) {
    udpt* u = *it;
    udpt_list.erase(it);
    if (is_half_open(u) && half_open_count > 0) --half_open_count;
    delete u;
}

int udpts::remove_udpt(udpt* u) {
    // Compares addresses without following the pointer, so one that is no longer listed is ignored
    // rather than read.
    auto it = std::find(udpt_list.begin(), udpt_list.end(), u);
    if (it == udpt_list.end()) return 0;
    {
        std::lock_guard<std::recursive_mutex> lock(udpt_mutex);
        udpt_map.erase(u->get_key());
    }
    delete_connection(it);
    return 0;
}

udpt* udpts::get_udpt_ptr_by_ip_port_idx(std::uint64_t key) {
    auto it = udpt_map.find(key);
    return it == udpt_map.end() ? nullptr : it->second;
}

// Records the failure and leaves the deletion to do_clear_fail_udpt, because the call can come
// from within the failing connection's own run. A key is listed once however often it is reported.
int udpts::on_notify_udpt_fail(std::uint32_t ip, std::uint16_t port) {
    const std::uint64_t key = get_ip_port_idx(ip, port);
    if (std::find(fail_udpt_list.begin(), fail_udpt_list.end(), key) == fail_udpt_list.end())
        fail_udpt_list.push_back(key);
    return 0;
}

int udpts::do_clear_fail_udpt() {
    for (std::uint64_t key : fail_udpt_list) {
        std::lock_guard<std::recursive_mutex> lock(udpt_mutex);
        auto it = udpt_map.find(key);
        // The connection may have been removed since its failure was recorded; such a key is
        // skipped.
        if (it == udpt_map.end()) continue;
        udpt* u = it->second;
        udpt_map.erase(it);
        auto pos = std::find(udpt_list.begin(), udpt_list.end(), u);
        if (pos != udpt_list.end()) delete_connection(pos);
    }
    fail_udpt_list.clear();
    return 0;
}

int udpts::post_irp_to_peer(udpt* u, net_io_packet* pkt, int kind) {
    // The pointer is looked up before it is used. On -1 the packet has not been touched and stays
    // with the caller.
    if (u == nullptr || std::find(udpt_list.begin(), udpt_list.end(), u) == udpt_list.end()) return -1;
    return u->post_irp(pkt, kind);
}

// Goes from socket to address key to connection, and returns -1 when either step finds nothing, so
// there is nothing to cancel.
int udpts::post_irp_cancel2udpt(int index, int offset, int length, std::uint32_t sock) {
    std::lock_guard<std::recursive_mutex> lock(udpt_mutex);
    std::uint64_t key = 0;
    if (!socket_mgmt->find_key_by_sock(sock, key)) return -1;
    auto it = udpt_map.find(key);
    if (it == udpt_map.end()) return -1;
    it->second->cancel_irp(index, offset, length);
    return 0;
}

// Handshake results arrive here with a null packet: 0 once a connection is established, -1 after
// the SYN retries ran out.
int udpts::on_finished_pkt(std::uint64_t key, int result, net_io_packet* pkt, int kind) {
    return socket_mgmt->on_finished_pkt(key, result, pkt, kind);
}

int udpts::on_finished_pkt(std::uint64_t key, int result, net_io_packet* pkt, int kind, std::uint32_t sock) {
    return socket_mgmt->on_finished_pkt(key, result, pkt, kind, sock);
}

}  // namespace libvelmora::net_io
