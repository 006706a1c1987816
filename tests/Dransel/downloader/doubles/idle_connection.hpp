// A network connection that carries nothing, for tests that hand a connection to the
// peers pool only so that its peer maker receives one: every packet is dropped, the
// connection is always established.
#pragma once

#include "libvelmora/net_io/net_io_connection.hpp"

#include <list>

namespace libvelmora::downloader::testing {

class idle_connection final : public net_io::net_io_connection_handler {
public:
    int do_run() override { return 0; }
    int send_pkt(net_io::net_io_packet* pkt) override {
        delete pkt;
        return 0;
    }
    int recv_pkt(std::list<net_io::net_io_packet*>&) override { return 0; }
    int release() override { return 0; }
    int status() const override { return 0; }
    int build_connection(net_io::net_io_packet* pkt) override {
        delete pkt;
        return 0;
    }
};

}  // namespace libvelmora::downloader::testing
