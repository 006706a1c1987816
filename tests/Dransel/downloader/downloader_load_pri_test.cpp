// The priority blob codec: what the reader accepts and refuses (key count, signed bytes,
// flags, header fields, the digest of the body's first bytes, every length and type),
// that a refusal hands nothing on, that every truncation is refused, and that the
// writer's blobs read back as the table written.
#include "libvelmora/downloader/downloader_load_pri.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace libvelmora::downloader {
namespace {

struct key_bytes {
    std::int8_t app, energy, age, pri;
    std::uint8_t flags;
};

downloader_task_pri_key key_of(key_bytes const& b) {
    downloader_task_pri_key k;
    k.app = b.app;
    k.energy = b.energy;
    k.age = b.age;
    k.pri = b.pri * 1024;
    k.pause_dld = b.flags & 1;
    k.pause_seed = b.flags & 2;
    k.hold_upload = b.flags & 4;
    return k;
}

std::vector<downloader_task_energy> thresholds(std::vector<std::int32_t> const& t) {
    std::vector<downloader_task_energy> out;
    for (std::size_t k = 0; k < t.size(); ++k) out.emplace_back(t[k], static_cast<std::int16_t>(6 - k));
    return out;
}

std::string blob_of(std::vector<key_bytes> const& keys, std::vector<std::int32_t> const& energy = {5, 15, 48, 164, 450}) {
    std::vector<downloader_task_pri_key> k;
    for (auto const& b : keys) k.push_back(key_of(b));
    auto const e = thresholds(energy);
    return downloader_load_pri::encode(k.data(), static_cast<std::int32_t>(k.size()), e.data());
}

// Decoded table of a blob, or the decoder's refusal.
struct decoded {
    int result = -2;
    pri_key_array keys;
    std::int32_t count = -7;
    pri_energy_array energys;
};

decoded decode(std::string const& blob) {
    decoded d;
    downloader_load_pri loader;
    d.result = loader.decode(blob, d.keys, d.count, d.energys);
    return d;
}

// The blob's big-endian 16-bit field at `at` set to v.
void put16(std::string& blob, std::size_t at, std::uint16_t v) {
    blob[at] = static_cast<char>(v >> 8);
    blob[at + 1] = static_cast<char>(v & 0xFF);
}

// The body's digest recomputed after a change (the header's length field too).
std::string reheader(std::string const& blob) {
    std::string const body = blob.substr(downloader_load_pri::head_len);
    return downloader_load_pri::encode_header(body) + body;
}

TEST(downloader_pri_blob, LayoutOfAWrittenBlob) {
    std::string const blob = blob_of({{3, 6, 0, 0x7F, 0x05}, {1, 0, -1, -128, 0x02}}, {5, 15, 48, 164, 65535});
    std::string const expected_head = std::string("\x00\x00\x08\x00\x01\x00\x1a", 7) +
                                      downloader_load_pri::md5_encrypt(std::string());
    std::string const expected_body = std::string("\x00\x0a\x05\x00\x05\x00\x0f\x00\x30\x00\xa4\xff\xff", 13) +
                                      std::string("\x00\x0a\x06", 3) +
                                      std::string("\x03\x06\x00\x7f\x05\x01\x00\xff\x80\x02", 10);
    EXPECT_EQ(blob, expected_head + expected_body);
    EXPECT_EQ(blob.size(), 49u);
}

TEST(downloader_pri_blob, TwoKeysAreTheLeastATableHolds) {
    std::string const one = blob_of({{3, 6, 0, 10, 0}});
    ASSERT_EQ(one.size(), 44u);
    EXPECT_EQ(decode(one).result, -1);

    std::string const two = blob_of({{3, 6, 0, 10, 0}, {1, 0, 1, 20, 7}});
    ASSERT_EQ(two.size(), 49u);
    decoded d = decode(two);
    ASSERT_EQ(d.result, 46);
    ASSERT_EQ(d.count, 2);
    EXPECT_EQ(d.keys[0].app, 3);
    EXPECT_EQ(d.keys[0].energy, 6);
    EXPECT_EQ(d.keys[0].age, 0);
    EXPECT_EQ(d.keys[0].pri, 10240);
    EXPECT_EQ(d.keys[1].age, 1);
    EXPECT_EQ(d.keys[1].pri, 20480);
    std::int32_t const want[5] = {5, 15, 48, 164, 450};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(d.energys[k].threshold, want[k]) << k;
        EXPECT_EQ(d.energys[k].level, 6 - k) << k;
    }
    // Fields a blob does not carry keep their initial values.
    EXPECT_EQ(d.keys[1].run_pri, 0);
    EXPECT_TRUE(d.keys[1].upload_allowed);
}

TEST(downloader_pri_blob, KeyBytesAreSignedAndOnlyThreeFlagBitsCount) {
    // Keys are patched in place: the digest covers none of the body.
    std::string blob = blob_of({{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}});
    std::size_t const k0 = 39, k1 = 44, k2 = 49;
    blob[k0 + 0] = '\xff';  // app -1
    blob[k0 + 1] = '\x80';  // energy -128
    blob[k0 + 2] = '\x7f';  // age 127
    blob[k0 + 3] = '\x7f';
    blob[k0 + 4] = '\xff';
    blob[k1 + 3] = '\x80';
    blob[k1 + 4] = '\x08';
    blob[k2 + 4] = '\x02';
    decoded d = decode(blob);
    ASSERT_EQ(d.result, static_cast<int>(blob.size()) - 3);
    ASSERT_EQ(d.count, 3);
    EXPECT_EQ(d.keys[0].app, -1);
    EXPECT_EQ(d.keys[0].energy, -128);
    EXPECT_EQ(d.keys[0].age, 127);
    EXPECT_EQ(d.keys[0].pri, 127 * 1024);
    EXPECT_TRUE(d.keys[0].pause_dld && d.keys[0].pause_seed && d.keys[0].hold_upload);
    EXPECT_EQ(d.keys[1].pri, -128 * 1024);
    EXPECT_FALSE(d.keys[1].pause_dld || d.keys[1].pause_seed || d.keys[1].hold_upload);
    EXPECT_FALSE(d.keys[2].pause_dld);
    EXPECT_TRUE(d.keys[2].pause_seed);
    EXPECT_FALSE(d.keys[2].hold_upload);
}

TEST(downloader_pri_blob, HeaderLengthIsIgnoredAndTheDigestCoversTheBodyUpToItsFirstZero) {
    std::string const good = blob_of({{3, 6, 0, 10, 0}, {1, 0, 1, 20, 7}});
    std::string blob = good;
    blob[0] = '\x12';
    blob[1] = '\x34';
    EXPECT_EQ(decode(blob).result, 46);

    // The MD5 of the whole body is not what the reader checks.
    blob = good;
    std::string const body = good.substr(23);
    // md5_encrypt stops at the first zero byte, so hash the body through a copy that
    // has none: the digest a writer hashing every byte would have put there.
    std::string no_zero = body;
    for (char& c : no_zero)
        if (c == '\0') c = '\x01';
    ASSERT_NE(downloader_load_pri::md5_encrypt(no_zero), downloader_load_pri::md5_encrypt(body));
    blob.replace(7, 16, downloader_load_pri::md5_encrypt(no_zero));
    EXPECT_EQ(decode(blob).result, -1);

    // md5_encrypt hashes up to the first zero byte (RFC 1321's "abc" vector).
    EXPECT_EQ(downloader_load_pri::md5_encrypt(std::string("abc\0def", 7)),
              std::string("\x90\x01\x50\x98\x3c\xd2\x4f\xb0\xd6\x96\x3f\x7d\x28\xe1\x7f\x72", 16));
}

TEST(downloader_pri_blob, MalformedBlobsAreRefused) {
    std::string const good = blob_of({{3, 6, 0, 10, 0}, {1, 0, 1, 20, 7}, {3, 0, 0, 30, 1}});
    ASSERT_EQ(decode(good).result, static_cast<int>(good.size()) - 3);
    struct bad_case {
        char const* name;
        std::string blob;
    };
    auto with = [&](auto change) {
        std::string b = good;
        change(b);
        return b;
    };
    std::vector<bad_case> const cases{
        {"empty", ""},
        {"header type 9", with([](std::string& b) { b[2] = 9; })},
        {"version 2", with([](std::string& b) { put16(b, 3, 2); })},
        {"body length + 1", with([](std::string& b) { put16(b, 5, static_cast<std::uint16_t>(b.size() - 22)); })},
        {"body length - 1", with([](std::string& b) { put16(b, 5, static_cast<std::uint16_t>(b.size() - 24)); })},
        {"blob one byte longer", with([](std::string& b) { b.push_back('\0'); })},
        {"energy length 11", with([](std::string& b) { put16(b, 23, 11); })},
        {"energy type 4", with([](std::string& b) { b[25] = 4; })},
        {"key head type 5", with([](std::string& b) { b[38] = 5; })},
        {"key list length 10 of 15", with([](std::string& b) { put16(b, 36, 10); })},
        {"key list length 20 of 15", with([](std::string& b) { put16(b, 36, 20); })},
        // Lengths made consistent around a key list that is not a multiple of 5.
        {"key list of 16 bytes", reheader(with([](std::string& b) {
             b.push_back('\x01');
             put16(b, 36, 16);
         }))},
        {"key list of 14 bytes", reheader(with([](std::string& b) {
             b.pop_back();
             put16(b, 36, 14);
         }))},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.blob).result, -1);
    }
}

TEST(downloader_pri_blob, BodyLengthIsASignedSixteenBitField) {
    // 6550 keys make a body of 32766 bytes; 6551 keys one of 32771, whose length field
    // reads as negative.
    std::vector<key_bytes> keys(6550, key_bytes{3, 0, 0, 1, 0});
    decoded d = decode(blob_of(keys));
    ASSERT_EQ(d.result, 23 + 32766 - 3);
    EXPECT_EQ(d.count, 6550);
    keys.push_back(key_bytes{3, 0, 0, 1, 0});
    EXPECT_EQ(decode(blob_of(keys)).result, -1);
}

TEST(downloader_pri_blob, ARefusalHandsNothingOn) {
    // Thresholds and header are fine; the key list head is not.
    std::string blob = blob_of({{3, 6, 0, 10, 0}, {1, 0, 1, 20, 7}}, {1, 2, 3, 4, 5});
    blob[38] = 5;
    pri_key_array keys(new downloader_task_pri_key[1]);
    pri_energy_array energys(new downloader_task_energy[5]);
    auto* const keys_before = keys.get();
    auto* const energys_before = energys.get();
    std::int32_t count = 11;
    downloader_load_pri loader;
    EXPECT_EQ(loader.decode(blob, keys, count, energys), -1);
    EXPECT_EQ(keys.get(), keys_before);
    EXPECT_EQ(energys.get(), energys_before);
    EXPECT_EQ(energys[0].threshold, 0);
    EXPECT_EQ(count, 11);
}

TEST(downloader_pri_blob, EveryTruncationIsRefusedAndThePartsCheckTheirOwnLengths) {
    std::string const good = blob_of({{3, 6, 0, 10, 0}, {1, 0, 1, 20, 7}, {3, 0, 0, 30, 1}});
    // Each prefix in a buffer of its own size, so a read past it is caught.
    for (std::size_t n = 0; n < good.size(); ++n) {
        std::string const prefix = good.substr(0, n);
        EXPECT_EQ(decode(prefix).result, -1) << n;
    }
    downloader_load_pri loader;
    auto const* data = reinterpret_cast<unsigned char const*>(good.data());
    EXPECT_TRUE(loader.is_vaild_head(data, good.size()));
    EXPECT_FALSE(loader.is_vaild_head(data, 22));
    EXPECT_FALSE(loader.is_vaild_head(nullptr, 0));
    pri_energy_array e;
    EXPECT_EQ(loader.decode_energy(data + 23, 13, e), 13);
    EXPECT_EQ(loader.decode_energy(data + 23, 12, e), -1);
    pri_key_array k;
    std::int32_t count = 0;
    EXPECT_EQ(loader.decode_key(data + 36, good.size() - 36, k, count), 15);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(loader.decode_key(data + 36, 7, k, count), -1);
    EXPECT_EQ(loader.decode_key(data + 36, 3, k, count), -1);
}

TEST(downloader_pri_blob, WriterKeepsWhatTheFormatHolds) {
    // pri keeps whole 1024s (towards zero); thresholds keep 16 bits.
    downloader_task_pri_key keys[2];
    keys[0].pri = 2047;
    keys[1].pri = -2047;
    auto const e = thresholds({70000, 1, 2, 3, 4});
    decoded d = decode(downloader_load_pri::encode(keys, 2, e.data()));
    ASSERT_EQ(d.count, 2);
    EXPECT_EQ(d.keys[0].pri, 1024);
    EXPECT_EQ(d.keys[1].pri, -1024);
    EXPECT_EQ(d.energys[0].threshold, 70000 - 65536);
}

// The fuzz target's seeds: "good_" ones are the writer's own output, "ok_" ones are
// accepted, "bad_" ones refused.
TEST(downloader_pri_blob, SeedCorpusIsWhatItsNamesSay) {
    namespace fs = std::filesystem;
    fs::path const dir = fs::path(VELMORA_SOURCE_DIR) / "fuzz/corpus/priority_blob";
    int seen = 0;
    for (auto const& entry : fs::directory_iterator(dir)) {
        std::string const name = entry.path().filename().string();
        SCOPED_TRACE(name);
        std::ifstream in(entry.path(), std::ios::binary);
        std::string const blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        decoded d = decode(blob);
        if (name.rfind("bad_", 0) == 0) {
            EXPECT_EQ(d.result, -1);
        } else {
            ASSERT_EQ(d.result, static_cast<int>(blob.size()) - 3);
            if (name.rfind("good_", 0) == 0) {
                EXPECT_EQ(downloader_load_pri::encode(d.keys.get(), d.count, d.energys.get()), blob);
            }
        }
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace libvelmora::downloader
