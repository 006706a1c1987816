// The task tracker front ("ttv"): between the p2p service and the tas reactor. The
// scheduler's announce, scrape and stop requests are recorded with their time; every
// pass of the p2p service thread hands a paced selection to the reactor (at most three
// announces a second, one scrape every five seconds, every stop at once, a stop and an
// announce of one info-hash in the order of their times) and forwards the receiver's
// results to the service. Its bases: the queryer (what the reactor asks of this
// client), the receiver (what the reactor's contexts report, queued for the service
// thread, logged and sampled into the "ttv" report) and the stub (the guarded handle
// of the process-wide tas visitor, which owns the reactor).
//
// Times: the pacing timers and request stamps follow the engine clock.
//
// Threads: the scheduler's thread calls the three requests; the service thread runs
// do_run; the reactor thread calls the queryer and the receiver; init and destroy run
// on the service's start and stop thread. Lock order: `_stamp_lock`, `_scrape_lock`,
// the stub's `_lock`, then the reactor's locks; the receiver's `_lock` is held alone.
#pragma once

#include "libvelmora/global_info/announce_return_info.hpp"
#include "libvelmora/p2p/tas_reactor.hpp"
#include "libvelmora/p2p/tas_records.hpp"
#include "libvelmora/p2p/tracker_fronts.hpp"
#include "libvelmora/utility/timer.hpp"

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace libvelmora::p2p {

// What the front asks of the process-wide tas visitor.
class i_task_visitor {
public:
    virtual ~i_task_visitor() = default;
    virtual int initialize(i_task_receiver const* receiver, i_task_queryer const* queryer) = 0;
    virtual int destroy() = 0;
    virtual int tas_announce_task(std::string const& host, std::uint16_t port, std::string const& info_hash) = 0;
    virtual int tas_scrape_task(std::string const& host, std::uint16_t port, std::string const& info_hash) = 0;
    virtual int tas_stop_task(std::string const& info_hash) = 0;
    virtual int tas_query_tracker(std::string const& info_hash, tracker_info_t* out, std::size_t max) = 0;
    virtual int set_tracker_addrs(tracker_list_info_t const& list) = 0;
};

// The visitor: owns the reactor.
class tas_visitor_impl : public i_task_visitor {
public:
    tas_visitor_impl();
    ~tas_visitor_impl() override;
    int initialize(i_task_receiver const* receiver, i_task_queryer const* queryer) override;
    int destroy() override;
    int tas_announce_task(std::string const& host, std::uint16_t port, std::string const& info_hash) override;
    int tas_scrape_task(std::string const& host, std::uint16_t port, std::string const& info_hash) override;
    int tas_stop_task(std::string const& info_hash) override;
    int tas_query_tracker(std::string const& info_hash, tracker_info_t* out, std::size_t max) override;
    int set_tracker_addrs(tracker_list_info_t const& list) override;

    reactor* get_reactor() { return _reactor; }

private:
    reactor* _reactor;
};

// The one visitor, made on the first call. Not safe against concurrent first use: the
// service's start and stop order keeps the calls apart.
extern "C" i_task_visitor* get_task_visitor();
// Destroys and deletes the visitor (with its reactor), when one exists.
extern "C" void release_task_visitor();

// The front's answers to the reactor.
class task_tracker_queryer : public i_task_queryer {
public:
    int query_task_state(std::string const& info_hash, task_info_t& info) override;
    int query_client_info(peer_info_t& info) override;
    int query_if_need_track(std::string const& info_hash, bool& need) override;
};

// One failure notice.
struct tracker_announce_err_t {
    tracker_announce_err_t(std::string const& h, int c, std::string const& m) : hash(h), code(c), message(m) {}
    std::string hash;
    int code;
    std::string message;
};

// The result side of the front.
class task_tracker_receiver : public i_task_receiver {
public:
    ~task_tracker_receiver() override;
    int notify_task_failure(std::string const& info_hash, std::uint32_t code, char const* message) override;
    int notify_peers(std::string const& info_hash, announce_notify_t const& notify, int tracker_flag,
                     short tracker_remaining) override;
    int notify_task_state(scp_notify_t const& notify) override;
    int notify_report_tracker(std::string const& info_hash, std::uint32_t tracker_ip, std::uint32_t duration,
                              std::uint32_t kind, std::uint32_t transport) override;
    int notify_log(std::string const& info_hash, std::uint32_t tracker_ip, std::uint32_t duration, std::uint32_t kind,
                   std::uint32_t transport) override;
    int notify_redirect(std::string const& info_hash, std::uint32_t old_ip, std::uint32_t new_ip) override;

    // Moves the three queues out at once; the caller owns the records.
    void take_results(std::list<announce_return_info>& announces, std::list<task_state_t*>& scrapes,
                      std::list<tracker_announce_err_t*>& failures);
    // Whether any of the three queues holds a record.
    bool has_results();

    // The sampling proportion of the "ttv" report (setting 198, read once per
    // process; 0 or less counts as 1).
    static int report_proportion();
    // The proportion a setting value gives: the value, or 1 for 0 or below.
    static int report_proportion_of(int setting) { return setting <= 0 ? 1 : setting; }

protected:
    std::recursive_mutex _lock;
    std::list<announce_return_info> _announce_results;
    std::list<task_state_t*> _scrape_results;
    std::list<tracker_announce_err_t*> _failures;
    int _announce_times = 0;
    int _scrape_times = 0;
};

// The guarded handle of the visitor: every call runs under `_lock`; -1 without one.
class task_tracker_stub {
public:
    int tas_announce_task(std::string const& info_hash);
    int tas_scrape_task(std::string const& info_hash);
    int tas_stop_task(std::string const& info_hash);
    int tas_query_tracker(std::string const& info_hash, tracker_info_t* out, std::size_t max);

    // The first task tracker's host name ("deployment" task_tracker_1).
    static std::string LS_URL();

protected:
    std::recursive_mutex _lock;
    i_task_visitor* _visitor = nullptr;
};

class task_tracker_proxy : public task_tracker_queryer,
                           public task_tracker_receiver,
                           public task_tracker_stub,
                           public task_tracker_front {
public:
    task_tracker_proxy();
    ~task_tracker_proxy() override;

    int init() override;
    int do_run() override;
    // A request (announce, scrape, stop) or a result waits.
    bool has_work() override;
    void destroy() override;
    void tas_announce_task(std::string const& info_hash) override;
    void tas_scrape_task(std::string const& info_hash) override;
    void tas_stop_task(std::string const& info_hash) override;

    // Hands pending requests to the reactor, paced.
    void excute_tracker();
    // At most one scrape every five seconds.
    void dispatch_scrape_task();
    // Forwards the receiver's results to the p2p service.
    void dispatch_msg();

private:
    utility::timer _announce_timer;
    utility::timer _scrape_timer;
    // Guards the two stamp maps: the scheduler's thread writes them while the service
    // thread empties them.
    std::recursive_mutex _stamp_lock;
    std::map<std::string, std::int32_t> _announce_stamps;
    std::map<std::string, std::int32_t> _stop_stamps;
    std::set<std::string> _scrape_tasks;
    std::recursive_mutex _scrape_lock;
    int _announce_count = 0;
};

// Makes the engine's tracker fronts what the p2p service starts: the task tracker
// front and the peer tracker front (peer_tracker_proxy.hpp). Installed once by the
// engine.
void install_tracker_fronts();

}  // namespace libvelmora::p2p
