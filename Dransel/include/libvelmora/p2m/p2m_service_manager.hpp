// The media-server ("p2m") service manager: one process-wide object that owns the
// service thread, the tuner front (`tuner_visitor_proxy`), the announce and connection
// queues, and hands every result to the download manager's `p2m::callback_handler`:
// media servers found for an info-hash (origin 1) and connections to them. Also the
// connectors' result sink (`connection_sink`, which the manager takes while it runs;
// the default releases each record; tests install a recording sink) and the call that
// makes this service what the p2m seams run.
//
// Threads:
// - the service thread ("p2m-service"; started by `start`, joined by `stop`) runs
//   `operator()()`: every 20 ms of the engine clock one `run_pass`: tuner front,
//   media-server connectors, delivery. The handler's callbacks run there with no lock
//   of this manager held (each queue is emptied under its lock first). When a pass
//   leaves nothing to do (no request, no connector, no result) the thread sleeps until
//   a producer rings `service_wake_line` or the stop is asked.
// - the facade calls (announce, post_connect, start, stop, registration) run on the
//   download manager's thread; they use the manager holding a facade lock shared,
//   which `stop` takes exclusively to delete it, so a call racing a stop never uses a
//   deleted manager. Start and stop are serialised by a second lock.
// Lock order: connector manager, then connection lock; a queue lock is never held while
// the handler is called.
#pragma once

#include "libvelmora/global_info/announce_return_info.hpp"
#include "libvelmora/p2m_facade/p2m_callback.hpp"
#include "libvelmora/p2p/connector_support.hpp"

#include "base/WorkerThread.hpp"

#include <atomic>
#include <list>
#include <mutex>

namespace libvelmora::net_io {
struct connectio_handle_msg;
}

namespace libvelmora::p2m {

class connection_sink {
public:
    virtual ~connection_sink() = default;
    // Takes the record.
    virtual void connection_return(net_io::connectio_handle_msg* msg) = 0;
};

// Hands the record to the installed sink (the default releases it).
void connection_return(net_io::connectio_handle_msg* msg);

// Installs the sink (null: the default); returns the previous one or null.
connection_sink* set_connection_sink(connection_sink* sink);

class tuner_visitor_proxy;

class p2m_service_manager {
public:
    // The manager, made on first use (under a lock).
    static p2m_service_manager* instance();
    // The manager if one exists, else null.
    static p2m_service_manager* current();

    void set_callback_handler(callback_handler* handler);
    callback_handler* get_callback_handler() const { return handler_.load(); }

    // Makes the tuner front, initialises it with the local address (result not
    // examined), takes the connectors' results and starts the service thread. On a
    // manager already started it does nothing. Returns the manager.
    p2m_service_manager* start(init_info const& info);
    // Sets the stop flag and joins the thread; then, under the facade lock, destroys
    // the connector manager, gives the connectors' results back to the default sink,
    // destroys the tuner front, clears the handler and deletes this manager (queued
    // connection records are released with it). `this` is gone on return.
    void stop();

    // Producers of results, on the service thread.
    void announce_return(announce_return_info const& info);
    // Takes the record. While the manager stops, the connection is released and the
    // record deleted instead of queued.
    void connection_return(net_io::connectio_handle_msg* msg);

    // The tuner front, null before start and after stop.
    tuner_visitor_proxy* tuner_front() const { return front_.load(); }

    // Hands every queued result to the handler: announces (origin 1), then
    // connections. Nothing without a handler.
    void dispatch_msg();
    // One pass of the service thread (without the sleep).
    void run_pass();
    // Whether a pass has anything to do: a tuner request or result, a connector at
    // work, a result to deliver.
    bool has_work();
    // The service thread's body.
    void operator()();

    bool running() const { return thread_.joinable(); }
    bool stopping() const { return stop_flag_.load(); }

    p2m_service_manager(p2m_service_manager const&) = delete;
    p2m_service_manager& operator=(p2m_service_manager const&) = delete;

private:
    friend struct p2m_peer;

    p2m_service_manager() = default;
    ~p2m_service_manager();

    p2p::result_queues results_;
    std::atomic<callback_handler*> handler_{nullptr};
    std::atomic<tuner_visitor_proxy*> front_{nullptr};  // owned
    platform::WorkerThread thread_{"p2m-service"};
    std::atomic<bool> stop_flag_{false};
};

// The service thread's doorbell: the tuner front, the connectors and the tuner's result
// broker ring it when they are handed work.
p2p::wake_line& service_wake_line();

// Makes this service what the p2m seams (p2m_facade.hpp, p2m_callback.hpp) run;
// `uninstall_p2m_service` puts the idle defaults back. The engine installs it at start.
void install_p2m_service();
void uninstall_p2m_service();

}  // namespace libvelmora::p2m
