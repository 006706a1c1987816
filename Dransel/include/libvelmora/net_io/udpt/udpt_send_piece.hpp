// The upload side of a udpt connection (`udpt_send_piece`, the first layer above the
// `udpt` base). In this build it serves nothing yet: a mini request from the peer is
// deleted on arrival, and a block the upper layer posts for sending completes at once
// with -1. Its run has no work of its own.
//
// Threads: the udpts thread only.
#pragma once

#include "libvelmora/net_io/udpt/udpt.hpp"

namespace libvelmora::net_io {

class udpt_send_piece : public udpt {
public:
    using udpt::udpt;
    ~udpt_send_piece() override = default;

    int do_run() override { return 0; }
    // A received mini request (type 5); takes and deletes it; 0.
    int handle_msg_request(udpt_packet* pkt);
    // A send of a block (message type 7): completes with -1 (kind 2); 0.
    int queue_subpiece_irp(net_io_packet* pkt);
};

}  // namespace libvelmora::net_io
