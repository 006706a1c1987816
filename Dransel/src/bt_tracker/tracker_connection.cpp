// Deadlines of tracker connections and the asynchronous failure report.
#include "libvelmora/bt_tracker/tracker_connection.hpp"

#include "libvelmora/bt_tracker/tracker_manager.hpp"
#include "libvelmora/utility/time_units.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>

namespace libvelmora::bt {

using utility::engine_clock;

namespace {

// Whole seconds from `from` to `to`, truncated.
int whole_seconds(engine_clock::time_point to, engine_clock::time_point from) {
    return int(utility::total_seconds(to - from));
}

}  // namespace

timeout_handler::timeout_handler(boost::asio::io_context& ios)
    : m_ios(ios),
      m_start_time(engine_clock::now()),
      m_read_time(m_start_time),
      m_timeout(ios) {}

// Restarts both clocks, so each call grants the full completion time and the full read time again.
// A zero timeout sets no limit of its own, and the timer is armed for the earlier of those set. On
// a cancelled handler only the fields change and no wait begins.
void timeout_handler::set_timeout(int completion_timeout, int read_timeout) {
    m_completion_timeout = completion_timeout;
    m_read_timeout = read_timeout;
    m_start_time = m_read_time = engine_clock::now();
    if (m_abort) return;

    int timeout = m_read_timeout > 0 ? m_read_timeout : 0;
    if (m_completion_timeout > 0)
        timeout = timeout == 0 ? m_completion_timeout : std::min(m_completion_timeout, timeout);

    // Moving the expiry cancels a wait still pending. Its handler then runs timeout_callback with
    // operation_aborted, which on_timeout has to tell apart from a real deadline.
    m_timeout.expires_at(m_read_time + std::chrono::seconds(timeout));
    m_timeout.async_wait(
        [self = shared_from_this()](boost::system::error_code const& ec) { self->timeout_callback(ec); });
}

// Leaves the armed timer alone, so it costs next to nothing per datagram. timeout_callback later
// sees the newer m_read_time and waits again.
void timeout_handler::restart_read_timeout() { m_read_time = engine_clock::now(); }

void timeout_handler::cancel() {
    // Set before the timer is cancelled, so that the handler of the cancelled wait, or one already
    // queued, returns without reporting a timeout.
    m_abort = true;
    m_completion_timeout = 0;
    m_timeout.cancel();
}

void timeout_handler::timeout_callback(boost::system::error_code const& ec) {
    if (m_abort) return;
    auto const now = engine_clock::now();
    int const receive_elapsed = whole_seconds(now, m_read_time);
    int const completion_elapsed = whole_seconds(now, m_start_time);

    if ((m_read_timeout != 0 && receive_elapsed >= m_read_timeout) ||
        (m_completion_timeout != 0 && completion_elapsed >= m_completion_timeout) || ec) {
        on_timeout(ec);
        return;
    }

    int timeout = m_read_timeout > 0 ? m_read_timeout : 0;
    if (m_completion_timeout > 0) {
        // The expiry counts from m_read_time, so the completion time left is measured from there
        // too. With limits of 30 and 10 seconds and data last read at second 25, rest is 5 and the
        // timer fires at second 30, not 35.
        int const rest = m_completion_timeout - whole_seconds(m_read_time, m_start_time);
        timeout = timeout == 0 ? rest : std::min(rest, timeout);
    }
    m_timeout.expires_at(m_read_time + std::chrono::seconds(timeout));
    m_timeout.async_wait(
        [self = shared_from_this()](boost::system::error_code const& e) { self->timeout_callback(e); });
}

tracker_connection::tracker_connection(tracker_manager& man, tracker_request const& req,
                                       boost::asio::io_context& ios, std::weak_ptr<request_callback> requester)
    : timeout_handler(ios), m_req(req), m_requester(std::move(requester)), m_man(man) {}

std::shared_ptr<request_callback> tracker_connection::requester() const { return m_requester.lock(); }

void tracker_connection::fail(boost::system::error_code const& ec, int code, char const* msg, int interval,
                              int min_interval) {
    // Never call the requester from inside the failing call.
    boost::asio::post(get_io_service(), [self = shared_from_this(), ec, code, m = std::string(msg ? msg : ""),
                                         interval, min_interval] {
        self->fail_impl(ec, code, m, interval, min_interval);
    });
}

void tracker_connection::fail_impl(boost::system::error_code const& ec, int code, std::string const& msg,
                                   int interval, int min_interval) {
    // The requester is held weakly. If it has gone, the failure is dropped and the connection
    // still closes.
    if (auto cb = requester())
        cb->tracker_request_error(m_req, code, ec, msg, interval == 0 ? min_interval : interval);
    close();
}

void tracker_connection::close() {
    cancel();
    // This may release the manager's reference to the connection, so callers must hold their own,
    // as the handler posted by fail does.
    m_man.remove_request(this);
}

}  // namespace libvelmora::bt
