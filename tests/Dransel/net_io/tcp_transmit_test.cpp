// The TCP transmit fed by hand: handshake, frame decoding, media-server sub-pieces,
// one encoded message per run, and the bounds that fail a link.
#include "libvelmora/net_io/net_io_tcp_transmit.hpp"

#include "contract_codec.hpp"
#include "support/LineRecorder.hpp"
#include "net_io_fixture.hpp"
#include "support/net_io_peer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

using libvelmora::net_io::net_io_peer;

using namespace net_io_test;

namespace {

const std::string kTxIh(20, '\x11');
const std::string kTxPid = "-AR1000-abcdefghijkl";

struct drained {
    std::list<net_io_packet*> pkts;
    ~drained() {
        for (auto* p : pkts) delete p;
    }
    net_io_packet* at(std::size_t i) {
        auto it = pkts.begin();
        std::advance(it, i);
        return *it;
    }
};

std::string payload_of(net_io_packet* p) {
    return p->msg.payload ? std::string(p->msg.payload, p->msg.payload_len) : std::string();
}

}  // namespace

TEST(TcpTransmit, HandshakeInTwoChunksLogsTheFailureThenYieldsOnePacket) {
    libvelmora::logger::testing::line_recorder log;
    bare_transmit t(transmit_bt);
    const std::string hs = bt_handshake(kTxIh, kTxPid);
    t.handle_io(bytes_event(hs.substr(0, 40)));
    EXPECT_TRUE(log.has_line(29, "handle_handshake_fail|recv_buffer_length=40|"));
    EXPECT_EQ(t.status(), 0);
    t.handle_io(bytes_event(hs.substr(40)));
    drained d;
    t.recv_pkt(d.pkts);
    ASSERT_EQ(d.pkts.size(), 1u);
    EXPECT_EQ(d.at(0)->msg.type, 10);
    EXPECT_EQ(d.at(0)->length, 68u);
    EXPECT_EQ(t.buffered(), 0u);
    EXPECT_TRUE(net_io_peer::is_handshake_done(t));
}

TEST(TcpTransmit, HandshakeAndBitfieldInOneReadGiveTwoPackets) {
    bare_transmit t(transmit_bt);
    t.handle_io(bytes_event(bt_handshake(kTxIh, kTxPid) + bt_frame(5, "\xff\xf0")));
    drained d;
    t.recv_pkt(d.pkts);
    ASSERT_EQ(d.pkts.size(), 2u);
    EXPECT_EQ(d.at(0)->msg.type, 10);
    EXPECT_EQ(d.at(1)->msg.type, 5);
    EXPECT_EQ(payload_of(d.at(1)), "\xff\xf0");
}

TEST(TcpTransmit, AcceptedFirstBytesGiveTheHandshakeOnlyUntilMoreBytesCome) {
    bare_transmit t(transmit_bt);
    net_io_data first;
    first.data = bt_handshake(kTxIh, kTxPid) + bt_frame(5, "\x80");
    first.data_len = static_cast<std::uint32_t>(first.data.size());
    t.set_recv_data(&first);
    EXPECT_EQ(t.status(), 0);
    drained d;
    t.recv_pkt(d.pkts);
    ASSERT_EQ(d.pkts.size(), 1u);
    EXPECT_EQ(d.at(0)->msg.type, 10);
    t.handle_io(bytes_event(bt_frame(2, "")));  // interested
    t.recv_pkt(d.pkts);
    ASSERT_EQ(d.pkts.size(), 3u);
    EXPECT_EQ(d.at(1)->msg.type, 5);
    EXPECT_EQ(d.at(2)->msg.type, 2);
}

TEST(TcpTransmit, BtPieceIsOnePacketAndFramesSplitAnywhereDecodeTheSame) {
    bare_transmit t(transmit_bt);
    std::string block(16384, 'b');
    const std::uint32_t idx = htonl(3), beg = htonl(16384);
    const std::string piece = bt_frame(7, std::string(reinterpret_cast<char const*>(&idx), 4) +
                                              std::string(reinterpret_cast<char const*>(&beg), 4) + block);
    const std::string stream = bt_handshake(kTxIh, kTxPid) + piece + bt_frame(1, "");
    for (std::size_t i = 0; i < stream.size(); i += 1000) t.handle_io(bytes_event(stream.substr(i, 1000)));
    drained d;
    t.recv_pkt(d.pkts);
    ASSERT_EQ(d.pkts.size(), 3u);
    EXPECT_EQ(d.at(1)->msg.type, 7);
    EXPECT_EQ(d.at(1)->msg.index(), 3u);
    EXPECT_EQ(d.at(1)->msg.begin(), 16384u);
    EXPECT_EQ(payload_of(d.at(1)), block);
    EXPECT_EQ(d.at(2)->msg.type, 1);
}

TEST(TcpTransmit, MediaPieceIsCutIntoSubPiecesAsItsBytesArrive) {
    scoped_contract_codec codec;
    std::string block(40000, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    const std::uint32_t b = 1000;
    const std::string frame = contract_media_codec::piece(9, b, block);
    const std::string tail = contract_media_codec::frame(1, "");

    struct row {
        std::vector<std::size_t> cuts;      // chunk sizes fed after the handshake
        std::vector<std::size_t> counts;    // packets after each chunk
    };
    // Whole; 22 + 20000 then the rest.
    const std::vector<row> rows = {
        {{frame.size() + tail.size()}, {4}},
        {{22 + 20000, frame.size() - 22 - 20000 + tail.size()}, {1, 4}},
    };
    for (auto const& r : rows) {
        bare_transmit t(transmit_media_server);
        t.handle_io(bytes_event(contract_media_codec::handshake()));
        drained hs;
        t.recv_pkt(hs.pkts);
        ASSERT_EQ(hs.pkts.size(), 1u);
        const std::string stream = frame + tail;
        std::size_t at = 0;
        drained d;
        for (std::size_t c = 0; c < r.cuts.size(); ++c) {
            t.handle_io(bytes_event(stream.substr(at, r.cuts[c])));
            at += r.cuts[c];
            t.recv_pkt(d.pkts);
            EXPECT_EQ(d.pkts.size(), r.counts[c]) << "chunk " << c;
        }
        ASSERT_EQ(d.pkts.size(), 4u);
        const std::uint32_t sizes[] = {16384, 16384, 7232};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(d.at(i)->msg.type, 7);
            EXPECT_EQ(d.at(i)->msg.index(), 9u);
            EXPECT_EQ(d.at(i)->msg.begin(), b + 16384u * i);
            EXPECT_EQ(d.at(i)->length, sizes[i]);
            EXPECT_EQ(payload_of(d.at(i)), block.substr(16384u * i, sizes[i]));
        }
        EXPECT_EQ(d.at(3)->msg.type, 1);
        EXPECT_EQ(t.buffered(), 0u);
    }
}

TEST(TcpTransmit, OneMessageIsEncodedPerRunAndNoneBeforeEstablished) {
    bare_transmit t(transmit_bt);
    for (int i = 0; i < 10; ++i) {
        libvelmora::peer::peer_node have(4);
        have.set_index(static_cast<std::uint32_t>(i));
        t.send_pkt(new net_io_packet(std::move(have)));
    }
    EXPECT_EQ(t.do_run(), -2);
    EXPECT_EQ(net_io_peer::send_buffer_copy(t), "");
    auto* up = new net_io_data;
    up->io_type = net_io_data::io_connected;
    t.handle_io(up);
    std::string want;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(t.do_run(), 0);
        const std::uint32_t idx = htonl(static_cast<std::uint32_t>(i));
        want += bt_frame(4, std::string(reinterpret_cast<char const*>(&idx), 4));
        EXPECT_EQ(net_io_peer::send_buffer_copy(t), want) << "after run " << i;
    }
}

TEST(TcpTransmit, EncodingWaitsWhileAMegabyteIsUnsent) {
    bare_transmit t(transmit_bt);
    t.set_transmit_status(0);
    const std::string big(tcp_send_buf_high, 'x');
    t.push_data_to_send_buffer(big.data(), big.size());
    t.send_pkt(new net_io_packet(libvelmora::peer::peer_node(2)));
    t.do_run();
    EXPECT_EQ(net_io_peer::send_buffer_copy(t).size(), big.size());  // kept in the queue, not lost
}

TEST(TcpTransmit, RefusedFrameOrOverfullBufferFailsTheLink) {
    {
        bare_transmit t(transmit_bt);
        t.handle_io(bytes_event(bt_handshake(kTxIh, kTxPid)));
        const std::uint32_t too_long = htonl(20480);  // 20484 bytes with its length field
        t.handle_io(bytes_event(std::string(reinterpret_cast<char const*>(&too_long), 4) + "\x07"));
        EXPECT_EQ(t.status(), -1);
        EXPECT_EQ(t.do_run(), -1);
        EXPECT_EQ(t.shutdowns, 1);
        t.handle_io(bytes_event(bt_frame(1, "")));  // nothing revives it
        EXPECT_EQ(t.status(), -1);
    }
    {
        // No handshake ever: the buffer stops at the largest frame plus one read.
        bare_transmit t(transmit_bt);
        const std::string junk(tcp_read_area_size, 'j');
        t.handle_io(bytes_event(junk));
        EXPECT_EQ(t.status(), 0);
        t.handle_io(bytes_event(junk));
        EXPECT_EQ(t.status(), -1);
        EXPECT_EQ(t.shutdowns, 1);
        EXPECT_EQ(t.buffered(), 0u);  // a failed link keeps nothing
    }
}

TEST(TcpTransmit, ErrorEventFailsAndNothingDecodedLeavesTheListAlone) {
    bare_transmit t(transmit_bt);
    drained d;
    t.recv_pkt(d.pkts);
    EXPECT_TRUE(d.pkts.empty());
    auto* err = new net_io_data;
    err->io_type = net_io_data::io_error;
    err->result = -1;
    t.handle_io(err);
    EXPECT_EQ(t.status(), -1);
    EXPECT_EQ(t.do_run(), -1);
}

namespace {

// A bare transmit whose bytes arrive as the socket half's reads do: written straight
// into the receive buffer.
struct reading_transmit : bare_transmit {
    using bare_transmit::bare_transmit;
    using net_io_tcp_transmit::read_input;
    // Reads `bytes` in as many reads as the read size needs.
    void read(std::string const& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            read_input([&](iovec const* areas, int count) {
                std::size_t n = 0;
                for (int i = 0; i < count && at < bytes.size(); ++i) {
                    const std::size_t part = std::min(areas[i].iov_len, bytes.size() - at);
                    std::memcpy(areas[i].iov_base, bytes.data() + at, part);
                    at += part;
                    n += part;
                }
                return static_cast<int>(n);
            });
        }
    }
};

// The decoded messages as one line each: type, index, begin, length, payload size and a
// hash of the payload.
std::string decoded_lines(std::list<net_io_packet*> const& pkts) {
    std::string out;
    for (auto* p : pkts) {
        const std::string payload = payload_of(p);
        out += std::to_string(p->msg.type) + ' ' + std::to_string(p->msg.index()) + ' ' +
               std::to_string(p->msg.begin()) + ' ' + std::to_string(p->msg.length()) + ' ' +
               std::to_string(payload.size()) + ' ' + std::to_string(std::hash<std::string>{}(payload)) + '\n';
    }
    return out;
}

}  // namespace

// Every way of cutting a stream in two, and one byte per read, decodes to the same
// messages as the whole stream in one read: on the BitTorrent framing (handshake,
// bitfield, three pieces back to back, the last two of one block size, have, request,
// keep-alive, unchoke; a cut inside a piece reads the rest of its block straight into its
// payload, and the frames behind it into spare payloads where they are blocks of the
// size last seen) and on the media-server
// framing (a piece cut into sub-pieces as its bytes arrive).
TEST(TcpTransmit, StreamsSplitAtEveryByteDecodeAsTheWholeStream) {
    scoped_contract_codec codec;
    std::string block(20000, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 13 + 5);
    const auto u32 = [](std::uint32_t v) {
        const std::uint32_t n = htonl(v);
        return std::string(reinterpret_cast<char const*>(&n), 4);
    };
    struct row {
        char const* name;
        int type;
        std::string handshake;
        std::string frames;
        std::size_t messages;  // decoded from the whole stream
    };
    const std::vector<row> rows = {
        {"bittorrent", transmit_bt, bt_handshake(kTxIh, kTxPid),
         bt_frame(5, "\xff\x0f") + bt_frame(7, u32(2) + u32(16384) + block.substr(0, 3000)) +
             bt_frame(7, u32(2) + u32(19384) + block.substr(3000, 1000)) +
             bt_frame(7, u32(2) + u32(20384) + block.substr(4000, 1000)) + bt_frame(4, u32(9)) +
             bt_frame(6, u32(1) + u32(0) + u32(16384)) + std::string(4, '\0') + bt_frame(1, ""),
         9},
        {"media server", transmit_media_server, contract_media_codec::handshake(),
         contract_media_codec::piece(4, 100, block) + contract_media_codec::frame(1, ""), 4},
    };
    for (auto const& r : rows) {
        const std::string stream = r.handshake + r.frames;
        std::string whole;
        std::string frames_only;  // the lines after the handshake's
        {
            reading_transmit t(r.type);
            t.read(stream);
            drained d;
            t.recv_pkt(d.pkts);
            ASSERT_EQ(d.pkts.size(), r.messages) << r.name;
            whole = decoded_lines(d.pkts);
            frames_only = whole.substr(whole.find('\n') + 1);
        }
        // Cuts inside the handshake, each on a new link.
        for (std::size_t cut = 0; cut <= r.handshake.size(); ++cut) {
            reading_transmit t(r.type);
            drained d;
            t.read(stream.substr(0, cut));
            t.recv_pkt(d.pkts);
            t.read(stream.substr(cut));
            t.recv_pkt(d.pkts);
            ASSERT_EQ(decoded_lines(d.pkts), whole) << r.name << " cut at " << cut;
        }
        // Cuts inside the frames, one after the other on one link behind its handshake.
        reading_transmit link(r.type);
        link.read(r.handshake);
        drained hs;
        link.recv_pkt(hs.pkts);
        ASSERT_EQ(hs.pkts.size(), 1u) << r.name;
        for (std::size_t cut = 1; cut < r.frames.size(); ++cut) {
            drained d;
            link.read(r.frames.substr(0, cut));
            link.recv_pkt(d.pkts);
            link.read(r.frames.substr(cut));
            link.recv_pkt(d.pkts);
            ASSERT_EQ(decoded_lines(d.pkts), frames_only) << r.name << " cut at " << r.handshake.size() + cut;
            ASSERT_EQ(link.buffered(), 0u) << r.name << " cut at " << r.handshake.size() + cut;
        }
        reading_transmit t(r.type);
        drained d;
        for (char c : stream) {
            t.read(std::string(1, c));
            t.recv_pkt(d.pkts);
        }
        EXPECT_EQ(decoded_lines(d.pkts), whole) << r.name << " one byte per read";
        EXPECT_EQ(t.status(), 0) << r.name;
    }
}

// Blocks are read straight into the payloads they are delivered in: a piece whose
// block is not in yet has its payload's rest as the next read's first area, followed by
// a head area and a block area per speculated frame. A block of the expected length read
// there is delivered in that very area; from a frame that is not one (a have, here) on,
// the bytes are decoded from the receive buffer as usual. Reads and received events may
// mix; the messages are those of the whole stream read at once.
TEST(TcpTransmit, BlocksAreReadStraightIntoThePayloadsTheyAreDeliveredIn) {
    std::string block(3 * 16384, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 1);
    const auto u32 = [](std::uint32_t v) {
        const std::uint32_t n = htonl(v);
        return std::string(reinterpret_cast<char const*>(&n), 4);
    };
    const std::string hs = bt_handshake(kTxIh, kTxPid);
    const std::string piece_a = bt_frame(7, u32(3) + u32(0) + block.substr(0, 16384));
    const std::string piece_b = bt_frame(7, u32(3) + u32(16384) + block.substr(16384, 16384));
    const std::string have = bt_frame(4, u32(3));
    const std::string piece_c = bt_frame(7, u32(3) + u32(32768) + block.substr(32768));
    const std::string stream = hs + piece_a + piece_b + have + piece_c;
    std::string whole;
    {
        reading_transmit t(transmit_bt);
        t.read(stream);
        drained d;
        t.recv_pkt(d.pkts);
        ASSERT_EQ(d.pkts.size(), 5u);
        whole = decoded_lines(d.pkts);
    }

    reading_transmit t(transmit_bt);
    drained d;
    // The handshake and the first 100 bytes of piece A: A's block is open, 87 bytes in.
    t.read(stream.substr(0, hs.size() + 100));
    EXPECT_EQ(t.buffered(), 87u);
    // One read: the rest of A, B whole, the have and C's first 20 bytes.
    std::size_t at = hs.size() + 100;
    const std::size_t first_read = piece_a.size() - 100 + piece_b.size() + have.size() + 20;
    char* a_rest = nullptr;
    char* b_area = nullptr;
    t.read_input([&](iovec const* areas, int count) {
        EXPECT_EQ(count, 2 + 2 * 2) << "two frames of 16 KiB blocks fit in a read area";
        EXPECT_EQ(areas[0].iov_len, 16384u - 87);
        EXPECT_EQ(areas[1].iov_len, 13u);      // B's head
        EXPECT_EQ(areas[2].iov_len, 16384u);   // B's block
        a_rest = static_cast<char*>(areas[0].iov_base);
        b_area = static_cast<char*>(areas[2].iov_base);
        std::size_t n = 0;
        for (int i = 0; i < count && n < first_read; ++i) {
            const std::size_t part = std::min(areas[i].iov_len, first_read - n);
            std::memcpy(areas[i].iov_base, stream.data() + at + n, part);
            n += part;
        }
        at += n;
        return static_cast<int>(n);
    });
    t.recv_pkt(d.pkts);
    ASSERT_EQ(d.pkts.size(), 4u);  // the handshake, A, B and the have
    EXPECT_EQ(d.at(1)->msg.payload + 87, a_rest) << "A's rest was read into the payload delivered";
    EXPECT_EQ(d.at(2)->msg.payload, b_area) << "B was read into the payload delivered";
    EXPECT_EQ(t.buffered(), 20u - 13);
    // The rest of C as a received event, then nothing more.
    t.handle_io(bytes_event(stream.substr(at)));
    t.recv_pkt(d.pkts);
    EXPECT_EQ(decoded_lines(d.pkts), whole);
    EXPECT_EQ(t.buffered(), 0u);
    EXPECT_EQ(t.status(), 0);
}
