// The socket reactor: one thread serves every peer socket of the engine (both UDP
// sockets, the TCP listener and every TCP connection) through Poco's SocketReactor,
// which waits on an epoll set (no select descriptor limit).
//
// Each cycle: with no socket registered, a 100 ms pause (onIdle) and the 250 ms
// time-out; otherwise a wait of at most 250 ms, and when anything is ready a 20 ms
// pause (onBusy) before the readable, writable and error notifications are dispatched.
// Both pauses are waits of the reactor's worker on the process clock: its stop (from
// release() or the destructor) ends a pause at once.
//
// Threads: startup() starts the reactor thread ("net-reactor"); release() stops and joins it and
// destroys the reactor, from the thread that started it; the engine's stop (network I/O's
// stop_service) calls it. Destroying a reactor whose thread still runs (the singleton at
// the exit of a process that skipped that stop) stops and joins the thread first, so the
// exit never waits on a loop nobody told to end. Sockets are added and removed
// from any thread (see net_io/weak_observer.hpp in the sources: observers hold their
// handler by weak reference). Include only where Poco is wanted.
#pragma once

#include "base/WorkerThread.hpp"

#include <Poco/Net/SocketReactor.h>

#include <boost/shared_ptr.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace libvelmora::net_io {

class poco_socket_reactor : public Poco::Net::SocketReactor {
public:
    poco_socket_reactor();
    ~poco_socket_reactor() override;

    // The process's reactor, created on first use.
    static poco_socket_reactor* instance();
    // The reactor if it exists (never creates one); empty after release().
    static boost::shared_ptr<poco_socket_reactor> current();
    // Starts the reactor thread (once).
    static void startup();
    // stop(), join the thread, destroy the reactor and clear the singleton.
    static void release();
    // Keeps a reference to a socket that another thread has just closed and removed,
    // and drops it on the reactor thread at its next pause: the last reference to a
    // socket the reactor may still be holding from its current wait is then released
    // after a lock both threads took (nothing else orders Poco's reference counts for
    // the thread checker). Any thread.
    static void retire(Poco::Net::Socket const& s);

protected:
    void onIdle() override;  // 100 ms
    void onBusy() override;  // 20 ms

private:
    void drop_retired();

    platform::WorkerThread thread{"net-reactor"};
    std::mutex retired_mutex;
    std::vector<Poco::Net::Socket> retired;
};

}  // namespace libvelmora::net_io
