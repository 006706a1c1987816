// Network reachability: whether a host can be reached now, and a monitor that tells a
// listener when that answer changes. Stands in for the system's reachability service.
//
// A host counts as reachable when its name resolves (within 2 s) and the kernel has a
// route to at least one of its addresses through an interface that is up and running
// (an RTM_GETROUTE question over rtnetlink; a local, loopback or unicast route
// counts; unreachable, blackhole and prohibit routes do not). Every failure on the
// way answers false. A host name ending in ".invalid" is never looked up: false.
// status() tells the two kinds of "false" apart: the kernel's answer that there is no
// usable route (or a name that does not resolve) is notReachable; a question the
// kernel could not be asked or did not answer (no route socket, no reply) is unknown.
//
// Threads: isReachable() runs on the caller's thread (the name lookup runs on one of
// the process's "name-lookup-N" threads, at most four, one lookup per name at a time,
// which the caller waits for at most 2 s, by platform::clock(); those threads are
// joined when the process ends). A
// ReachabilityMonitor listens to the kernel's link, address and route events on a
// thread of its own, asks isReachable() again after each burst of events, and queues
// the listener, with the new answer, on the queue it was given whenever the answer
// differs from the last one (without a queue, the listener runs on the monitor's
// thread). A status listener hears the status itself: first the one start() took, at
// once, as the system's reachability monitors report when listening starts, then each
// change of it. Its member functions may be called from any thread.
#pragma once

#include "base/WorkerThread.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Reachability {
public:
    // What can be said about a host now: no usable route to it (or its name does not
    // resolve), a usable route, or nothing, because the kernel could not be asked.
    enum class Status { notReachable, reachable, unknown };

    // How long the name lookup may take before the answer is false.
    static constexpr std::chrono::seconds kResolveLimit{2};

    // True when `host` (a name or an IPv4/IPv6 literal, without port) can be reached now.
    static bool isReachable(const std::string& host) { return status(host) == Status::reachable; }
    // The status behind isReachable: reachable when one of the host's addresses is,
    // else unknown when one of them could not be asked about, else notReachable.
    static Status status(const std::string& host);

    // The name lookup behind isReachable: the addresses of a host name as IPv4/IPv6
    // literals (entries that are none are passed over), empty when it does not resolve.
    using NameResolver = std::function<std::vector<std::string>(const std::string& host)>;
    // Test-only seam: installs a stand-in for getaddrinfo (an empty one puts
    // getaddrinfo back) and returns the one installed before (empty while getaddrinfo
    // was in place); the product always runs getaddrinfo. Any thread; a lookup already
    // running finishes with the resolver it started with.
    static NameResolver installNameResolver(NameResolver resolver);
};

class ReachabilityMonitor {
public:
    // Queues a block somewhere (a SerialQueue's or the MainQueue's async, bound).
    using Queue = std::function<void(std::function<void()>)>;
    using Listener = std::function<void(bool reachable)>;
    using StatusListener = std::function<void(Reachability::Status status)>;

    // A monitor for `host`, or null when the kernel's event socket cannot be opened.
    static std::unique_ptr<ReachabilityMonitor> create(std::string host);
    // Stops listening and joins the monitor's thread; listener calls already queued
    // still run.
    ~ReachabilityMonitor();
    ReachabilityMonitor(const ReachabilityMonitor&) = delete;
    ReachabilityMonitor& operator=(const ReachabilityMonitor&) = delete;

    const std::string& host() const { return host_; }
    // Asks now (isReachable(host())); does not touch the listener's baseline.
    bool isReachable() const { return Reachability::isReachable(host_); }

    // Sets the listener and the queue it runs on (before start()); it runs only when a
    // later answer (reachable or not) differs from the one start() took.
    void setListener(Listener listener, Queue queue);
    // Sets a status listener in place of the listener, and its queue (before start()):
    // it hears the status start() took, queued at once, then every later status that
    // differs from the one before, in order.
    void setStatusListener(StatusListener listener, Queue queue);
    // Takes the current status as the baseline and starts the monitor's thread.
    // Returns whether the baseline is reachable. A second call does nothing and
    // returns the last answer.
    bool start();
    // Stops the thread (also done by the destructor).
    void stop();
    // The last answer the monitor holds (the baseline until something changed).
    bool lastAnswer() const { return last_.load() == Reachability::Status::reachable; }
    Reachability::Status lastStatus() const { return last_.load(); }

private:
    ReachabilityMonitor(std::string host, int eventSocket, int wakeFd);
    void run();
    // Calls the listener of either kind for the move from `before` to `now`; `first`
    // for the status start() took.
    void report(Reachability::Status before, Reachability::Status now, bool first);

    const std::string host_;
    int eventSocket_ = -1;
    int wakeFd_ = -1;
    std::mutex mutex_;
    Listener listener_;
    StatusListener statusListener_;
    Queue queue_;
    std::atomic<Reachability::Status> last_{Reachability::Status::notReachable};
    bool started_ = false;
    // Its stop writes wakeFd_, which ends the thread's poll.
    WorkerThread thread_{"reachability"};
};

}  // namespace platform
