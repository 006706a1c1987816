// The udpt packet codec: fixed encodings, the content-length rule on receipt, content
// ownership, and the udpt observer's decoding into the packet sink.
#include "libvelmora/net_io/udpt_observer.hpp"

#include "net_io_fixture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace net_io_test;

namespace {

// Returns the encoded bytes, or the word "refused" when encode_udpt_msg gives a negative length.
// The string is built with its length, so zero bytes in the header survive the comparison.
std::string encoded(udpt_packet const& p) {
    unsigned char buf[udpt_max_packet] = {};
    const int n = encode_udpt_msg(&p, buf);
    return n < 0 ? std::string("refused") : std::string(reinterpret_cast<char const*>(buf), static_cast<std::size_t>(n));
}

std::unique_ptr<udpt_packet> decoded(std::string const& bytes, std::uint8_t encrypted = 0) {
    return std::unique_ptr<udpt_packet>(decode_udpt_msg(reinterpret_cast<unsigned char const*>(bytes.data()), htons(7000),
                                                        htonl(0x7F000001), static_cast<int>(bytes.size()), encrypted));
}

// A payload: command byte, seq 5 big-endian, 4 zero bytes above 32, k content bytes.
std::string payload(int cmd, int k) {
    // The brace list makes a string of exactly five chars, zeros included; a plain literal would
    // end at its first zero byte.
    std::string p{static_cast<char>(cmd), 0, 0, 0, 5};
    // The test is strictly greater, so command 32 itself gets the five-byte header while 33 gets
    // nine.
    if (cmd > udpt_cmd_scrambled) p += std::string(4, '\0');
    for (int i = 0; i < k; ++i) p.push_back(static_cast<char>('a' + i % 26));
    return p;
}

}  // namespace

TEST(UdptCodec, HeadersOfFiveAndNineBytes) {
    udpt_packet syn(udpt_cmd_syn, 0, 0, 5);
    // The length argument is needed because the literal holds zero bytes.
    EXPECT_EQ(encoded(syn), std::string("\x01\x00\x00\x00\x05", 5));
    udpt_packet scrambled(udpt_cmd_syn + udpt_cmd_scrambled, 0, 0, 5);
    EXPECT_EQ(encoded(scrambled), std::string("\x21\x00\x00\x00\x05\x00\x00\x00\x00", 9));

    // Four different bytes in seq, so that a wrong byte order would show; the small seq 5 has
    // three equal ones.
    udpt_packet piece(udpt_cmd_minipiece, 0, 0, static_cast<int>(0x01020304));
    auto* content = new unsigned char[3]{'x', 'y', 'z'};
    piece.set_content(content, 3);
    // 5 header bytes + 3 of content = 8. The escape \x04 ends before the x, which is no hex digit.
    EXPECT_EQ(encoded(piece), std::string("\x06\x01\x02\x03\x04xyz", 8));

    // Content a receiver would refuse is never encoded.
    udpt_packet big(udpt_cmd_minipiece, 0, 0, 1);
    big.set_content(new unsigned char[1400](), 1400);
    EXPECT_EQ(encoded(big), "refused");
    big.set_content(new unsigned char[1399](), 1399);
    // 5 + 1399 = 1404 bytes, the longest short-header packet the codec accepts.
    EXPECT_EQ(encoded(big).size(), 1404u);
}

TEST(UdptCodec, AcceptedContentLengthsOnReceipt) {
    struct row {
        int cmd;
        int k;
        bool kept;
    };
    // The rows stand on both sides of each bound: a ctrl takes 1 to 1399 content bytes, a mini_req
    // exactly 18, a minipiece 13 to 1399. Commands 0, 7, 32 and 39 are no type in either form. 38
    // is 6 + 32, a minipiece with the long header, so 12 bytes fail and 13 pass as they do for 6.
    const std::vector<row> table{
        {udpt_cmd_syn, 0, true},        {udpt_cmd_syn, 1, false},      {udpt_cmd_ack, 0, true},
        {udpt_cmd_ack, 1, false},       {udpt_cmd_ctrl, 0, false},     {udpt_cmd_ctrl, 1, true},
        {udpt_cmd_ctrl, 1399, true},    {udpt_cmd_ctrl, 1400, false},  {udpt_cmd_ctrl_ack, 0, true},
        {udpt_cmd_mini_req, 17, false}, {udpt_cmd_mini_req, 18, true}, {udpt_cmd_mini_req, 19, false},
        {udpt_cmd_minipiece, 12, false}, {udpt_cmd_minipiece, 13, true}, {udpt_cmd_minipiece, 1399, true},
        {udpt_cmd_minipiece, 1400, false}, {0, 0, false},              {7, 0, false},
        {32, 0, false},                 {39, 0, false},                {33, 0, true},
        {38, 13, true},                 {37, 18, true},                {38, 12, false},
    };
    for (auto const& r : table) {
        auto p = decoded(payload(r.cmd, r.k), 1);
        // Stops the test on a mismatch, since the checks below dereference p; rows rightly refused
        // leave through the continue.
        ASSERT_EQ(p != nullptr, r.kept) << "cmd " << r.cmd << " k " << r.k;
        if (!p) continue;
        EXPECT_EQ(p->cmd, r.cmd);
        EXPECT_EQ(p->seq, 5);
        // len counts the content alone, without the 5 or 9 header bytes.
        EXPECT_EQ(p->len, r.k);
        // The mode is the one passed to the decoder, not derived from the command: it is 1 for
        // commands below 32 too.
        EXPECT_EQ(p->encrypt_mode, 1);
        EXPECT_EQ(p->port, htons(7000));
        EXPECT_EQ(p->ip, htonl(0x7F000001));
        // get_content(0) only looks, so the packet keeps its content and frees it.
        if (r.k > 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char const*>(p->get_content(0)), r.k),
                      payload(r.cmd, r.k).substr(r.cmd > 32 ? 9 : 5));
        }
    }
    // Payloads shorter than their header.
    for (std::string const& b : {std::string("\x01", 1), std::string("\x01\x00\x00\x00", 4), std::string("\x21\x00\x00\x00\x05", 5)})
        EXPECT_EQ(decoded(b), nullptr) << b.size();
}

TEST(UdptCodec, TakenContentLeavesNothingToFree) {
    auto p = decoded(payload(udpt_cmd_minipiece, 20));
    ASSERT_NE(p, nullptr);
    // get_content(1) hands the array to the caller, who must release it with delete[]; the packet
    // then holds a null pointer.
    std::unique_ptr<unsigned char[]> taken(p->get_content(1));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(p->get_content(0), nullptr);
    EXPECT_EQ(p->len, 20);  // the length stays
    EXPECT_EQ(taken[0], 'a');
    // 5 is the seq that payload() writes into each packet.
    EXPECT_TRUE(p->is_self_req(5));
    EXPECT_FALSE(p->is_self_req(6));
}

TEST(UdptCodec, ObserverHandsValidPacketsToTheSink) {
    std::vector<std::unique_ptr<udpt_packet>> got;
    // The sink receives ownership of each packet, so the vector has to hold it in a unique_ptr.
    set_udpt_packet_sink([&](udpt_packet* p) { got.emplace_back(p); });
    udpt_observer* o = udpt_observer::instance();
    EXPECT_EQ(o->get_observerid(), 4096);
    sockaddr_in from = loopback(7001);
    const std::string good = payload(udpt_cmd_mini_req, 18), bad = payload(udpt_cmd_mini_req, 17);
    EXPECT_EQ(o->on_recv(good.data(), &from, static_cast<std::uint32_t>(good.size()), 1, 0), 0);
    // A refused payload still returns 0, as a good one does; only the count of packets in got
    // tells them apart.
    EXPECT_EQ(o->on_recv(bad.data(), &from, static_cast<std::uint32_t>(bad.size()), 0, 0), 0);
    // A receive reported as failed (last argument -1, no data) returns -1 and reaches no sink.
    EXPECT_EQ(o->on_recv(nullptr, &from, 0, 0, -1), -1);
    // The lambda refers to the local vector, so it is replaced before the ASSERT below, which
    // could leave the test early. An empty function brings back the default sink.
    set_udpt_packet_sink({});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->cmd, udpt_cmd_mini_req);
    EXPECT_EQ(got[0]->port, htons(7001));
    // The 1 given to on_recv as its fourth argument arrives as the packet's encrypt mode.
    EXPECT_EQ(got[0]->encrypt_mode, 1);
    // The default sink frees the packet (LSan would report it otherwise).
    EXPECT_EQ(o->on_recv(good.data(), &from, static_cast<std::uint32_t>(good.size()), 0, 0), 0);
    // Unattached, a send goes nowhere.
    udpt_packet syn(udpt_cmd_syn, htons(7001), htonl(0x7F000001), 1);
    EXPECT_EQ(o->send(&syn), -1);
    udpt_observer::release();
}
