// The p2p connectors (direct link, NAT traversal stage) and their manager's post,
// pass, cancel and tear-down.
#include "libvelmora/p2p/connector.hpp"

#include "libvelmora/p2p/connector_support.hpp"

#include "libvelmora/net_io/tcp_factory.hpp"
#include "libvelmora/net_io/udpt/net_io_udpt_transmit.hpp"
#include "libvelmora/p2p/p2p_service_manager.hpp"
#include "libvelmora/utility/clock.hpp"

#include <arpa/inet.h>


namespace libvelmora::p2p {
namespace {

// Only the low 32 bits of the clock are kept, so times may be compared by their difference but not
// by size.
std::uint32_t now32() { return static_cast<std::uint32_t>(utility::run_time()); }

}  // namespace

// ---- connector ------------------------------------------------------------------------

connector::connector(utility::peer_link_node const& node, std::string const& info_hash, std::uint16_t port)
    : node_(node), port_(port), info_hash_(info_hash), start_time_(now32()) {}

// A connector owns its updater but not its registrant: a session deletes its direct link, which
// merely points back at it.
connector::~connector() { delete updater_; }

int connector::check_connect() {
    // From status 5 up, a connector with an updater passes its step on. Its own status then
    // changes when the updater calls on_comp_avail or on_comp_fail on it as registrant.
    if (updater_ != nullptr && status_ >= 5) {
        updater_->check_connect();
        return status_;
    }
    switch (status_) {
    case st_created:
        post_connect();
        break;
    case st_connecting:
        // is_avail may itself set st_failed. If the time is up in the same call, st_timed_out
        // replaces it, and either one leads to on_fail at the next check.
        if (is_avail()) {
            on_avail();
        } else if (is_time_out()) {
            status_ = st_timed_out;
        }
        break;
    case st_timed_out:
    case st_failed:
        on_fail();
        break;
    case st_failed_for_good:
        on_comp_fail();
        break;
    default:
        break;
    }
    return status_;
}

bool connector::is_time_out() {
    std::uint32_t const now = now32();
    // The signed difference holds across a clock wrap: start 0xFFFFFF00 and now 0x00000100 give
    // 512. A time-out also restarts the count.
    if (static_cast<std::int32_t>(now - start_time_) < static_cast<std::int32_t>(time_out_)) return false;
    start_time_ = now;
    return true;
}

int connector::updater_post_connect() {
    // Without an updater the failure is final: a lone direct link ends up here, and the next
    // check_connect reports it through on_comp_fail.
    if (updater_ == nullptr || updater_->post_connect() != 0) {
        status_ = st_failed_for_good;
        return -1;
    }
    status_ = st_updating;
    return 0;
}

void connector::on_comp_avail() {
    status_ = st_completed;
    if (registrant_ != nullptr) registrant_->on_comp_avail();
}

int connector::on_comp_fail() {
    status_ = st_failed_for_good;
    if (registrant_ != nullptr) registrant_->on_comp_fail();
    return -1;
}

// ---- direct link ----------------------------------------------------------------------

connector_imp::connector_imp(utility::peer_link_node const& node, std::string const& info_hash, std::uint16_t port,
                             boost::shared_ptr<net_io::net_io_connection_handler> transmit)
    : connector(node, info_hash, port), transmit_(std::move(transmit)) {}

connector_imp::~connector_imp() {
    // A link never handed on (cancelled, torn down, or still connecting) is shut so
    // no socket outlives its connector; a failed one was released by on_fail.
    if (transmit_ && !released_ && status_ != st_linked && status_ != st_completed) transmit_->release();
}

int connector_imp::post_connect() {
    start_time_ = now32();
    if (!post_tcp_connect(transmit_.get(), node_.public_ip_, port_)) {
        status_ = st_failed;
        return -1;
    }
    status_ = st_connecting;
    return 0;
}

bool connector_imp::is_avail() {
    // 0 means the link is up and -1 that it failed; with other values the connector goes on
    // waiting until its time-out.
    int const s = transmit_->status();
    if (s == 0) return true;
    if (s == -1) status_ = st_failed;
    return false;
}

int connector_imp::on_avail() {
    connector_manager::instance()->on_avail(transmit_, node_, info_hash_);
    // This status tells the destructor that the transmit was handed on and must stay open. The
    // call below completes the session in front, if there is one.
    status_ = st_linked;
    if (registrant_ != nullptr) registrant_->on_comp_avail();
    return 0;
}

void connector_imp::release_transmit() {
    // released_ keeps the transmit from being released a second time by the destructor after
    // on_fail has done it.
    if (transmit_ && !released_) transmit_->release();
    released_ = true;
}

int connector_imp::on_fail() {
    release_transmit();
    return updater_post_connect();
}

// ---- NAT traversal stage --------------------------------------------------------------

connector_session::connector_session(utility::peer_link_node const& node, std::string const& info_hash,
                                     std::uint16_t udp_port)
    : connector(node, info_hash, udp_port) {}

// The session was given this object for its callbacks, so it is closed before the base destructor
// deletes the updater that on_avail uses.
connector_session::~connector_session() { interface_for_nat_sessions_close(node_.peer_id); }

int connector_session::post_connect() {
    start_time_ = now32();
    if (interface_for_nat_sessions_connect(node_.peer_id, std::string(), this)) {
        status_ = st_connecting;
        return 0;
    }
    status_ = st_failed;
    return -1;
}

int connector_session::on_avail() {
    updater_post_connect();
    status_ = st_updating;
    return 0;
}

int connector_session::on_fail() {
    // The updater is not tried from here: when the traversal fails, the direct link behind it is
    // not started.
    status_ = st_failed_for_good;
    interface_for_nat_sessions_close(node_.peer_id);
    if (registrant_ != nullptr) registrant_->on_comp_fail();
    return -1;
}

nataddr connector_session::remote_addr() {
    nataddr a;
    a.set_type(node_.nat);
    // udpport is copied as it stands, already in network byte order, while public_ip_ is in host
    // order and has to be converted.
    a.public_addr().sin_port = node_.udpport;
    a.public_addr().sin_addr.s_addr = htonl(node_.public_ip_);
    a.set_location(static_cast<int>(node_.location));
    return a;
}

// Only marks the failure. The next check_connect calls the other on_fail, which closes the session
// and tells the registrant.
void connector_session::on_fail(int) { status_ = st_failed; }

void connector_session::on_avail(sockaddr_in const& addr, int) {
    // The direct link is not started from this callback; check_connect does that through the other
    // on_avail.
    set_session_avail();
    if (updater_ != nullptr) updater_->set_remote_udp_port_by_nat_session(addr.sin_port);
}

// ---- manager --------------------------------------------------------------------------

connector_manager::~connector_manager() = default;

int connector_manager::post_connect(utility::link_node_with_ih const& order) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Action 0 cancels by info-hash alone; the order's node is not looked at.
    if (order.action == 0) return stop_task(order.info_hash);
    return add_pending(order.node.peer_type == utility::peer_link_node::type_bt_peer ? create_tcp(order)
                                                                                     : create_udp(order));
}

connector* connector_manager::create_tcp(utility::link_node_with_ih const& order) {
    return new connector_imp(order.node, order.info_hash, htons(order.node.tcpport),
                             net_io::interface_create_bt_tcp_transmit());
}

connector* connector_manager::create_udp(utility::link_node_with_ih const& order) {
    // Without a valid peer id no connector is made, and add_pending is given null.
    if (!order.node.peer_id.is_valid()) return nullptr;
    auto* const direct = new connector_imp(order.node, order.info_hash, htons(order.node.tcpport),
                                           net_io::interface_create_udpt_transmit());
    switch (order.node.nat) {
    // With these nat values, 3 for example, the direct link works alone. Another value, say 1,
    // puts a session in front.
    case 0: case 3: case 6: case 8: case 9: case 10: case 11:
        return direct;
    default:
        break;
    }
    auto* const session = new connector_session(order.node, order.info_hash, order.node.udpport);
    // The two calls tie the pair together: the session owns the direct link and starts it once the
    // traversal is through, and the direct link reports its outcome back. Only the session is
    // returned, since deleting it deletes both.
    session->set_updater(direct);
    direct->set_register(session);
    return session;
}

void connector_manager::on_work() { service_wake_line().ring(); }

int connector_manager::do_run() {
    run_pass(
        [](int st) {
            // st_failed and st_timed_out are kept, because on_fail has yet to run for them.
            // st_linked ends a lone direct link, st_completed a session whose direct link got
            // through.
            if (st == connector::st_failed_for_good) return step_outcome::failed;
            if (st == connector::st_completed || st == connector::st_linked) return step_outcome::done;
            return step_outcome::keep;
        },
        [](net_io::connectio_handle_msg* record) { p2p_service_manager::instance()->connection_return(record); });
    return 0;
}

}  // namespace libvelmora::p2p
