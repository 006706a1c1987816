// The media-server connectors and their manager's post, pass, cancel and tear-down.
#include "libvelmora/p2m/connector.hpp"

#include "libvelmora/p2p/connector_support.hpp"

#include "libvelmora/net_io/tcp_factory.hpp"
#include "libvelmora/p2m/p2m_service_manager.hpp"

#include <arpa/inet.h>


namespace libvelmora::p2m {
// ---- connector ------------------------------------------------------------------------

connector::connector(utility::peer_link_node const& node, std::string const& info_hash,
                     boost::shared_ptr<net_io::net_io_connection_handler> transmit)
    : p2p::connector_imp(node, info_hash, htons(node.tcpport), std::move(transmit)) {}

// The transmit goes to the manager before the status changes; st_linked then makes the next do_run
// count this connector as done.
int connector::on_avail() {
    connector_manager::instance()->on_avail(transmit_, node_, info_hash_);
    status_ = st_linked;
    return 0;
}

// Lets go of the transmit at once, while the connector itself stays until a pass sees st_failed.
int connector::on_fail() {
    release_transmit();
    status_ = st_failed;
    return -1;
}

// ---- manager --------------------------------------------------------------------------

connector_manager::~connector_manager() = default;

// Action 0 cancels the work for the info hash; any other value queues a new connector. An invalid
// peer id makes create return null, which is what add_pending then receives.
int connector_manager::post_connect(utility::link_node_with_ih const& order) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (order.action == 0) return stop_task(order.info_hash);
    return add_pending(create(order));
}

connector* connector_manager::create(utility::link_node_with_ih const& order) {
    if (!order.node.peer_id.is_valid()) return nullptr;
    return new connector(order.node, order.info_hash, net_io::interface_create_tcp_transmit());
}

// The service thread sleeps without a time limit once nothing is left to do, so new work has to
// ring this line to be seen.
void connector_manager::on_work() { service_wake_line().ring(); }

// Runs on the service thread as part of each service pass. Any status other than failed or linked
// keeps the connector for the next pass.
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
