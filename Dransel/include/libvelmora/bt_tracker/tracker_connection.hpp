// The bases of every tracker connection: `timeout_handler` (a completion deadline and
// a read deadline on one engine-clock timer) and `tracker_connection` (its own copy of
// the request, the requester held weakly, failures reported asynchronously), plus the
// routing face that a UDP tracker connection shows the manager.
//
// Deadlines are whole seconds on the process clock (utility::engine_timer), so tests
// move them with a virtual clock. The completion deadline stays at start time +
// completion time-out; the read deadline moves with every restart_read_timeout.
//
// Threads: everything runs on the thread of the io_context given at construction (the
// BitTorrent service's thread); no locks. Objects are owned by shared pointers, and
// every pending wait or posted call holds one, so a connection outlives its close.
#pragma once

#include "libvelmora/bt_tracker/array_view.hpp"
#include "libvelmora/bt_tracker/tracker_types.hpp"
#include "libvelmora/utility/engine_clock_timer.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace libvelmora::bt {

class tracker_manager;

class timeout_handler : public std::enable_shared_from_this<timeout_handler> {
public:
    explicit timeout_handler(boost::asio::io_context& ios);
    virtual ~timeout_handler() = default;
    timeout_handler(timeout_handler const&) = delete;
    timeout_handler& operator=(timeout_handler const&) = delete;

    // Arms the timer for both deadlines (seconds; 0 = none). Precondition: at least one
    // is positive. Does nothing more once cancelled.
    void set_timeout(int completion_timeout, int read_timeout);
    // Moves the read deadline: read time := now; the pending wait is not touched.
    void restart_read_timeout();
    // No time-out fires after this.
    void cancel();
    // Whether cancel() was called.
    bool cancelled() const { return m_abort; }

    // Called when a deadline passes or the wait ends with an error (a wait aborted by
    // a newer set_timeout reports operation_aborted).
    virtual void on_timeout(boost::system::error_code const& ec) = 0;

    boost::asio::io_context& get_io_service() { return m_ios; }

private:
    void timeout_callback(boost::system::error_code const& ec);

    boost::asio::io_context& m_ios;
    int m_completion_timeout = 0;
    utility::engine_clock::time_point m_start_time;
    utility::engine_clock::time_point m_read_time;
    utility::engine_timer m_timeout;
    int m_read_timeout = 0;
    bool m_abort = false;
};

class tracker_connection : public timeout_handler {
public:
    tracker_connection(tracker_manager& man, tracker_request const& req, boost::asio::io_context& ios,
                       std::weak_ptr<request_callback> requester);

    // The requester, empty when it no longer exists.
    std::shared_ptr<request_callback> requester() const;
    tracker_request const& tracker_req() const { return m_req; }
    boost::asio::ip::address const& bind_interface() const { return m_req.bind_address; }

    // Reports a failure after the current handler returns: the requester's
    // tracker_request_error with a retry interval of `interval`, or `min_interval`
    // when that is 0; then close.
    void fail(boost::system::error_code const& ec, int code = -1, char const* msg = "", int interval = 0,
              int min_interval = 0);

    virtual void start() = 0;
    // Cancels the deadlines and leaves the manager. Overrides release their own
    // resources first, then call this. A second call does nothing harmful.
    virtual void close();

    std::shared_ptr<tracker_connection> shared_from_this() {
        return std::static_pointer_cast<tracker_connection>(timeout_handler::shared_from_this());
    }

protected:
    void fail_impl(boost::system::error_code const& ec, int code, std::string const& msg, int interval,
                   int min_interval);

    tracker_request const m_req;
    std::weak_ptr<request_callback> m_requester;
    tracker_manager& m_man;
};

// What the manager needs of a UDP tracker connection to route datagrams: the
// transaction id it is filed under and its datagram handler. The UDP tracker
// connection derives from this.
class udp_connection_base : public tracker_connection {
public:
    using tracker_connection::tracker_connection;

    // The id the connection is filed under in the manager's UDP map.
    virtual std::uint32_t transaction_id() const = 0;
    // One datagram whose transaction id is this connection's, from byte 0; true
    // when the connection consumed it.
    virtual bool on_receive(boost::asio::ip::udp::endpoint const& ep, array_view<char const> buf) = 0;
};

}  // namespace libvelmora::bt
