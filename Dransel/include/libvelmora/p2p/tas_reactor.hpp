// The tas reactor: the client thread of the task tracker protocol. It keeps one
// per-tracker task map (tas_maps) for every task tracker endpoint it knows, hands
// every announce, scrape and stop request to every tracker, and drives all exchanges
// from one thread: a tick every 20 ms while some announce still races over TCP beside
// its UDP twin, every 100 ms otherwise while any exchange runs or a request or endpoint
// waits; with none of these it sleeps until one is handed in or the next resolution is
// due. It finds the endpoints itself: the two task
// tracker hosts of the "deployment" settings (task_tracker_1 on port 8080 and
// task_tracker_2 on port 8000), resolved on the first tick and again every 5 s while
// neither resolves, every 120 s once one has; plus endpoint lists handed in.
//
// A tas_maps races a UDP and a TCP context per new announce or scrape: the first
// answered stays, the other goes; a TCP contender also goes at its first failure, and
// an announce failing first over UDP hands its place to its TCP contender.
//
// Times: ticks, sleeps and the resolution interval follow the engine clock
// (utility::run_time), so a virtual clock drives them.
//
// Threads: the reactor thread runs the ticks; the front's threads call add_temp_task,
// set_tracker_addrs, tas_query_tracker and stop. `_maps_lock` guards the trackers and
// every exchange; `_temp_lock` the queued requests; `_addr_lock` the queued endpoints.
// Lock order: `_addr_lock` or `_temp_lock` before `_maps_lock`; the first two are
// never held together. tas_maps has no lock of its own.
#pragma once

#include "libvelmora/p2p/tas_records.hpp"
#include "libvelmora/utility/timer.hpp"

#include "base/WorkerThread.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::p2p {

class tas_context_base;

#pragma pack(push, 1)
// One endpoint to become a tracker (host order), with the flag and remaining count
// its contexts pass with every peer list.
struct tracker_addr_info {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    std::int32_t tracker_flag = 0;
    std::int16_t tracker_remaining = 0;
};
static_assert(sizeof(tracker_addr_info) == 12);

// One tracker's view of one announced info-hash.
struct tracker_info_t {
    std::uint32_t ip = 0;    // network byte order
    std::uint16_t port = 0;  // network byte order
    std::uint16_t reserved = 0;
    std::uint16_t wait = 0;  // seconds left in the current state (low 16 bits)
    std::int32_t state = 0;  // 0 wait, 1 connect, 2 request, 3 response
};
static_assert(sizeof(tracker_info_t) == 14);

// One entry of a handed-in tracker list: the first `count` slots are used.
struct tracker_list_entry {
    unsigned char unused[3] = {};
    std::uint8_t count = 0;
    struct slot {
        std::uint32_t ip = 0;  // host order
        std::uint16_t port = 0;
    } slots[15];
};
static_assert(sizeof(tracker_list_entry) == 94);

// A handed-in tracker list: a field not read here, the entry count, the entries.
struct tracker_list_info_t {
    std::uint32_t unused = 0;
    std::uint32_t count = 0;
    tracker_list_entry entries[1];
};
#pragma pack(pop)

// The exchanges this client runs with one task tracker endpoint.
class tas_maps {
public:
    using context_map = std::map<std::string, tas_context_base*>;

    tas_maps(std::uint32_t ip, std::uint16_t port, i_task_receiver* receiver, i_task_queryer* queryer,
             int tracker_flag, short tracker_remaining);
    ~tas_maps();
    tas_maps(tas_maps const&) = delete;
    tas_maps& operator=(tas_maps const&) = delete;

    // kind 0 announce (an existing one re-announces), 1 scrape (a running one is left
    // alone), 2 stop (the announce exchanges go; scrapes stay). Always 0.
    int add_task(std::string const& info_hash, int kind);
    // One pass over every exchange at `now` (engine-clock seconds); true while some
    // TCP announce contender remains.
    bool execute(long now);
    // Whether any exchange (announce, scrape, either transport) is under way.
    bool has_exchanges() const {
        return !_announce_contexts.empty() || !_scrape_contexts.empty() || !_announce_tcp_contexts.empty() ||
               !_scrape_tcp_contexts.empty();
    }
    // One record of the info-hash's announce exchange: 0, or -1 without one.
    int tas_query_tracker(std::string const& info_hash, tracker_info_t* out, std::size_t max);

    std::uint32_t ip() const { return _ip; }
    std::uint16_t port() const { return _port; }
    int tracker_flag() const { return _tracker_flag; }
    short tracker_remaining() const { return _tracker_remaining; }
    context_map const& announce_contexts() const { return _announce_contexts; }
    context_map const& scrape_contexts() const { return _scrape_contexts; }
    context_map const& announce_tcp_contexts() const { return _announce_tcp_contexts; }
    context_map const& scrape_tcp_contexts() const { return _scrape_tcp_contexts; }

private:
    static void delete_task_contexts(context_map& map);
    tas_context_base* make_context(int kind, std::string const& info_hash, int netio_type) const;
    // A new exchange: the UDP context into primary, its TCP contender into contenders.
    void start_race(context_map& primary, context_map& contenders, int kind, std::string const& info_hash);
    // Steps one map's exchanges (announce or scrape) by the race rules.
    void execute_primary(context_map& primary, context_map& contenders, bool announce, long now);
    void execute_contenders(context_map& contenders, context_map& primary, bool announce, long now);

    context_map _announce_contexts;
    context_map _scrape_contexts;
    context_map _announce_tcp_contexts;
    context_map _scrape_tcp_contexts;
    std::uint32_t _ip;
    std::uint16_t _port;
    int _tracker_flag;
    short _tracker_remaining;
    i_task_receiver* _receiver;
    i_task_queryer* _queryer;
};

class reactor {
public:
    reactor();
    virtual ~reactor();
    reactor(reactor const&) = delete;
    reactor& operator=(reactor const&) = delete;

    // Stores both interfaces and starts the thread.
    reactor* initialize(i_task_receiver const* receiver, i_task_queryer const* queryer);
    reactor* start();
    // Queues a request (kind 0 announce, 1 scrape, 2 stop) for the next tick.
    void add_temp_task(std::string const& info_hash, int kind);
    // Queues every listed endpoint for the next tick. Always 0.
    virtual int set_tracker_addrs(tracker_list_info_t const& list);
    // Up to max records, one per tracker holding an announce of the info-hash, in
    // (address, port) order; the number filled.
    int tas_query_tracker(std::string const& info_hash, tracker_info_t* out, std::size_t max);
    // Deletes every tracker and its exchanges, then ends and joins the thread. 0.
    int stop();

    // One tick at `now` (engine-clock seconds): new endpoints, queued requests,
    // exchanges, name resolution. True while busy (20 ms to the next tick).
    bool execute(long now);
    // When the next tick has work, on the process clock: the smallest time point while an
    // endpoint is queued, an exchange runs or a request waits for a tracker that exists,
    // else the next name resolution (requests queued while no tracker exists wait for
    // one). add_temp_task and set_tracker_addrs wake the thread.
    platform::Clock::steady_time next_tick_due();

    // The resolution interval in seconds (shared by all reactors): 120 at load, 5
    // while no host resolves.
    static int url_parse_interval();
    static void set_url_parse_interval(int seconds);
    // The endpoints (address, port) of the trackers, in map order.
    std::vector<std::pair<std::uint32_t, std::uint16_t>> tracker_endpoints();
    // How many times the thread has gone to sleep (between ticks or for want of work).
    std::uint64_t sleeps() const { return _thread.waits(); }
    // Runs `f` on each tracker under the map lock.
    template <class F>
    void for_each_tracker(F&& f) {
        std::lock_guard guard(_maps_lock);
        for (auto& [key, maps] : _trackers) f(*maps);
    }

private:
    using endpoint_key = std::pair<std::uint32_t, std::uint16_t>;

    static void run_thread(reactor* self);
    void add_tracker_addrs();
    void dump_temp_tasks();
    bool task_execute(long now);
    bool insert_default_addr();
    // Inserts a tracker unless the endpoint is known (under `_maps_lock`).
    void insert_tracker(std::uint32_t ip, std::uint16_t port, int flag, short remaining);

    utility::timer _parse_timer;
    bool _first_resolve = true;
    i_task_receiver* _receiver = nullptr;
    i_task_queryer* _queryer = nullptr;
    platform::WorkerThread _thread{"tas-reactor"};
    std::recursive_mutex _maps_lock;
    std::recursive_mutex _temp_lock;
    std::recursive_mutex _addr_lock;
    std::atomic<bool> _stop{false};
    std::map<endpoint_key, tas_maps*> _trackers;
    std::vector<std::pair<std::string, int>> _temp_tasks;
    std::vector<tracker_addr_info> _pending_addrs;
};

// A task tracker host of the "deployment" settings: task_tracker_1 with
// task_tracker_port_1 (8080 by default), task_tracker_2 with task_tracker_port_2 (8000
// by default). An empty host, the default, is never looked up.
struct task_tracker_host {
    std::string host;
    std::uint16_t port = 0;
};
task_tracker_host first_task_tracker();
task_tracker_host second_task_tracker();

}  // namespace libvelmora::p2p
