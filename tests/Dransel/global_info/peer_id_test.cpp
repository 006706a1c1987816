// The 20-byte peer id: marker words, the structured fields, the check word and the
// comparisons, on the bytes as they go on the wire.
#include "libvelmora/global_info/peer_id.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

using libvelmora::utility::peer_id;

// The bytes become unsigned here, since plain char may be signed and 0xFB would then compare as a
// negative number.
std::array<std::uint8_t, 20> bytes_of(peer_id const& id) {
    std::array<std::uint8_t, 20> out{};
    std::string const raw = id.peer_id_string();
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(raw[i]);
    return out;
}

// Reads a 16-bit field low byte first, so bytes 24 A2 give 0xA224. The offset may be 18 at most,
// because the byte after it is read too.
std::uint16_t word_at(peer_id const& id, std::size_t at) {
    auto const b = bytes_of(id);
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

constexpr std::uint8_t test_mac[6] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};

TEST(PeerId, ConstructorPutsTheMarkerWordsLittleEndian) {
    struct row {
        bool first, second;
        std::array<std::uint8_t, 4> flag_bytes;  // bytes 14-17
    };
    // The first flag puts 0xA224 into the word at byte 14, which is otherwise 0. The second
    // chooses between 0x9D86 and 0x9D0A for the word at byte 16, so that word is never zero.
    for (auto const& r : {row{false, false, {0x00, 0x00, 0x0a, 0x9d}},
                          row{false, true, {0x00, 0x00, 0x86, 0x9d}},
                          row{true, false, {0x24, 0xa2, 0x0a, 0x9d}},
                          row{true, true, {0x24, 0xa2, 0x86, 0x9d}}}) {
        auto const b = bytes_of(peer_id(r.first, r.second));
        for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(b[i], 0) << i;
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(b[14 + i], r.flag_bytes[i]) << r.first << r.second << i;
        EXPECT_EQ(b[18], 0);
        EXPECT_EQ(b[19], 0);
    }
}

TEST(PeerId, OwnIdBuildsToTheExpectedBytesWithAZeroCheck) {
    // MAC 00 11 22 AA BB CC, listening port 6881, ISP 5, location 9, q124 on.
    peer_id id(false, false);
    // The check word comes last because it depends on the fields set here. Bytes 8 and 9 are still
    // zero at that point, so id_crc() returns the very value that has to go there.
    id.mac(test_mac, 8).disturb(6881).make_header(1234u, 5678u, true, false).vendor_version(1).isp_location(5, 9);
    std::uint16_t const crc = id.id_crc();
    id.data()[8] = static_cast<char>(crc & 0xff);
    id.data()[9] = static_cast<char>(crc >> 8);

    std::array<std::uint8_t, 20> const expected = {0x2D, 0x4B, 0x58, 0x43, 0x00, 0xFB, 0x01,
                                                   0x00, 0xD2, 0xE0, 0x00, 0x11, 0x22, 0xAA,
                                                   0x40, 0x02, 0x0A, 0x95, 0xBB, 0xCC};
    EXPECT_EQ(bytes_of(id), expected);
    // The words from byte 6 on are 0001, E0D2, 1100, AA22, 0240, 950A and CCBB. Without E0D2 the
    // rest XOR to E0D2, so storing it as D2 E0 brings the total to zero.
    EXPECT_EQ(id.id_crc(), 0) << "the seven words XOR to zero once the check word is in";
    EXPECT_TRUE(id.is_zel_peer());
    EXPECT_FALSE(id.is_media_server());
    EXPECT_EQ(id.location(), 9);
}

TEST(PeerId, DisturbStoresTheXorOfTheFourBytes) {
    peer_id id(false, false);
    // 0x12 ^ 0x34 = 0x26, ^ 0x56 = 0x70, ^ 0x78 = 0x08. The next call replaces this byte; if it
    // were mixed in, the result would be 0xF7 and not 0xFF.
    id.disturb(0x12345678);
    EXPECT_EQ(bytes_of(id)[5], 0x08);
    id.disturb(0xFF000000);
    EXPECT_EQ(bytes_of(id)[5], 0xFF);
    EXPECT_EQ(bytes_of(id)[4], 0x00);
}

TEST(PeerId, MacNeedsSixBytes) {
    peer_id id(true, false);
    peer_id const before = id;
    // With too short a length or a null pointer the id stays exactly as it was, with no partial
    // copy.
    id.mac(test_mac, 5);
    EXPECT_EQ(id, before);
    id.mac(nullptr, 6);
    EXPECT_EQ(id, before);
    id.mac(test_mac, 6);
    auto const b = bytes_of(id);
    EXPECT_EQ(b[10], 0x00);
    EXPECT_EQ(b[13], 0xAA);
    EXPECT_EQ(b[14], 0x24) << "the flag word between the MAC parts stays";
    EXPECT_EQ(b[18], 0xBB);
    EXPECT_EQ(b[19], 0xCC);
}

TEST(PeerId, IspAndLocationKeepTheirWidthsAndTheMediaServerFlag) {
    for (bool const ms : {false, true}) {
        peer_id id(true, true);
        id.set_ms_flag(ms);
        // Both values are one bit too wide: the ISP is cut to four bits (15) and the location to
        // five (31). The word at byte 14 goes from 0xA224 to 0xA7C4, or to 0xA7E4 with the media
        // server flag.
        id.isp_location(0x1F, 0x3F);
        EXPECT_EQ(id.location(), 31);
        EXPECT_EQ(id.is_media_server(), ms);
        auto const b = bytes_of(id);
        EXPECT_EQ(b[17], 0x9F) << "the ISP code (15) replaces the low nibble of byte 17";
        EXPECT_EQ(b[16], 0x86) << "bits 16-23 hold the marker";
        // Bits 6-10 all set; bit 5 as the flag; the other bits of 0xa224 stay.
        EXPECT_EQ(word_at(id, 14), (0xa224 & ~0x07E0) | 0x07C0 | (ms ? 0x20 : 0));
        // Zeros must clear the earlier values, not merely be ORed in; the upper half of byte 17
        // belongs to the marker and stays 9.
        id.isp_location(0, 0);
        EXPECT_EQ(id.location(), 0);
        EXPECT_EQ(bytes_of(id)[17], 0x90);
    }
}

TEST(PeerId, MakeHeaderTouchesTheFlagOnlyWhenAskedTo) {
    struct row {
        bool flag_before, ms_enable, ms_flag, flag_after;
    };
    // A true ms_flag sets the flag whatever ms_enable says. A false one clears it only when
    // ms_enable is true; with both false the earlier flag remains.
    for (auto const& r : {row{true, false, false, true}, row{true, true, false, false},
                          row{false, false, true, true}, row{false, true, true, true}}) {
        peer_id id(false, false);
        id.set_ms_flag(r.flag_before);
        id.make_header(r.ms_enable, r.ms_flag);
        EXPECT_EQ(id.is_media_server(), r.flag_after)
            << r.flag_before << r.ms_enable << r.ms_flag;
        EXPECT_EQ(id.peer_id_string().substr(0, 4), "-KXC");
        EXPECT_TRUE(id.is_zel_peer());
    }
    // The marker words alone don't make a zel peer; the four header bytes must be there, and one
    // different letter is enough to fail.
    EXPECT_FALSE(peer_id(false, false).is_zel_peer());
    EXPECT_FALSE(peer_id("-KXB0123456789012345", 20).is_zel_peer());
}

TEST(PeerId, CopiesValidityAndOrder) {
    EXPECT_TRUE(peer_id(false, false).is_valid()) << "the marker word is non-zero";
    char const zeros[20] = {};
    EXPECT_FALSE(peer_id(zeros, 20).is_valid());

    // The data constructor copies at most 20 bytes and zero-fills the rest.
    std::string const long_text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    EXPECT_EQ(peer_id(long_text.data(), 26).peer_id_string(), long_text.substr(0, 20));
    EXPECT_EQ(peer_id("AB", 2).peer_id_string(), std::string("AB") + std::string(18, '\0'));
    // A null pointer gives twenty zero bytes although the length says 20.
    EXPECT_EQ(peer_id(nullptr, 20).peer_id_string(), std::string(20, '\0'));

    // The byte-string form is the raw 20 bytes, NULs included.
    std::string const raw = peer_id(true, false);
    EXPECT_EQ(raw.size(), 20u);
    EXPECT_EQ(raw[14], '\x24');

    // Order: the first byte decides, taken unsigned.
    std::string low(20, '\xFF');
    low[0] = 0x01;
    std::string high(20, '\0');
    high[0] = static_cast<char>(0x80);
    // Were bytes compared as signed, 0x80 would be -128 and sort first; were later bytes to
    // decide, the FF bytes would make low the larger one.
    EXPECT_LT(peer_id(low.data(), 20), peer_id(high.data(), 20));
    EXPECT_FALSE(peer_id(high.data(), 20) < peer_id(low.data(), 20));
    EXPECT_FALSE(peer_id(low.data(), 20) < peer_id(low.data(), 20));

    // The target starts with a non-zero marker word where the source has zeros, so equality
    // afterwards shows that the assignment replaced those bytes too.
    peer_id copy(false, false);
    copy = peer_id(high.data(), 20);
    EXPECT_EQ(copy, peer_id(high.data(), 20));
    EXPECT_NE(copy, peer_id(low.data(), 20));
}

}  // namespace
