// `udpt_interface`: the asynchronous request interface through which network I/O uses
// udpt connections, in the manner of completion ports. Every operation forwards to the
// running connection set, whose socket manager queues it; results come back as
// handle_io calls on the handler (udpt_socket_mgmt.hpp). Without a running set, open
// and create_iocp give -1 and posted packets are freed.
//
// Threads: any thread may call it; initial and destroy run on the engine's start-up
// and shut-down thread.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace libvelmora::net_io {

class net_io_packet;
class net_io_udpt_handler;

class udpt_interface {
public:
    // Prepares the connection set (the listener opens its handle before the thread
    // starts).
    static void prepare();
    // Starts the connection set's thread and routes decoded udpt packets to it; true.
    static bool initial();
    // Stops and frees the connection set.
    static void destroy();

    int open();
    int create_iocp(int sock, boost::shared_ptr<net_io_udpt_handler> const& handler);
    int post_accept(boost::shared_ptr<net_io_udpt_handler> const& handler, net_io_packet* pkt);
    int post_connect(boost::shared_ptr<net_io_udpt_handler> const& handler, net_io_packet* pkt);
    int post_send(boost::shared_ptr<net_io_udpt_handler> const& handler, net_io_packet* pkt);
    int post_recv(boost::shared_ptr<net_io_udpt_handler> const& handler, net_io_packet* pkt);
    int post_cancel(boost::shared_ptr<net_io_udpt_handler> const& handler, net_io_packet* pkt);
    void close(int sock);
};

// The process-wide interface.
udpt_interface* get_udpt_interface();

}  // namespace libvelmora::net_io
