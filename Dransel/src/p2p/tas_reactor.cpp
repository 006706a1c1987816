// The tas reactor (see tas_reactor.hpp).
#include "libvelmora/p2p/tas_reactor.hpp"

#include "libvelmora/logger/deployment.hpp"
#include "libvelmora/p2p/tas_util.hpp"
#include "libvelmora/utility/address.hpp"

#include <arpa/inet.h>

#include <chrono>

namespace libvelmora::p2p {

namespace {

constexpr int busy_pause_ms = 20;
constexpr int idle_pause_ms = 100;
constexpr int retry_interval_s = 5;
constexpr int steady_interval_s = 120;

// Shared by all reactors, as the resolution pacing of the process.
std::atomic<int> s_url_parse_interval{steady_interval_s};

task_tracker_host host_of(wchar_t const* host_key, wchar_t const* port_key, std::uint16_t default_port) {
    namespace dep = logger::deployment;
    return {dep::value_of(host_key),
            static_cast<std::uint16_t>(dep::positive_value_of(port_key, default_port, 0xFFFF))};
}

}  // namespace

task_tracker_host first_task_tracker() {
    return host_of(logger::deployment::task_tracker_1, logger::deployment::task_tracker_port_1, 8080);
}
task_tracker_host second_task_tracker() {
    return host_of(logger::deployment::task_tracker_2, logger::deployment::task_tracker_port_2, 8000);
}

int reactor::url_parse_interval() { return s_url_parse_interval.load(); }
void reactor::set_url_parse_interval(int seconds) { s_url_parse_interval.store(seconds); }

reactor::reactor() = default;

reactor::~reactor() {
    if (!_stop.load()) stop();
}

reactor* reactor::initialize(i_task_receiver const* receiver, i_task_queryer const* queryer) {
    // The contexts report and ask through these; the front stays their owner.
    _receiver = const_cast<i_task_receiver*>(receiver);
    _queryer = const_cast<i_task_queryer*>(queryer);
    return start();
}

reactor* reactor::start() {
    _thread.start([this] { run_thread(this); });
    return this;
}

void reactor::run_thread(reactor* self) {
    while (!self->_stop.load()) {
        const bool busy = self->execute(tas_now_s());
        self->_thread.waitFor(std::chrono::milliseconds(busy ? busy_pause_ms : idle_pause_ms));
        if (busy) continue;
        // Nothing under way: sleep until a request or endpoint comes, the next name
        // resolution is due or the stop is asked.
        const platform::Clock::steady_time due = self->next_tick_due();
        if (due > platform::clock().now()) self->_thread.waitForWork(due);
    }
}

platform::Clock::steady_time reactor::next_tick_due() {
    constexpr platform::Clock::steady_time now_due = platform::Clock::steady_time::min();
    {
        std::lock_guard guard(_addr_lock);
        if (!_pending_addrs.empty()) return now_due;
    }
    {
        // Queued requests are work only for a tracker: while none exists they wait, and
        // so does the thread, for an endpoint list (which wakes it) or the next name
        // resolution, instead of a pass every 100 ms that has nothing to send them to.
        std::lock_guard temp_guard(_temp_lock);
        std::lock_guard maps_guard(_maps_lock);
        if (!_temp_tasks.empty() && !_trackers.empty()) return now_due;
        for (auto const& [key, maps] : _trackers)
            if (maps->has_exchanges()) return now_due;
    }
    if (_first_resolve) return now_due;
    // The resolution runs once its timer exceeds the interval: a millisecond after it.
    const auto left = std::chrono::milliseconds(
        static_cast<std::int64_t>((s_url_parse_interval.load() - _parse_timer.elapsed()) * 1000.0) + 1);
    return platform::clock().now() + std::max(left, std::chrono::milliseconds(0));
}

void reactor::add_temp_task(std::string const& info_hash, int kind) {
    {
        std::lock_guard guard(_temp_lock);
        _temp_tasks.emplace_back(info_hash, kind);
    }
    _thread.wake();
}

int reactor::set_tracker_addrs(tracker_list_info_t const& list) {
    std::lock_guard guard(_addr_lock);
    for (std::uint32_t e = 0; e < list.count; ++e) {
        tracker_list_entry const& entry = list.entries[e];
        const int n = entry.count > 15 ? 15 : entry.count;
        short remaining = static_cast<short>(n - 1);
        for (int i = 0; i < n; ++i) {
            tracker_addr_info info;
            info.ip = entry.slots[i].ip;
            info.port = entry.slots[i].port;
            if (i + 1 < n) {
                info.tracker_flag = 1;
                info.tracker_remaining = remaining--;
            }
            _pending_addrs.push_back(info);
        }
    }
    _thread.wake();
    return 0;
}

void reactor::insert_tracker(std::uint32_t ip, std::uint16_t port, int flag, short remaining) {
    auto [it, inserted] = _trackers.emplace(endpoint_key{ip, port}, nullptr);
    if (inserted) it->second = new tas_maps(ip, port, _receiver, _queryer, flag, remaining);
}

void reactor::add_tracker_addrs() {
    std::lock_guard addr_guard(_addr_lock);
    if (_pending_addrs.empty()) return;
    std::lock_guard maps_guard(_maps_lock);
    for (tracker_addr_info const& info : _pending_addrs)
        insert_tracker(info.ip, info.port, info.tracker_flag, info.tracker_remaining);
    _pending_addrs.clear();
}

void reactor::dump_temp_tasks() {
    std::lock_guard temp_guard(_temp_lock);
    std::lock_guard maps_guard(_maps_lock);
    if (_trackers.empty()) return;
    for (auto const& [hash, kind] : _temp_tasks)
        for (auto& [key, maps] : _trackers) maps->add_task(hash, kind);
    _temp_tasks.clear();
}

bool reactor::task_execute(long now) {
    std::lock_guard guard(_maps_lock);
    bool busy = false;
    for (auto& [key, maps] : _trackers) busy = maps->execute(now) || busy;
    return busy;
}

bool reactor::insert_default_addr() {
    bool resolved = false;
    const task_tracker_host hosts[2] = {first_task_tracker(), second_task_tracker()};
    for (int i = 0; i < 2; ++i) {
        // An empty host is never looked up; resolution runs with no lock held.
        const std::uint32_t addr = hosts[i].host.empty() ? 0 : utility::host2ip(hosts[i].host);
        if (addr == 0) continue;
        resolved = true;
        std::lock_guard guard(_maps_lock);
        insert_tracker(ntohl(addr), hosts[i].port, i, 0);
    }
    return resolved;
}

bool reactor::execute(long now) {
    add_tracker_addrs();
    dump_temp_tasks();
    const bool busy = task_execute(now);
    if (_first_resolve) {
        _first_resolve = false;
        if (!insert_default_addr()) s_url_parse_interval.store(retry_interval_s);
    }
    // The interval runs on the engine clock: an idle process re-resolves on time.
    if (_parse_timer.elapsed() > s_url_parse_interval.load()) {
        const bool r = insert_default_addr();
        if (s_url_parse_interval.load() < steady_interval_s && r) s_url_parse_interval.store(steady_interval_s);
        _parse_timer.restart();
    }
    return busy;
}

int reactor::tas_query_tracker(std::string const& info_hash, tracker_info_t* out, std::size_t max) {
    std::lock_guard guard(_maps_lock);
    std::size_t i = 0;
    for (auto& [key, maps] : _trackers) {
        if (i >= max) break;
        if (maps->tas_query_tracker(info_hash, out + i, max - i) == 0) ++i;
    }
    return static_cast<int>(i);
}

int reactor::stop() {
    // The thread ends first, so no tick in progress makes a tracker after the sweep.
    _stop.store(true);
    _thread.stop();
    std::lock_guard guard(_maps_lock);
    for (auto& [key, maps] : _trackers) delete maps;
    _trackers.clear();
    return 0;
}

std::vector<std::pair<std::uint32_t, std::uint16_t>> reactor::tracker_endpoints() {
    std::lock_guard guard(_maps_lock);
    std::vector<std::pair<std::uint32_t, std::uint16_t>> out;
    for (auto const& [key, maps] : _trackers) out.push_back(key);
    return out;
}

}  // namespace libvelmora::p2p
