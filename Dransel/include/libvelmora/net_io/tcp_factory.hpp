// The two factories other subsystems get a TCP connection from: a media-server
// connection (transmit type 0) and a BitTorrent one (type 1). Start it with
// build_connection, then poll status. Any thread.
#pragma once

#include "libvelmora/net_io/net_io_connection.hpp"

#include <boost/shared_ptr.hpp>

namespace libvelmora::net_io {

boost::shared_ptr<net_io_connection_handler> interface_create_tcp_transmit();
boost::shared_ptr<net_io_connection_handler> interface_create_bt_tcp_transmit();

}  // namespace libvelmora::net_io
