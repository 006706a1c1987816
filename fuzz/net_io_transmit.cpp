// Fuzz target of the TCP transmit's receive side: a BitTorrent or media-server byte
// stream fed in arbitrary chunks, each either as a received event (handle_io) or as a
// socket read straight into the receive buffer (read_input), with the decoded packets
// drained and the send side run in between. Nothing may read out of bounds, and the receive buffer
// stays within its bound.
//
// Input: byte 0 bit 0 picks the transmit type (1 BitTorrent, 0 media server), bits 1-7
// a chunk seed; the rest is the stream.
// links: dransel_net_io
#include "libvelmora/net_io/net_io_tcp_transmit.hpp"

#include "net_io_doubles.hpp"
#include "temp_folder.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>

namespace {

using namespace libvelmora::net_io;
using fuzz_support::bare_transmit;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::temp_folder("net_io_transmit", true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    const int type = (data[0] & 1) ? transmit_bt : transmit_media_server;
    unsigned seed = data[0] >> 1;
    bare_transmit t(type);
    std::size_t at = 1;
    while (at < size) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t chunk = 1 + (seed >> 8) % 97;
        const std::size_t n = std::min(chunk, size - at);
        if ((seed >> 20) & 1) {
            std::size_t took = 0;
            t.read_input([&](iovec const* areas, int count) {
                for (int i = 0; i < count && took < n; ++i) {
                    const std::size_t part = std::min(areas[i].iov_len, n - took);
                    std::memcpy(areas[i].iov_base, data + at + took, part);
                    took += part;
                }
                return static_cast<int>(took);
            });
            at += took;
        } else {
            auto* e = new net_io_data;
            e->io_type = net_io_data::io_received;
            e->data.assign(reinterpret_cast<char const*>(data + at), n);
            e->data_len = static_cast<std::uint32_t>(n);
            t.handle_io(e);
            at += n;
        }
        std::list<net_io_packet*> pkts;
        t.recv_pkt(pkts);
        for (auto* p : pkts) {
            if (p->msg.payload_len > 0 && p->msg.payload) {
                volatile char c = p->msg.payload[p->msg.payload_len - 1];
                (void)c;
            }
            delete p;
        }
        if (t.buffered() > bt_frame_max + tcp_read_area_size && type == transmit_bt) std::abort();
        t.do_run();
    }
    return 0;
}
