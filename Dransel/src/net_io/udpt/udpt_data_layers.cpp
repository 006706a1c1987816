// The upload and download sides of a udpt connection as this build has them: data
// packets from the peer are deleted on arrival and data sends complete with -1.
#include "libvelmora/net_io/udpt/udpt_send_req.hpp"

#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/net_io/udpt/udpts.hpp"
#include "libvelmora/net_io/udpt_packet.hpp"

namespace libvelmora::net_io {

namespace {
// A data send the connection cannot carry: handed back as failed.
void refuse_send(udpt& u, std::uint32_t sock, net_io_packet* pkt) {
    if (pkt == nullptr) return;
    if (udpts* set = udpts::current())
        set->on_finished_pkt(u.get_key(), -1, pkt, udpt_irp_send, sock);
    else
        delete pkt;
}
}  // namespace

int udpt_send_piece::handle_msg_request(udpt_packet* pkt) {
    delete pkt;
    return 0;
}

int udpt_send_piece::queue_subpiece_irp(net_io_packet* pkt) {
    refuse_send(*this, socket_id, pkt);
    return 0;
}

int udpt_send_req::handle_msg_piece(udpt_packet* pkt) {
    delete pkt;
    return 0;
}

int udpt_send_req::queue_req_irp(net_io_packet* pkt) {
    refuse_send(*this, socket_id, pkt);
    return 0;
}

}  // namespace libvelmora::net_io
