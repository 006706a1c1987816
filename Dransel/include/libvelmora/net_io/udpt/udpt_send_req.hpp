// The download side of a udpt connection (`udpt_send_req`, above the upload side). In
// this build it requests nothing yet: a minipiece from the peer is deleted on arrival,
// a block request the upper layer posts completes at once with -1, and a cancel finds
// nothing to withdraw. Its run passes on to the upload side.
//
// Threads: the udpts thread only.
#pragma once

#include "libvelmora/net_io/udpt/udpt_send_piece.hpp"

namespace libvelmora::net_io {

class udpt_send_req : public udpt_send_piece {
public:
    using udpt_send_piece::udpt_send_piece;
    ~udpt_send_req() override = default;

    int do_run() override { return udpt_send_piece::do_run(); }
    int cancel_irp(int, int, int) override { return 0; }
    // A received minipiece (type 6); takes and deletes it; 0.
    int handle_msg_piece(udpt_packet* pkt);
    // A send of a block request (message type 6): completes with -1 (kind 2); 0.
    int queue_req_irp(net_io_packet* pkt);
};

}  // namespace libvelmora::net_io
