// The listener base: hand-over of an accepted connection as a type-2 record.
#include "libvelmora/net_io/listener.hpp"

#include <algorithm>
#include <cstring>

namespace libvelmora::net_io {

// Turns an accepted connection and its first bytes into a peer record and passes it to the
// hand-over function. on_accept_finished copies the bytes into a buffer reused for each
// connection, build_msg cuts the fields out of it, and the hand-over function then owns the
// record.
listener::listener(accept_hand_over f) : buffer(new char[listener_buffer_size]()), on_avail(std::move(f)) {}

listener::~listener() { delete[] buffer; }

int listener::on_accept_finished(boost::shared_ptr<accept_data> const& record) {
    if (!record || !record->conn) return -1;
    record->conn->set_recv_data(record.get());
    // Longer data is cut to the buffer, and the clearing below keeps a short record from showing
    // bytes of the previous connection.
    const std::size_t n = std::min(record->data.size(), listener_buffer_size);
    std::memset(buffer, 0, listener_buffer_size);
    std::memcpy(buffer, record->data.data(), n);
    connectio_handle_msg* msg = build_msg(buffer, record->conn);
    msg->node.public_ip_ = record->conn->get_public_ip();
    msg->node.tcpport = record->conn->get_public_port();
    msg->node.udpport = 0xFFFF;
    if (msg->node.public_ip_ == 0xFFFFFFFFu || !on_avail) {
        // A peer record never carries 255.255.255.255.
        delete msg;
        return -1;
    }
    on_avail(msg);
    return 0;
}

connectio_handle_msg* listener::build_msg(char const* bytes,
                                          boost::shared_ptr<net_io_connection_handler> const& conn) {
    utility::peer_link_node node;
    // The id is bytes 48 to 67 and the string below bytes 28 to 47, so the buffer must hold at
    // least 68.
    node.peer_id = utility::peer_id(bytes + 48, 20);
    node.transport = 0;  // TCP
    node.peer_type = utility::peer_link_node::type_bt_peer;
    return new connectio_handle_msg(conn, node, std::string(bytes + 28, 20), connectio_handle_msg::accepted);
}

}  // namespace libvelmora::net_io
