// The task tracker scrambler: round trips, tampering, a partly scrambled message, the
// key selector at the table's end, getlen, refusals at the message's bounds, the
// twin codec (own_server_codec.py, family "tas") both ways, and a golden announce
// that pins the key table, the walk and the announce layout.
#include "tas_fixture.hpp"

#include "libvelmora/p2p/tas_messages.hpp"
#include "libvelmora/utility/random.hpp"

#include <tuple>

using namespace tas_test;

namespace {

// A clear message of len bytes (a header cut short below 16).
bytes message(int len) {
    bytes m(static_cast<std::size_t>(std::max(len, 16)));
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<unsigned char>(i * 7 + 3);
    p2p::encode_header(m.data(), len, 0, 2, 99, 2);
    m.resize(static_cast<std::size_t>(len));
    m.shrink_to_fit();
    return m;
}

// Bytes 3-13 and 16.. of a restored message against the clear one (0-2 and 14-15
// belong to the scrambler).
void expect_restored(bytes const& got, bytes const& clear) {
    EXPECT_EQ(bytes(got.begin() + 3, got.begin() + 14), bytes(clear.begin() + 3, clear.begin() + 14));
    EXPECT_EQ(bytes(got.begin() + 16, got.end()), bytes(clear.begin() + 16, clear.end()));
}

// krovs_tas::encrypt with the random word and selector given.
void scramble_fixed(unsigned char* m, int n, std::uint16_t r, int s) {
    m[0] = static_cast<unsigned char>(r >> 8);
    m[1] = static_cast<unsigned char>(r);
    m[2] = static_cast<unsigned char>(s << 4 | 1);
    m[3] = static_cast<unsigned char>(n);
    p2p::krovs_tas::check_sum(reinterpret_cast<unsigned short*>(m), n);
    m[3] = static_cast<unsigned char>(n ^ p2p::krovs_tas::key_table[8 * s]);
    p2p::krovs_tas::xxcrypt(m, n);
}

bytes from_hex(std::string const& hex) {
    bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

TEST(KrovsTas, RoundTripTamperAndPartialScramble) {
    const bytes clear = message(40);
    for (int round = 0; round < 64; ++round) {
        bytes m = clear;
        ASSERT_EQ(p2p::krovs_tas::encrypt(m.data(), 40, 40), 40);
        EXPECT_EQ(m[2] & 0x0F, 1);
        EXPECT_EQ(p2p::krovs_tas::getlen(m.data()), 40u);
        // Any changed byte of 4-39 is caught.
        for (int at = 4; at < 40; ++at) {
            bytes t = m;
            t[static_cast<std::size_t>(at)] ^= 0x01;
            EXPECT_EQ(p2p::krovs_tas::decrypt(t.data(), 40), 0) << at;
        }
        ASSERT_EQ(p2p::krovs_tas::decrypt(m.data(), 40), 40);
        expect_restored(m, clear);
    }
    // N 20 over 40 bytes: 20-39 travel as they are and are not checked.
    bytes m = clear;
    ASSERT_EQ(p2p::krovs_tas::encrypt(m.data(), 40, 20), 20);
    EXPECT_EQ(bytes(m.begin() + 20, m.end()), bytes(clear.begin() + 20, clear.end()));
    m[30] ^= 0xFF;
    ASSERT_EQ(p2p::krovs_tas::decrypt(m.data(), 40), 20);
    EXPECT_EQ(bytes(m.begin() + 16, m.begin() + 20), bytes(clear.begin() + 16, clear.begin() + 20));
}

TEST(KrovsTas, RefusalsAtTheMessagesBounds) {
    // Exactly sized heap buffers: AddressSanitizer sees any byte read past them.
    struct refusal {
        int len, n;
    };
    for (auto const c : {refusal{15, 15}, refusal{20, 40}, refusal{16, 255}}) {
        bytes m = message(c.len);
        const bytes before = m;
        EXPECT_EQ(p2p::krovs_tas::encrypt(m.data(), c.len, c.n), 0) << c.len << "/" << c.n;
        EXPECT_EQ(bytes(m.begin() + 4, m.end()), bytes(before.begin() + 4, before.end()));
    }
    bytes m = message(40);
    ASSERT_EQ(p2p::krovs_tas::encrypt(m.data(), 40, 40), 40);
    // Shorter than N, shorter than a header, a wrong marker: refused.
    bytes cut(m.begin(), m.begin() + 39);
    EXPECT_EQ(p2p::krovs_tas::decrypt(cut.data(), 39), 0);
    bytes header(m.begin(), m.begin() + 15);
    EXPECT_EQ(p2p::krovs_tas::decrypt(header.data(), 15), 0);
    bytes marker = m;
    marker[2] = static_cast<unsigned char>((marker[2] & 0xF0) | 2);
    EXPECT_EQ(p2p::krovs_tas::decrypt(marker.data(), 40), 0);
    // getlen reads eight bytes and changes none.
    bytes head(m.begin(), m.begin() + 8);
    const bytes head_before = head;
    EXPECT_EQ(p2p::krovs_tas::getlen(head.data()), 40u);
    EXPECT_EQ(head, head_before);
}

// A packed announce (session set to 7) scrambled with R 0x1234 and selectors 5 and 15
// (15 starts at byte 120, so the groups wrap to the table's start) equals what the twin
// codec makes of the same announce.
TEST(KrovsTas, GoldenAnnouncePinsTableWalkAndLayout) {
    scripted_queryer q;
    std::memcpy(q.client.peer_id, "-KXC0000000000000001", 20);
    q.client.public_ip = ip_of("127.0.0.2");
    q.client.local_ip = ip_of("192.168.0.1");
    q.client.public_port = 6881;
    q.client.local_port = 6882;
    q.client.udp_port = 6883;
    q.client.nat_type = 2;
    q.client.client_type = 1;
    q.client.device_addr = ip_of("10.0.0.1");
    q.client.location = 86;
    q.state = 1000;
    p2p::packer packer;
    std::string out;
    ASSERT_EQ(packer.pack(0, test_hash(), &q, out, 300), 0);
    ASSERT_EQ(out.size(), 84u);
    bytes clear(out.begin(), out.end());
    ASSERT_EQ(p2p::krovs_tas::decrypt(clear.data(), 84), 84);
    clear[12] = 0;
    clear[13] = 7;
    const std::pair<int, char const*> golden[] = {
        {5, "123451054326ae4e5ae0e70a584206d310f256722e380fcaf1ee02e88f7142f90288ddd22d7b97b14eeddf9ac68a5acb117fea2d"
            "10a259c3c608071f3b1cebcb5b0938360d6a191b3e38f73f2ca51642139ce1bc"},
        {15, "1234f1d69019555cc0959976d65cdc02cad8d75a20ab9747b5b87f6f6a499d26a871cd986aeae4ad41adabe2d680b7671da0ff5a"
             "73169e2a6ad1d7382745f1f4e06b644000ec231fd334618be615279e65b63594"},
    };
    for (auto const& [selector, hex] : golden) {
        bytes m = clear;
        scramble_fixed(m.data(), 84, 0x1234, selector);
        EXPECT_EQ(m, from_hex(hex)) << selector;
        ASSERT_EQ(p2p::krovs_tas::decrypt(m.data(), 84), 84);
        expect_restored(m, clear);
    }
}

// 2000 random messages of 16-255 bytes: the twin restores what this code scrambled,
// and this code restores what the twin scrambled.
TEST(KrovsTas, TwinRestoresAndIsRestored) {
    support::TempDir dir;
    std::vector<bytes> clear;
    std::string ours, theirs;
    auto put = [](std::string& out, bytes const& b) {
        out.push_back(static_cast<char>(b.size() >> 8));
        out.push_back(static_cast<char>(b.size()));
        out.append(b.begin(), b.end());
    };
    for (int i = 0; i < 2000; ++i) {
        const int len = 16 + static_cast<int>(utility::randint(240));
        bytes m(static_cast<std::size_t>(len));
        for (auto& b : m) b = static_cast<unsigned char>(utility::random());
        p2p::encode_header(m.data(), len, 0, static_cast<std::uint16_t>(utility::random()), 5, 2);
        clear.push_back(m);
        ASSERT_EQ(p2p::krovs_tas::encrypt(m.data(), len, len), len);
        put(ours, m);
        put(theirs, clear.back());
    }
    std::ofstream(dir.file("ours"), std::ios::binary) << ours;
    std::ofstream(dir.file("clear"), std::ios::binary) << theirs;
    for (auto const& [action, in, out] :
         {std::tuple{"restore", "ours", "restored"}, std::tuple{"scramble", "clear", "theirs"}}) {
        support::ChildProcess python({"/usr/bin/python3", "-B", support::pythonStandInScript("own_server_codec.py"),
                                      action, "tas", dir.file(in), dir.file(out)});
        ASSERT_TRUE(support::waitForFile(dir.file(out), python, std::chrono::minutes(2))) << action;
    }
    const std::string restored = read_file(dir.file("restored"));
    const std::string scrambled = read_file(dir.file("theirs"));
    std::size_t at = 0, at2 = 0;
    for (bytes const& c : clear) {
        ASSERT_LE(at + 4 + c.size(), restored.size());
        const int result = (static_cast<unsigned char>(restored[at]) << 8) | static_cast<unsigned char>(restored[at + 1]);
        ASSERT_EQ(result, static_cast<int>(c.size()));
        expect_restored(bytes(restored.begin() + static_cast<long>(at + 4), restored.begin() + static_cast<long>(at + 4 + c.size())), c);
        at += 4 + c.size();
        ASSERT_LE(at2 + 2 + c.size(), scrambled.size());
        bytes wire(scrambled.begin() + static_cast<long>(at2 + 2), scrambled.begin() + static_cast<long>(at2 + 2 + c.size()));
        at2 += 2 + c.size();
        ASSERT_EQ(p2p::krovs_tas::getlen(wire.data()), c.size());
        ASSERT_EQ(p2p::krovs_tas::decrypt(wire.data(), static_cast<int>(wire.size())), static_cast<int>(c.size()));
        expect_restored(wire, c);
    }
}
