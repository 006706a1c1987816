// The handshake records: saturated load figures, flag bits, the digest against an
// outside sha1sum, and the BitTorrent reserved bits.
#include "libvelmora/peer/handshake.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using libvelmora::peer::bt_handshake;
using libvelmora::peer::zel_handshake;

// Both ids are exactly 20 characters, because the calls below pass 20 as their length and the
// records keep them in fixed 20-byte fields.
std::string const ih = "0123456789abcdefghij";
std::string const pid = "-KXC0001-abcdefghijk";

// The first literal 1 switches peer tracking on (OwnRecordLayout passes 0 there and sees byte 73
// become 0) and the last is the version. 0xDEADBEEF ends up in bytes 84 to 87. The defaults suit
// tests that don't care about the address; 0x7F000002 is 127.0.0.2.
zel_handshake build(std::uint32_t remote_ip = 0x7F000002, std::uint16_t port = 0x1A2B) {
    return zel_handshake(ih.data(), 20, pid.data(), 20, 1, remote_ip, port, 0xDEADBEEF, 1);
}

// The cast keeps a stored 0xFF at 255; where char is signed it would otherwise widen to a huge
// unsigned value.
unsigned byte(zel_handshake const& z, int at) { return static_cast<unsigned char>(z.data()[at]); }

TEST(peer_codec_records, SpeedsAndCountsSaturate) {
    struct Row {
        std::uint32_t value;
        unsigned speed_byte;
    };
    // A speed is stored in units of 8192 and capped at 255. 8191 gives 0 and 8192 gives 1; 2097151
    // is one short of 256 units and gives 255, while 2097152 is exactly 256 units, which would
    // wrap to 0 in one byte without the cap.
    for (Row r : {Row{0, 0}, Row{8191, 0}, Row{8192, 1}, Row{2097151, 255}, Row{2097152, 255}, Row{0xFFFFFFFF, 255}}) {
        zel_handshake z = build();
        z.max_speeds(r.value, r.value).current_speeds(r.value, r.value);
        // Both setters get the same value twice, so the four speed bytes must agree; the test
        // doesn't tell which offset belongs to which argument.
        for (int at : {72, 27, 25, 26}) EXPECT_EQ(byte(z, at), r.speed_byte) << r.value << " at " << at;
    }
    struct Peers {
        std::uint32_t peers;
        unsigned stored;
    };
    // The first peer count is stored in units of 16: 4079 / 16 gives 254, 4080 / 16 gives 255, and
    // 100000 / 16 would be 6250, so it is capped.
    for (Peers p : {Peers{15, 0}, Peers{16, 1}, Peers{4079, 254}, Peers{4080, 255}, Peers{100000, 255}}) {
        zel_handshake z = build();
        z.peers(p.peers, 300).tasks(256, 3);
        EXPECT_EQ(byte(z, 69), p.stored) << p.peers;
        // The other counts are not scaled: 300 and 256 don't fit in a byte and become 255, while 3
        // is kept as it is.
        EXPECT_EQ(byte(z, 70), 255u);
        EXPECT_EQ(byte(z, 68), 255u);
        EXPECT_EQ(byte(z, 71), 3u);
    }
}

TEST(peer_codec_records, DigestCoversInfoHashAndAddressOnly) {
    zel_handshake const z = build();
    // With `true` the digest is checked first and a mismatch gives -1; with `false` the stored
    // version is returned without that check.
    EXPECT_EQ(z.version(true), 1);

    // The copy is made again from z before each change, so that one altered field at a time
    // decides the result.
    std::string altered(z.data(), 88);
    altered[76] ^= 0x01;  // remote address: inside the digest
    EXPECT_EQ(zel_handshake(altered.data(), 88).version(true), -1);
    EXPECT_EQ(zel_handshake(altered.data(), 88).version(false), 1);
    altered = std::string(z.data(), 88);
    altered[25] = '\x7f';  // a speed: outside the digest
    EXPECT_EQ(zel_handshake(altered.data(), 88).version(true), 1);
    altered = std::string(z.data(), 88);
    altered[30] ^= 0x40;  // info-hash
    EXPECT_EQ(zel_handshake(altered.data(), 88).version(true), -1);

    // The setters leave the digest valid.
    zel_handshake z2 = build();
    // The speed and count bytes (25 to 27 and 68 to 72) lie outside the digested ranges, 28 to 47
    // and 76 to 83, so writing them needs no new digest.
    z2.max_speeds(1 << 20, 1 << 22).current_speeds(5, 6).tasks(3, 2).peers(50, 0);
    z2.enable_request2(1);
    z2.enable_bt_msg_alternative(0);
    EXPECT_EQ(z2.version(true), 1);
}

TEST(peer_codec_records, DigestMatchesSha1sum) {
    zel_handshake const z = build(0xC0A80105, 0x3412);
    support::TempDir dir;
    // The digest input is 28 bytes: the info-hash, then the 4 address bytes, the 2 port bytes and
    // the two zero bytes at 82 and 83.
    support::writeFile(dir.file("digested"), std::string(z.data() + 28, 20) + std::string(z.data() + 76, 8));
    int rc = 0;
    std::string const out = support::runCommand("sha1sum " + dir.file("digested"), &rc);
    ASSERT_EQ(rc, 0);
    std::string digest_hex;
    // Two hex digits and the terminating NUL.
    char buf[3];
    for (int i = 0; i < 20; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(z.data()[i]));
        digest_hex += buf;
    }
    // sha1sum prints the 40 hex digits first and the file name after them.
    EXPECT_EQ(out.substr(0, 40), digest_hex);

    std::uint8_t h[21] = {};
    EXPECT_TRUE(z.hash(h, 20));
    EXPECT_EQ(std::memcmp(h, z.data(), 20), 0);
    // The 0xAB fill shows that a refused call, with a wrong length or a null buffer, writes
    // nothing.
    std::uint8_t untouched[21];
    std::memset(untouched, 0xAB, sizeof untouched);
    EXPECT_FALSE(z.hash(untouched, 21));
    EXPECT_FALSE(z.hash(untouched, 19));
    EXPECT_FALSE(z.hash(nullptr, 20));
    for (std::uint8_t b : untouched) EXPECT_EQ(b, 0xAB);
}

TEST(peer_codec_records, OwnRecordLayout) {
    zel_handshake z = build(0xC0A80105, 0x3412);
    // Flag bit 16 set, bit 17 clear until enable_request2; peer tracking at bit 12.
    EXPECT_EQ(byte(z, 74), 0x01u);
    // The flag bits count from byte 72, so bit 12 is bit 4 of byte 73 (0x10) and bit 16 is bit 0
    // of byte 74.
    EXPECT_EQ(byte(z, 73), 0x10u);
    z.enable_request2(1);
    EXPECT_EQ(byte(z, 74), 0x03u);
    z.enable_request2(2);  // only bit 0 of the argument counts
    EXPECT_EQ(byte(z, 74), 0x01u);
    EXPECT_EQ(byte(zel_handshake(ih.data(), 20, pid.data(), 20, 0, 0, 0, 0, 1), 73), 0u);

    EXPECT_EQ(std::string(z.data() + 28, 20), ih);
    EXPECT_EQ(std::string(z.data() + 48, 20), pid);
    EXPECT_EQ(std::string(z.data() + 76, 4), std::string("\xC0\xA8\x01\x05", 4));  // dotted order
    std::uint16_t port;
    // Reading the two bytes back in native order gives the argument, so the port is stored without
    // a byte swap, unlike the address above.
    std::memcpy(&port, z.data() + 80, 2);
    EXPECT_EQ(port, 0x3412);  // as the link record holds it
    EXPECT_EQ(std::string(z.data() + 84, 4), std::string("\xEF\xBE\xAD\xDE", 4));  // little-endian
    EXPECT_EQ(byte(z, 75), 0u);
    EXPECT_EQ(byte(z, 82), 0u);
    EXPECT_EQ(byte(z, 83), 0u);
    EXPECT_EQ(zel_handshake::handshake_length(), 88);

    // Version nibble: 4 bits of the argument; reset_version changes only it.
    zel_handshake v(ih.data(), 20, pid.data(), 20, 1, 0xFFFFFFFF, 0xFFFF, 1, 0x13);
    // 0x13 & 0xF is 3 and, below, 0x2A & 0xF is 10. The all-ones address and port would show a
    // version bit written over them, and passing `true` shows that the digest still matches after
    // reset_version.
    EXPECT_EQ(v.version(true), 3);
    EXPECT_EQ(std::string(v.data() + 76, 6), std::string(6, '\xFF'));
    v.reset_version(0x2A);
    EXPECT_EQ(v.version(true), 10);

    // A record copied from bytes keeps them; short input is zero-padded.
    EXPECT_EQ(std::string(zel_handshake(z.data(), 88).data(), 88), std::string(z.data(), 88));
    EXPECT_EQ(std::string(zel_handshake("ab", 2).data(), 88), "ab" + std::string(86, '\0'));
}

TEST(peer_codec_records, BtRecord) {
    bt_handshake b(ih.data(), 20, pid.data(), 20);
    std::string const bytes(b.data(), 68);
    // The literal is split because a hex escape takes in all hex digits that follow, and the B of
    // BitTorrent is one.
    EXPECT_EQ(bytes.substr(0, 20), std::string("\x13" "BitTorrent protocol"));
    // The reserved bytes are 20 to 27. 0x10 in byte 25 announces the extension protocol and 0x01
    // in byte 27 announces DHT.
    EXPECT_EQ(bytes[25], 0x10);
    EXPECT_EQ(bytes[27], 0x01);
    EXPECT_EQ(bytes.substr(20, 5) + bytes.substr(26, 1), std::string(6, '\0'));
    EXPECT_EQ(bytes.substr(28, 20), ih);
    EXPECT_EQ(bytes.substr(48, 20), pid);
    EXPECT_TRUE(b.is_bt_protocol());
    EXPECT_TRUE(b.is_enable_dht());
    EXPECT_TRUE(b.is_enable_LTEP());
    EXPECT_FALSE(b.set_enable_dht(false).is_enable_dht());
    EXPECT_TRUE(b.is_enable_LTEP());
    EXPECT_FALSE(b.set_enable_LTEP(false).is_enable_LTEP());
    EXPECT_EQ(std::string(b.data() + 20, 8), std::string(8, '\0'));

    // `bytes` was taken before the two flags were cleared, so the copy is compared with the record
    // as first built.
    bt_handshake const copied(bytes.data(), 68);
    EXPECT_EQ(std::string(copied.data(), 68), bytes);
    // 19 bytes drop the last letter of the protocol name, which is enough for is_bt_protocol to
    // refuse the record.
    bt_handshake const shorter(bytes.data(), 19);
    EXPECT_FALSE(shorter.is_bt_protocol());
    EXPECT_EQ(std::string(shorter.data() + 19, 49), std::string(49, '\0'));
}

}  // namespace
