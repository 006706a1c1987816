// The connectors' connect post, outcome log line and the release of an untaken
// connection record.
#include "libvelmora/p2p/connector_support.hpp"

#include "libvelmora/logger/log.hpp"
#include "libvelmora/net_io/connectio_handle_msg.hpp"
#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/clock.hpp"

#include <arpa/inet.h>
#include <boost/format.hpp>

namespace libvelmora::p2p {

namespace {
constexpr int k_connector_log = 0;  // "[connector component]"
}

// Takes the address in host order and the port already in network order, so only the address is
// converted below. True means build_connection returned 0, not that the peer answered.
bool post_tcp_connect(net_io::net_io_connection_handler* transmit, std::uint32_t ip, std::uint16_t port_net) {
    if (transmit == nullptr) return false;
    auto* pkt = new net_io::net_io_packet;
    pkt->kind = net_io::net_io_packet::kind_connect;
    pkt->scramble = 1;
    // Zeroed first, so the padding bytes of the address hold no leftovers.
    pkt->addr = sockaddr_in{};
    pkt->addr.sin_family = AF_INET;
    pkt->addr.sin_port = port_net;
    pkt->addr.sin_addr.s_addr = htonl(ip);
    return transmit->build_connection(pkt) == 0;
}

// Asks the logger before formatting, so a silent module costs no string work. The nt field is the
// time since the node's last link.
void log_connect_outcome(char const* what, utility::peer_link_node const& node) {
    if (!logger::if_dump(k_connector_log)) return;
    std::int64_t const now = utility::run_time();
    logger::dump(k_connector_log, boost::format("post_connect|%1%|t=%2%|ip=%3%|port=%4%|nat=%5%|nt=%6%|") % what %
                                      now % utility::ip2string(htonl(node.public_ip_)) % node.tcpport % node.nat %
                                      (now - node.last_link_time));
}

// Accepts null and a record without a connection. The connection is released first, because its
// pointer is read from the record that is then deleted.
void release_record(net_io::connectio_handle_msg* record) {
    if (record == nullptr) return;
    if (record->connection) record->connection->release();
    delete record;
}

// The queue holds raw pointers, so records nobody took must be released one by one; announces are
// plain values.
result_queues::~result_queues() {
    std::lock_guard<std::recursive_mutex> lock(connection_lock_);
    for (net_io::connectio_handle_msg* r : connection_queue_) release_record(r);
    connection_queue_.clear();
}

void result_queues::push_announce(announce_return_info const& info) {
    std::lock_guard<std::recursive_mutex> lock(announce_lock_);
    announce_queue_.push_back(info);
}

// From here the queue is responsible for the record: the destructor releases it if it is still
// queued.
void result_queues::push_connection(net_io::connectio_handle_msg* msg) {
    std::lock_guard<std::recursive_mutex> lock(connection_lock_);
    connection_queue_.push_back(msg);
}

// Takes the two locks one after the other, never together, so the answer is a snapshot. A push
// just after it is covered by the ring that producers send once they have queued a result.
bool result_queues::empty() {
    {
        std::lock_guard<std::recursive_mutex> lock(announce_lock_);
        if (!announce_queue_.empty()) return false;
    }
    std::lock_guard<std::recursive_mutex> lock(connection_lock_);
    return connection_queue_.empty();
}

}  // namespace libvelmora::p2p
