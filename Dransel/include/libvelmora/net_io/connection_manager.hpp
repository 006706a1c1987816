// The network I/O service's one `connection_manager`: it owns the shared-port subject,
// the three listening ports (own UDP port, BitTorrent UDP port, BitTorrent TCP port),
// the listeners of incoming connections and a small thread that hands every accepted
// connection on to the peer-network service through the passive-connect sink.
//
// Threads:
// - instance(), startup(), release() and destroy() run on the engine's start-up /
//   shut-down thread;
// - the passive-connection thread (started by startup, joined by release) runs
//   do_run() and pauses 20 ms after it (utility::sleep, so it follows the process
//   clock); when nothing has been queued meanwhile it sleeps until on_avail wakes it;
// - on_avail() is called by the TCP listener on the reactor thread and by the udpt
//   listener on the transport's thread; it only appends under `mutex` and wakes the
//   passive-connection thread;
// - attach2net_subject() and the port getters may be called from any thread.
// `mutex` guards only `pending` and is never held while calling out.
#pragma once

#include "libvelmora/net_io/connectio_handle_msg.hpp"
#include "libvelmora/net_io/listener.hpp"
#include "libvelmora/net_io/net_io_subject.hpp"

#include "base/WorkerThread.hpp"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace libvelmora::net_io {

class udpt_listener;

// Default ports, fixed in the program.
inline constexpr std::uint16_t default_zel_udp_port = 9699;
inline constexpr std::uint16_t default_bt_udp_port = 9881;
inline constexpr std::uint16_t default_bt_tcp_port = 9881;

// Receives each accepted connection (a record of type 2) and owns it. Until the
// peer-network service installs its own, the record's connection is released and the
// record deleted (a stopped peer-network service drops it). An empty function restores
// that default. Called on the passive-connection thread.
using passive_connect_sink = std::function<void(connectio_handle_msg*)>;
void set_passive_connect_sink(passive_connect_sink sink);

class connection_manager {
public:
    // The manager, created on first call (start-up thread).
    static connection_manager* instance();
    // The manager if one exists, else null.
    static connection_manager* current();
    // Shut-down's last step: detaches the subject from the UDP sockets, destroys it,
    // every record never handed on, the TCP listener, then the udpt listener, and
    // clears the singleton.
    static void destroy();
    // attach2net_subject on the current manager, holding it alive for the call; -1 when
    // there is none.
    static int attach_to_current(net_io_observer* observer);

    // Attaches the udpt observer, opens UDP sockets kind 0 and 1 (their ports written
    // back), lets both deliver to the subject, starts the listeners and the
    // passive-connection thread. Returns the manager.
    connection_manager* startup();
    // start_udpt(), then start_tcp(): 0 when both listeners are held, else -1.
    int start_listen();
    // The udpt listener (one accept always outstanding): true when it listens.
    bool start_udpt();
    // The TCP listener on bt_tcp_port (moved on when taken; the port bound is kept).
    bool start_tcp();
    // Takes ownership of an accepted connection's record and queues it; 0.
    int on_avail(connectio_handle_msg* record);
    // One hand-over pass: every queued record, in arrival order, to the sink; 0.
    int do_run();
    // Ends the passive-connection thread (sets stop, joins).
    void release();
    // Whether a record waits for the next hand-over pass.
    bool has_pending();
    // The observer's attach2sub with the subject: 0, or -1 when its id is taken.
    int attach2net_subject(net_io_observer* observer);

    std::uint16_t get_zel_udp_port() const { return zel_udp_port; }
    std::uint16_t get_bt_udp_port() const { return bt_udp_port; }
    std::uint16_t get_bt_tcp_port() const { return bt_tcp_port; }
    net_io_subject* get_subject() const { return subject.get(); }

    ~connection_manager();
    connection_manager(connection_manager const&) = delete;
    connection_manager& operator=(connection_manager const&) = delete;

private:
    connection_manager();
    void run();

    platform::WorkerThread worker{"net-conn-mgr"};  // the passive-connection thread
    std::list<connectio_handle_msg*> pending;
    boost::shared_ptr<udpt_listener> udpt_acceptor;
    boost::shared_ptr<listener> tcp_acceptor;
    std::recursive_mutex mutex;
    std::unique_ptr<net_io_subject> subject;
    std::atomic<std::uint16_t> zel_udp_port{default_zel_udp_port};
    std::atomic<std::uint16_t> bt_udp_port{default_bt_udp_port};
    std::atomic<std::uint16_t> bt_tcp_port{default_bt_tcp_port};
};

}  // namespace libvelmora::net_io
