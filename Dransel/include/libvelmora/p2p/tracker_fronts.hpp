// The two tracker fronts the peer-network service manager drives: the task tracker
// front (announce, scrape and stop of info-hashes at the own task trackers) and the
// peer tracker front (login, report and removal of the info-hashes this client
// serves). The factory hook makes none by default, so a manager without the engine's
// factory (install_tracker_fronts, task_tracker_proxy.hpp) runs without fronts and the
// facade's announce, scrape, stop, report and remove do nothing. Tests install a
// factory of recording fronts.
//
// Threads: the factory, init and destroy run on the service's start and stop thread;
// do_run on the service thread every pass; the other calls on the scheduler's thread
// (through the facade) and login/re_login on the NAT detector's thread. A front guards
// its own state. Installing the factory is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace libvelmora::p2p {

// An info-hash (20 raw bytes) with this client's progress as reported to the peer
// trackers, and a second 16-bit field (0 from the facade, carried unchanged).
struct task_info {
    std::string info_hash;
    std::uint16_t progress = 0;
    std::uint16_t reserved = 0;

    // The 24-byte report entry of the peer tracker protocol: the info-hash (cut or
    // padded with zero bytes to 20), the progress and the second field, each 16 bits
    // big-endian.
    std::string toString() const;
};

class task_tracker_front {
public:
    virtual ~task_tracker_front() = default;
    virtual int init() = 0;
    virtual int do_run() = 0;
    // Whether do_run has anything to do (a front that cannot tell is always busy); a
    // front that answers false rings the p2p service's doorbell when work comes.
    virtual bool has_work() { return true; }
    virtual void destroy() = 0;
    virtual void tas_announce_task(std::string const& info_hash) = 0;
    virtual void tas_scrape_task(std::string const& info_hash) = 0;
    virtual void tas_stop_task(std::string const& info_hash) = 0;
};

class peer_tracker_front {
public:
    virtual ~peer_tracker_front() = default;
    virtual int init() = 0;
    virtual int do_run() = 0;
    // As for the task tracker front.
    virtual bool has_work() { return true; }
    virtual void destroy() = 0;
    virtual void report(task_info const& task) = 0;
    virtual void remove(std::string const& info_hash) = 0;
    virtual void login() = 0;
    virtual void re_login() = 0;
    // Milliseconds until login() logs in without a NAT type (0: it would now); -1 when
    // no log-in is to come (logged in, or a front that logs in on its own).
    virtual std::int64_t login_wait_ms() { return -1; }
};

// Makes the fronts at the service's start; null means "no front".
class tracker_front_factory {
public:
    virtual ~tracker_front_factory() = default;
    virtual std::unique_ptr<task_tracker_front> make_task_tracker() { return nullptr; }
    virtual std::unique_ptr<peer_tracker_front> make_peer_tracker() { return nullptr; }
};

// Installs the factory (null: the default, which makes none); returns the previous one.
tracker_front_factory* set_tracker_front_factory(tracker_front_factory* factory);
tracker_front_factory* get_tracker_front_factory();

}  // namespace libvelmora::p2p
