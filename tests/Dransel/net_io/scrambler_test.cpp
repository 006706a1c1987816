// The datagram scrambler (key table, key choice, XOR routine) and the acceptance test
// of received datagrams on the engine's own port, checked against fixed bytes and an
// independent Python version of the routine.
#include "libvelmora/net_io/udp_scrambler.hpp"

#include "libvelmora/net_io/net_io_subject.hpp"
#include "libvelmora/net_io/net_io_udp_handler.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "net_io_fixture.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>

using namespace net_io_test;

namespace {

// A received datagram as the engine socket leaves it for the acceptance test: header
// split off, payload in data, data_len the bytes received.
std::unique_ptr<net_io_udp_data> received(std::string const& datagram) {
    auto r = std::make_unique<net_io_udp_data>(udp_recv_capacity);
    std::memcpy(r->payload(), datagram.data(), std::min<std::size_t>(datagram.size(), udp_recv_capacity));
    r->data_len = static_cast<std::uint32_t>(datagram.size());
    EXPECT_EQ(net_io_udp_handler::seperate_head_data(r.get()), 0);
    return r;
}

std::string header_bytes(udp_header const& h) { return std::string(reinterpret_cast<char const*>(h.bytes()), 16); }

// A clear header for observer 4096 and a payload of n bytes, checksummed.
udp_header clear_header(std::size_t n) {
    udp_header h;
    h.add_flag(observer_udpt);
    h.total_len = htonl(static_cast<std::uint32_t>(16 + n));
    h.check_sum();
    return h;
}

}  // namespace

// Row 3, column 12, bytes 2-3 0x5A5A, payload of 20 bytes: the wire bytes are fixed, so
// any change to the key table or the routine shows here. The receive path unscrambles
// it back.
TEST(UdpScrambler, GoldenScrambledDatagramPinsTheKeyTable) {
    const std::string payload = "abcdefghijklmnopqrst";
    udp_header h = clear_header(payload.size());
    h.random = 0x5A5AC301;
    h.encrypted = 1;
    h.check_sum();
    ASSERT_EQ(get_key(h), 0x9E1F);
    std::string body = payload;
    calculate(get_key(h), h.bytes() + 4, 12);
    calculate(get_key(h), reinterpret_cast<unsigned char*>(body.data()), static_cast<int>(body.size()));
    const unsigned char golden[] = {0x01, 0xC3, 0x5A, 0x5A, 0x1F, 0x9E, 0x1F, 0xBA, 0x1F, 0x8E, 0x1E, 0x9F,
                                    0x83, 0x33, 0x1F, 0x9E, 0x7E, 0xFC, 0x7C, 0xFA, 0x7A, 0xF8, 0x78, 0xF6,
                                    0x76, 0xF4, 0x74, 0xF2, 0x72, 0xF0, 0x70, 0xEE, 0x71, 0x72, 0x73, 0x74};
    const std::string wire = header_bytes(h) + body;
    ASSERT_EQ(wire, std::string(reinterpret_cast<char const*>(golden), sizeof golden));

    auto r = received(wire);
    ASSERT_EQ(if_handle_udp_header(r.get()), 0);
    EXPECT_EQ(r->data, payload);
    EXPECT_EQ(r->header.encrypted, 1);
    EXPECT_EQ(r->get_data_len(), payload.size());
}

// Every payload length a receive record holds (1450 bytes read, header included) with
// every mode 1-15 (and modes past 15): the row is
// never 0, bytes 0-3 are never scrambled, exactly the first min(n, 16) payload bytes
// change by the key, and the receive path restores header and payload.
TEST(UdpScrambler, ScrambleThenReceiveRestoresEveryLengthAndMode) {
    std::mt19937 gen(7);
    for (std::size_t n = 0; n + 16 <= udp_recv_capacity; ++n) {
        for (int mode : {1 + static_cast<int>(n % 15), 16, 255}) {
            std::string payload(n, '\0');
            for (auto& c : payload) c = static_cast<char>(gen());
            net_io_udp_data out(0);
            out.header = clear_header(n);
            out.data = payload;
            encrypt(&out, mode);
            const int row = key_row(out.header);
            ASSERT_GE(row, 1) << n << " mode " << mode;
            ASSERT_LE(row, std::min(mode, 15)) << n << " mode " << mode;
            const std::uint16_t key = get_key(out.header);
            for (std::size_t i = 0; i < n; ++i) {
                const unsigned char k = i >= 16 ? 0 : (i % 2 == 0 ? key & 0xFF : key >> 8);
                ASSERT_EQ(static_cast<unsigned char>(out.data[i]), static_cast<unsigned char>(payload[i] ^ k))
                    << n << " byte " << i;
            }
            const std::string sent_random = header_bytes(out.header).substr(0, 4);
            auto r = received(header_bytes(out.header) + out.data);
            ASSERT_EQ(if_handle_udp_header(r.get()), 0) << n << " mode " << mode;
            ASSERT_EQ(r->data, payload);
            EXPECT_EQ(header_bytes(r->header).substr(0, 4), sent_random);
            EXPECT_EQ(r->header.encrypted, 1);
            EXPECT_EQ(r->get_data_len(), n);
            EXPECT_TRUE(r->header.if_flag_seted(observer_udpt));
        }
    }
}

// 10^4 datagrams scrambled here agree byte for byte with an independent Python version
// that derives the table from its documented seed and rebuilds the clear header.
TEST(UdpScrambler, IndependentPythonVersionAgrees) {
    support::TempDir dir;
    const std::string cases = dir.path() + "/cases.txt";
    const std::string script = dir.path() + "/check.py";
    {
        std::ofstream f(cases);
        std::mt19937 gen(11);
        for (int i = 0; i < 10000; ++i) {
            const std::size_t n = i % 10 == 0 ? gen() % 1451 : gen() % 41;
            std::string payload(n, '\0');
            for (auto& c : payload) c = static_cast<char>(gen());
            net_io_udp_data out(0);
            out.header = clear_header(n);
            out.data = payload;
            encrypt(&out, 1 + static_cast<int>(gen() % 15));
            f << (payload.empty() ? "-" : libvelmora::utility::to_hex(payload)) << ' '
              << libvelmora::utility::to_hex(header_bytes(out.header) + out.data) << '\n';
        }
    }
    std::ofstream(script) << R"PY(
import hashlib, struct, sys
T = [[int.from_bytes(hashlib.sha256(f"nzel_keyg_v1:{r}:{c}".encode()).digest()[:2], "little")
      for c in range(16)] for r in range(16)]
def checksum(h):
    h = bytearray(h); h[12] = h[13] = 0
    s = sum(0xFFFF - (h[2*i] | h[2*i+1] << 8) for i in range(8)) & 0xFFFF
    h[12] = s & 0xFF; h[13] = s >> 8
    return bytes(h)
def xor(key, b):
    return bytes(c ^ ((key & 0xFF) if i % 2 == 0 else key >> 8) if i < 16 else c for i, c in enumerate(b))
ok = 0
for line in open(sys.argv[1]):
    p, wire = line.split()
    p = b"" if p == "-" else bytes.fromhex(p); wire = bytes.fromhex(wire)
    rnd = struct.unpack("<I", wire[:4])[0]
    row, col = (rnd >> 8) & 15, (rnd >> 12) & 15
    if row == 0: print("row 0", line); sys.exit(1)
    clear = checksum(wire[:4] + struct.pack(">I", 16 + len(p)) + struct.pack("<HBB", 0x1000, 1, 1) + b"\0\0\0\0")
    key = T[row][col] ^ (wire[2] | wire[3] << 8)
    if wire != clear[:4] + xor(key, clear[4:])[:12] + xor(key, p):
        print("differs", line); sys.exit(1)
    ok += 1
print("ok", ok)
)PY";
    FILE* p = ::popen(("python3 " + script + " " + cases + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    EXPECT_EQ(::pclose(p), 0) << out;
    EXPECT_EQ(out, "ok 10000\n");
}

namespace {
// A stand-in NAT detector: its length word is bytes 4-7 big-endian as they stand; its
// unscrambling XORs bytes 16 .. len-1 with 0x5A and gives g_detector_result (a whole
// reply's 24 unless a case says otherwise).
int g_detector_decrypt_len = 0;
int g_detector_result = 24;
std::uint32_t test_getlen(unsigned char const* b) {
    return (std::uint32_t{b[4]} << 24) | (std::uint32_t{b[5]} << 16) | (std::uint32_t{b[6]} << 8) | b[7];
}
int test_decrypt(unsigned char* buf, int len) {
    g_detector_decrypt_len = len;
    for (int i = 16; i < len; ++i) buf[i] ^= 0x5A;
    return g_detector_result;
}
struct detector_pair {
    detector_pair() { set_nat_detector_routines({test_getlen, test_decrypt}); }
    ~detector_pair() { set_nat_detector_routines({}); }
};
}  // namespace

// Which datagrams the engine socket accepts, and where an accepted one goes.
TEST(UdpScrambler, AcceptanceTable) {
    detector_pair pair;
    net_io_subject subject;
    recording_observer detector(observer_nat_detector), udpt(observer_udpt);
    ASSERT_EQ(detector.attach2sub(&subject), 0);
    ASSERT_EQ(udpt.attach2sub(&subject), 0);

    // Detector lengths: 24 to 31 go to 1024 with the payload head unscrambled and the
    // header's command (bytes 8-9) over payload bytes 6-7 (also when the payload is
    // shorter than 8 bytes) when decrypt gives 24; any other decrypt result (a failed
    // check sum, a scrambled length above 24) drops it; 23 and 32 take the normal
    // path, where this header's checksum fails.
    struct detector_case {
        std::uint32_t len;
        std::string payload;
        int decrypted;
        int result;
    };
    for (auto const& c : std::vector<detector_case>{{23, "ZZZZZZZZzz", 24, -1},
                                                    {24, "ZZZZZZZZzz", 24, 0},
                                                    {24, "ZZZZZZZZzz", 0, -1},
                                                    {28, "ZZZZZZZZzz", 28, -1},
                                                    {31, "ZZZZZZZZzz", 24, 0},
                                                    {31, "ZZZ", 24, 0},
                                                    {32, "ZZZZZZZZzz", 24, -1}}) {
        udp_header h;
        h.total_len = htonl(c.len);
        h.add_flag(observer_udpt);
        const std::string sent = header_bytes(h);
        auto r = received(sent + c.payload);
        g_detector_decrypt_len = 0;
        g_detector_result = c.decrypted;
        ASSERT_EQ(if_handle_udp_header(r.get()), c.result) << c.len << " " << c.decrypted;
        g_detector_result = 24;
        if (c.result != 0) continue;
        EXPECT_EQ(g_detector_decrypt_len, static_cast<int>(c.len));
        std::string want = c.payload;
        for (std::size_t i = 0; i < std::min<std::size_t>(want.size(), 8); ++i) want[i] ^= 0x5A;
        if (want.size() >= 8) want.replace(6, 2, sent.substr(8, 2));
        EXPECT_EQ(r->data, want);
        EXPECT_EQ(header_bytes(r->header).substr(0, 8), sent.substr(0, 8));
        EXPECT_EQ(r->header.flag, observer_nat_detector);
        subject.on_recv(r.get());
    }
    ASSERT_EQ(detector.count(), 3u);
    EXPECT_EQ(detector.seen()[2].payload, std::string(3, '\0'));  // "ZZZ" ^ 0x5A
    EXPECT_EQ(udpt.count(), 0u);

    // Row 0 with encrypted 1: nothing unscrambled, the checksum decides.
    {
        udp_header h = clear_header(5);
        h.encrypted = 1;
        h.check_sum();
        auto r = received(header_bytes(h) + "plain");
        EXPECT_EQ(if_handle_udp_header(r.get()), 0);
        EXPECT_EQ(r->data, "plain");
        h.checksum ^= 1;
        auto bad = received(header_bytes(h) + "plain");
        EXPECT_EQ(if_handle_udp_header(bad.get()), -1);
    }
    // A clear datagram's total_len is not compared.
    {
        udp_header h = clear_header(99);
        auto r = received(header_bytes(h) + "short");
        EXPECT_EQ(if_handle_udp_header(r.get()), 0);
    }
    // Scrambled: total_len must equal the bytes received, and the checksum must hold.
    for (int delta : {0, 1, -1}) {
        net_io_udp_data out(0);
        out.header = clear_header(10 + delta);
        out.data = "0123456789";
        encrypt(&out, 3);
        auto r = received(header_bytes(out.header) + out.data);
        EXPECT_EQ(if_handle_udp_header(r.get()), delta == 0 ? 0 : -1) << delta;
    }
    {
        net_io_udp_data out(0);
        out.header = clear_header(4);
        out.data = "abcd";
        encrypt(&out, 2);
        out.header.bytes()[15] ^= 0x01;  // reserved byte changed on the way
        auto r = received(header_bytes(out.header) + out.data);
        EXPECT_EQ(if_handle_udp_header(r.get()), -1);
    }
}
