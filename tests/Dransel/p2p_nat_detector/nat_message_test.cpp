// Hello and ACK: layout, check word, receiving steps 1-2 and session ids.
#include "libvelmora/p2p_nat_detector/nat_message.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace p2p = libvelmora::p2p;
namespace utility = libvelmora::utility;

namespace {

// Checks the 72-byte NAT message: where each field sits in memory, how the check word reacts to
// flipped bits, when a received payload is refused, and how serial numbers grow. The helpers feed
// one another: ack() fills a message with two distinct ids from id_of, bytes_of copies it out as
// raw bytes, and payload puts those behind 16 filler bytes. The expected integer bytes assume a
// little-endian host.
utility::peer_id id_of(unsigned char first) {
    char raw[20];
    for (int i = 0; i < 20; ++i) raw[i] = static_cast<char>(first + i);
    return utility::peer_id(raw, 20);
}

std::vector<unsigned char> bytes_of(p2p::nat_message const& m) {
    auto const* p = reinterpret_cast<unsigned char const*>(&m);
    return std::vector<unsigned char>(p, p + sizeof m);
}

p2p::nat_message_operator ack() {
    p2p::nat_message_operator op;
    op.type(p2p::nat_msg_ack)
        .local_peer_id(id_of(0x10))
        .remote_peer_id(id_of(0x40))
        .sn(0x1122334455667788LL)
        .remote_ip(inet_addr("203.0.113.9"))
        .remote_port(htons(0x1F90));
    // Must come after the setters: the check word covers the whole message, so a field set later
    // would leave it stale.
    op.crc();
    return op;
}

// A payload: 16 arbitrary header bytes, the message, then `extra` bytes.
std::vector<unsigned char> payload(p2p::nat_message const& m, int extra = 0) {
    std::vector<unsigned char> out(16, 0x5A);
    auto const b = bytes_of(m);
    out.insert(out.end(), b.begin(), b.end());
    out.insert(out.end(), extra, 0xCC);
    return out;
}

}  // namespace

TEST(NatMessage, WireLayout) {
    const p2p::session_msg_header h;
    EXPECT_EQ(std::vector<unsigned char>(h.bytes, h.bytes + 16),
              (std::vector<unsigned char>{0x00, 0xFF, 0x00, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));

    auto op = ack();
    const auto b = bytes_of(op.message());
    EXPECT_EQ(b[0], 0x10);
    EXPECT_EQ(b[19], 0x10 + 19);
    EXPECT_EQ(b[20], 0x40);
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + 40, b.begin() + 46),
              (std::vector<unsigned char>{203, 0, 113, 9, 0x1F, 0x90}));
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + 46, b.begin() + 60), std::vector<unsigned char>(14, 0));
    // Type 2 fills bytes 60-63. Only the low half of the 64-bit serial number is kept:
    // 0x1122334455667788 becomes 0x55667788, lowest byte first.
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + 60, b.begin() + 68),
              (std::vector<unsigned char>{2, 0, 0, 0, 0x88, 0x77, 0x66, 0x55}));
    // The check word makes every byte column of the 18 words XOR to zero.
    for (int k = 0; k < 4; ++k) {
        unsigned char x = 0;
        for (int w = 0; w < 18; ++w) x ^= b[4 * w + k];
        EXPECT_EQ(x, 0) << k;
    }
    EXPECT_EQ(op.type(), 2);
    EXPECT_EQ(op.sn(), 0x55667788u);
    EXPECT_EQ(op.remote_ip(), inet_addr("203.0.113.9"));
    EXPECT_EQ(op.remote_port(), htons(0x1F90));
    EXPECT_TRUE(op.local_peer_id() == id_of(0x10));
    EXPECT_TRUE(op.remote_peer_id() == id_of(0x40));

    // A new message is zero but for its serial number; a copy is the same bytes.
    const p2p::nat_message_operator fresh;
    const auto f = bytes_of(fresh.message());
    // Stops at 64 because the serial number starts there and differs for each new message.
    EXPECT_EQ(std::vector<unsigned char>(f.begin(), f.begin() + 64), std::vector<unsigned char>(64, 0));
    EXPECT_NE(fresh.sn(), 0u);
    EXPECT_EQ(bytes_of(p2p::nat_message_operator(op.message()).message()), b);
    EXPECT_EQ(bytes_of(p2p::nat_message_operator(op).message()), b);
}

TEST(NatMessage, CheckWordCatchesOneFlippedBit) {
    const auto op = ack();
    EXPECT_TRUE(op.is_vaild_crc());
    for (int bit = 0; bit < 72 * 8; ++bit) {
        p2p::nat_message m = op.message();
        reinterpret_cast<unsigned char*>(&m)[bit / 8] ^= static_cast<unsigned char>(1 << (bit % 8));
        ASSERT_FALSE(p2p::nat_message_operator(m).is_vaild_crc()) << bit;
        // The same bit in another word cancels out.
        reinterpret_cast<unsigned char*>(&m)[(bit / 8 + 4) % 72] ^= static_cast<unsigned char>(1 << (bit % 8));
        // The second flip lands four bytes on, in the same column of the next word; byte 70 wraps
        // to 2, still column 2. An XOR check cannot see such a pair.
        ASSERT_TRUE(p2p::nat_message_operator(m).is_vaild_crc()) << bit;
    }
}

TEST(NatMessage, ReadingAPayload) {
    const auto op = ack();
    p2p::nat_message out{};
    auto short_one = payload(op.message());
    short_one.pop_back();
    // 16 header bytes plus 72 message bytes make 88, so 87 is one too few.
    EXPECT_EQ(p2p::read_traversal_payload(short_one.data(), 87, out), -1);
    EXPECT_EQ(p2p::read_traversal_payload(nullptr, 88, out), -1);

    for (int extra : {0, 12}) {
        const auto p = payload(op.message(), extra);
        // Cleared so that the second round cannot pass on the message left by the first.
        std::memset(&out, 0, sizeof out);
        ASSERT_EQ(p2p::read_traversal_payload(p.data(), static_cast<int>(p.size()), out), 0) << extra;
        EXPECT_EQ(bytes_of(out), bytes_of(op.message()));
    }

    auto bad = payload(op.message());
    // Byte 30 of the message lies inside the remote peer id (bytes 20-39).
    bad[16 + 30] ^= 0x04;
    std::memset(&out, 0, sizeof out);
    EXPECT_EQ(p2p::read_traversal_payload(bad.data(), 88, out), -1);
    EXPECT_EQ(bytes_of(out), std::vector<unsigned char>(72, 0)) << "a refused message is not handed out";
}

// Each thread's serial numbers rise strictly, also within one millisecond and with
// seven other threads drawing at the same time.
TEST(NatMessage, IdSeedRisesOnEveryThread) {
    // Sized before the threads start and never resized, so each thread's reference to its own list
    // stays valid and needs no lock.
    std::vector<std::vector<std::int64_t>> drawn(8);
    std::vector<std::thread> threads;
    for (auto& d : drawn)
        threads.emplace_back([&d] {
            for (int i = 0; i < 2000; ++i) d.push_back(p2p::id_seed());
        });
    for (auto& t : threads) t.join();
    for (auto const& d : drawn)
        for (std::size_t i = 1; i < d.size(); ++i) ASSERT_LT(d[i - 1], d[i]);
    // Drawn after the joins, so it must exceed what another thread got: the sequence does not
    // restart per thread.
    EXPECT_LT(drawn[0].back(), p2p::id_seed());
}
