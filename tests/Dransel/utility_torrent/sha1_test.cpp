// Tests of the SHA-1 digests against the FIPS 180-1 vectors and against sha1sum and
// openssl on the same bytes, fed whole, byte by byte and in random splits; the
// digest-consuming reads of SHA1; and the missing info-hash test.
#include "libvelmora/utility_torrent/sha1.hpp"

#include "support/TempDir.hpp"
#include "torrent_test_inputs.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace libvelmora::utility;
using namespace torrent_test;

// Feeds the same bytes to two SHA-1 interfaces, hasher and SHA1, whole or in portions, and expects
// one digest, because SHA-1 depends on the byte sequence and not on the calls that deliver it. The
// helpers return hex text, which compares directly with fixed vectors and with the output of
// sha1sum and openssl. Reading a digest from SHA1 also starts it afresh, so the helpers read it
// once, after the last byte. The remaining tests cover that reset and the table of missing
// info-hashes.
std::string hasher_hex(std::string const& msg) {
    return hex_of(hasher(msg.data(), int(msg.size())).final());
}

std::string poco_hex(std::string const& msg) {
    SHA1 s;
    s.add(msg.data(), std::uint32_t(msg.size()));
    return s.get_hash_string();
}

// The message in pieces of random sizes up to max_piece, through hasher::update and
// SHA1::add; both digests must agree and are returned once.
std::string split_hex(std::string const& msg, std::mt19937& rng, std::size_t max_piece) {
    hasher h;
    SHA1 s;
    std::size_t pos = 0;
    // An empty message makes no update call at all, so both objects are then read untouched.
    while (pos < msg.size()) {
        // At least one byte is taken each time, so the loop ends, and the draw is cut to what is
        // left.
        std::size_t const n =
            std::min(msg.size() - pos, std::uniform_int_distribution<std::size_t>(1, max_piece)(rng));
        h.update(msg.data() + pos, int(n));
        s.add(msg.data() + pos, std::uint32_t(n));
        pos += n;
    }
    std::string const a = hex_of(h.final());
    // A mismatch is recorded here without stopping; the caller still compares the returned digest
    // with its own expected value.
    EXPECT_EQ(a, s.get_hash_string());
    return a;
}

std::string byte_by_byte_hex(std::string const& msg) {
    hasher h;
    // Leaves the internal 64-byte block at each fill level in turn.
    for (char c : msg) h.update(&c, 1);
    return hex_of(h.final());
}

std::string random_bytes(std::mt19937& rng, std::size_t n) {
    std::string s(n, '\0');
    // Keeps the low eight bits, so zero bytes occur and the messages need explicit lengths.
    for (char& c : s) c = char(rng());
    return s;
}

TEST(sha1, Fips180Vectors) {
    struct row {
        std::string message;
        char const* digest;
    };
    // The second message has 56 bytes. The padding needs 9 more, a marker byte and an 8-byte
    // length, and 56 + 9 = 65 no longer fits a block of 64, so a second block is hashed.
    std::vector<row> const rows = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    std::mt19937 rng(1);
    for (row const& r : rows) {
        SCOPED_TRACE(r.message.substr(0, 10));
        EXPECT_EQ(hasher_hex(r.message), r.digest);
        EXPECT_EQ(poco_hex(r.message), r.digest);
        EXPECT_EQ(split_hex(r.message, rng, 200), r.digest);
    }
    // The raw routines on their own.
    sha_ctx ctx;
    // The context must be initialised before the first update and finished once after the last;
    // the partial block "ab" is carried in it between the two updates.
    SHA1_init(ctx);
    SHA1_update(ctx, reinterpret_cast<std::uint8_t const*>("ab"), 2);
    SHA1_update(ctx, reinterpret_cast<std::uint8_t const*>("c"), 1);
    std::uint8_t out[20];
    SHA1_final(out, ctx);
    EXPECT_EQ(hex_of(sha1_hash(reinterpret_cast<char const*>(out))),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Messages of 0-200 bytes and the padding boundaries, each written to a file: one
// sha1sum run over all files is the oracle for every way of feeding them.
TEST(sha1, RandomMessagesAgreeWithSha1sum) {
    support::TempDir dir;
    std::mt19937 rng(20240601);
    std::vector<std::string> messages;
    for (std::size_t n = 0; n <= 200; ++n) messages.push_back(random_bytes(rng, n));
    // 55 + 9 = 64 just fills one block, while 56 needs another; 119 and 120 are the same pair one
    // block further on.
    for (std::size_t n : {55, 56, 63, 64, 65, 119, 120, 127, 128, 129})
        messages.push_back(random_bytes(rng, n));

    // Changing into the directory makes sha1sum print bare names such as m0, which serve as the
    // map keys.
    std::string command = "cd '" + dir.path() + "' && sha1sum";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        support::writeFile(dir.file("m" + std::to_string(i)), messages[i]);
        command += " m" + std::to_string(i);
    }
    int status = -1;
    std::istringstream out(support::runCommand(command, &status));
    ASSERT_EQ(status, 0);
    std::map<std::string, std::string> oracle;
    std::string digest;
    std::string name;
    while (out >> digest >> name) oracle[name] = digest;
    // Checked before the lookups, because operator[] would quietly create an empty digest for a
    // missing name.
    ASSERT_EQ(oracle.size(), messages.size());

    for (std::size_t i = 0; i < messages.size(); ++i) {
        std::string const& msg = messages[i];
        std::string const& expected = oracle["m" + std::to_string(i)];
        SCOPED_TRACE("length " + std::to_string(msg.size()));
        EXPECT_EQ(hasher_hex(msg), expected);
        EXPECT_EQ(poco_hex(msg), expected);
        EXPECT_EQ(byte_by_byte_hex(msg), expected);
        // Pieces of up to 70 bytes can be longer than a block, so some of them cross a block
        // boundary.
        EXPECT_EQ(split_hex(msg, rng, 70), expected);
        // Constructed with bytes equals constructed empty and updated.
        hasher updated;
        updated.update(msg.data(), int(msg.size()));
        EXPECT_EQ(hex_of(updated.final()), expected);
    }
}

TEST(sha1, FiveMebibyteFileAgreesWithOpenssl) {
    support::TempDir dir;
    std::mt19937 rng(99);
    // 5 MiB is a multiple of 64, so the extra 17 bytes leave a partial block at the end.
    std::string const data = random_bytes(rng, 5 * 1024 * 1024 + 17);
    std::string const path = dir.file("big.bin");
    support::writeFile(path, data);
    int status = -1;
    std::string const out = support::runCommand("openssl dgst -sha1 '" + path + "'", &status);
    ASSERT_EQ(status, 0);
    // "SHA1(path)= <40 hex>"
    std::string const expected = out.substr(out.rfind('=') + 2, 40);
    ASSERT_EQ(expected.size(), 40u);

    EXPECT_EQ(hasher_hex(data), expected);
    EXPECT_EQ(poco_hex(data), expected);
    EXPECT_EQ(split_hex(data, rng, 100000), expected);
    EXPECT_EQ(split_hex(data, rng, 130), expected);
    EXPECT_EQ(byte_by_byte_hex(data), expected);
}

TEST(sha1, Sha1ReadsConsumeTheDigest) {
    SHA1 s;
    s.add("abc", 3);
    char out[20];
    std::memset(out, 0x11, sizeof out);
    s.get_hash(out, 16);  // wrong length: nothing copied, digest consumed
    EXPECT_EQ(std::string(out, 20), std::string(20, '\x11'));
    EXPECT_EQ(s.get_hash_string(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

    s.add("abc", 3);
    // A null target receives nothing but still uses up the digest; otherwise the next read would
    // cover "abcabc".
    s.get_hash(nullptr, 20);
    s.add("abc", 3);
    s.get_hash(out, 20);
    EXPECT_EQ(hex_of(sha1_hash(out)), "a9993e364706816aba3e25717850c26c9cd0d89d");

    s.add("junk", 4);
    s.reset();
    s.add("abc", 3);
    EXPECT_EQ(s.get_hash_wstring(), L"a9993e364706816aba3e25717850c26c9cd0d89d");

    hasher h("junk", 4);
    h.reset();
    h.update("a", 1).update("bc", 2);
    EXPECT_EQ(hex_of(h.final()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(sha1, InvalidInfohashTable) {
    struct row {
        std::string value;
        bool invalid;
    };
    std::string one_nonzero(20, '\0');
    one_nonzero[7] = '\x01';
    std::string forty_with_one(40, '0');
    forty_with_one[39] = '1';
    // Only the empty string, 20 zero bytes and 40 '0' digits count as missing. Twenty '0'
    // characters are bytes of value 0x30 and so a real value. Other lengths also give false, so
    // false does not mean that the value is well formed.
    std::vector<row> const rows = {
        {"", true},
        {std::string(20, '\0'), true},
        {std::string(40, '0'), true},
        {invalid_infohash, true},
        {std::string(19, '\0'), false},
        {std::string(21, '\0'), false},
        {one_nonzero, false},
        {std::string(39, '0'), false},
        {std::string(41, '0'), false},
        {forty_with_one, false},
        {std::string(20, '0'), false},
    };
    for (row const& r : rows) {
        EXPECT_EQ(is_invalid_infohash(r.value), r.invalid) << "length " << r.value.size();
    }
}

}  // namespace
