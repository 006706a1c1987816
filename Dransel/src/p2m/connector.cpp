// The media-server connectors and their manager's post, pass, cancel and tear-down.
#include "libvelmora/p2m/connector.hpp"

#include "libvelmora/p2p/connector_support.hpp"

#include "libvelmora/net_io/tcp_factory.hpp"
#include "libvelmora/p2m/p2m_service_manager.hpp"
#include "libvelmora/utility/clock.hpp"

#include <arpa/inet.h>


namespace libvelmora::p2m {
namespace {

std::uint32_t now32() { return static_cast<std::uint32_t>(utility::run_time()); }

p2p::singleton_slot<connector_manager> g_manager;

}  // namespace

// ---- connector ------------------------------------------------------------------------

connector::connector(utility::peer_link_node const& node, std::string const& info_hash,
                     boost::shared_ptr<net_io::net_io_connection_handler> transmit)
    : node_(node), info_hash_(info_hash), start_time_(now32()), transmit_(std::move(transmit)) {}

connector::~connector() {
    if (transmit_ && !released_ && status_ != st_linked) transmit_->release();
}

int connector::check_connect() {
    switch (status_) {
    case st_created:
        post_connect();
        break;
    case st_connecting:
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
    default:
        break;
    }
    return status_;
}

int connector::post_connect() {
    start_time_ = now32();
    if (!p2p::post_tcp_connect(transmit_.get(), node_.public_ip_, htons(node_.tcpport))) {
        status_ = st_failed;
        return -1;
    }
    status_ = st_connecting;
    return 0;
}

bool connector::is_avail() {
    int const s = transmit_->status();
    if (s == 0) return true;
    if (s == -1) status_ = st_failed;
    return false;
}

int connector::on_avail() {
    connector_manager::instance()->on_avail(transmit_, node_, info_hash_);
    status_ = st_linked;
    return 0;
}

int connector::on_fail() {
    if (transmit_ && !released_) transmit_->release();
    released_ = true;
    status_ = st_failed;
    return -1;
}

bool connector::is_time_out() {
    std::uint32_t const now = now32();
    if (static_cast<std::int32_t>(now - start_time_) < static_cast<std::int32_t>(time_out_)) return false;
    start_time_ = now;
    return true;
}

// ---- manager --------------------------------------------------------------------------

connector_manager* connector_manager::instance() {
    return g_manager.get_or_make([] { return new connector_manager; });
}

connector_manager* connector_manager::current() { return g_manager.current(); }

void connector_manager::destroy() { delete g_manager.take(); }

connector_manager::~connector_manager() = default;

int connector_manager::post_connect(utility::link_node_with_ih const& order) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (order.action == 0) return stop_task(order.info_hash);
    return add_pending(create(order));
}

connector* connector_manager::create(utility::link_node_with_ih const& order) {
    if (!order.node.peer_id.is_valid()) return nullptr;
    return new connector(order.node, order.info_hash, net_io::interface_create_tcp_transmit());
}

int connector_manager::do_run() {
    run_pass(
        [](int st) {
            if (st == connector::st_failed) return step_outcome::failed;
            if (st == connector::st_linked) return step_outcome::done;
            return step_outcome::keep;
        },
        [](net_io::connectio_handle_msg* record) { connection_return(record); });
    return 0;
}

}  // namespace libvelmora::p2m
