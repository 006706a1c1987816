// udpt_interface: start and end of the connection set, and the socket operations
// forwarded to it.
#include "libvelmora/net_io/udpt/udpt_interface.hpp"

#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/net_io/udpt/net_io_udpt_transmit.hpp"
#include "libvelmora/net_io/udpt/udpts.hpp"
#include "libvelmora/net_io/udpt_observer.hpp"

namespace libvelmora::net_io {

namespace {
// Passes each socket operation on to the current connection set, and copes with there being none.
// The five post functions differ only in the kind they give to post, which deletes the packet and
// returns 0 when no set exists. Calls belong between initial and destroy; open and create_iocp
// return -1 without a set, while close does nothing.
int post(boost::shared_ptr<net_io_udpt_handler> const& handler, net_io_packet* pkt, int kind) {
    udpts* set = udpts::current();
    if (set == nullptr) {
        delete pkt;
        return 0;
    }
    return set->post_pkt(handler, pkt, kind);
}
}  // namespace

udpt_interface* get_udpt_interface() {
    static udpt_interface instance;
    return &instance;
}

void udpt_interface::prepare() { udpts::instance(); }

bool udpt_interface::initial() {
    // The sink is installed before the set is started, so packets have a destination from the
    // beginning.
    set_udpt_packet_sink(&udpts::deliver);
    return udpts::instance()->initial_udpts();
}

void udpt_interface::destroy() {
    // Reverse order of initial: the sink is removed first, so arriving packets are not directed at
    // a set being torn down.
    set_udpt_packet_sink(nullptr);
    udpts::destroy();
}

int udpt_interface::open() {
    udpts* set = udpts::current();
    return set != nullptr ? set->open() : -1;
}

int udpt_interface::create_iocp(int sock, boost::shared_ptr<net_io_udpt_handler> const& handler) {
    udpts* set = udpts::current();
    // Negative values are refused before the cast, which would turn -1 into 4294967295.
    if (set == nullptr || sock < 0) return -1;
    return set->create_iocp(static_cast<std::uint32_t>(sock), handler);
}

int udpt_interface::post_accept(boost::shared_ptr<net_io_udpt_handler> const& handler, net_io_packet* pkt) {
    return post(handler, pkt, udpt_irp_accept);
}
int udpt_interface::post_connect(boost::shared_ptr<net_io_udpt_handler> const& handler, net_io_packet* pkt) {
    return post(handler, pkt, udpt_irp_connect);
}
int udpt_interface::post_send(boost::shared_ptr<net_io_udpt_handler> const& handler, net_io_packet* pkt) {
    return post(handler, pkt, udpt_irp_send);
}
int udpt_interface::post_recv(boost::shared_ptr<net_io_udpt_handler> const& handler, net_io_packet* pkt) {
    return post(handler, pkt, udpt_irp_receive);
}
int udpt_interface::post_cancel(boost::shared_ptr<net_io_udpt_handler> const& handler, net_io_packet* pkt) {
    return post(handler, pkt, udpt_irp_cancel);
}

void udpt_interface::close(int sock) {
    if (sock < 0) return;
    if (udpts* set = udpts::current()) set->close(static_cast<std::uint32_t>(sock));
}

}  // namespace libvelmora::net_io
