// Piece hash registry: registration, checks against the right digest, removal.
#include "libvelmora/file_io/check_sum.hpp"

#include "layout_fixture.hpp"

#include <gtest/gtest.h>

using libvelmora::file_io::check_sum;
using namespace file_layout_test;

namespace {

// Both tests share the one registry that instance() returns and register the same infohash()
// expecting 0, while a second registration of a held hash gives -1. TearDown therefore has to
// leave the registry empty, or the result of one test would depend on the other having run.
struct file_layout_check_sum : ::testing::Test {
    void TearDown() override { check_sum::finalize(); }
};

TEST_F(file_layout_check_sum, FirstListStaysAndPieceIndexSelectsItsDigest) {
    // 537 bytes in pieces of 100 make six pieces, the last of 37 bytes, so the list is 6 * 20 =
    // 120 bytes long.
    const std::string content = random_bytes(5 * 100 + 37, 7);
    const std::string hashes = piece_hashes(content, 100);
    // Same length as the real list, so its refusal comes from the existing entry and not from a
    // bad size.
    const std::string other(hashes.size(), 'x');
    check_sum& reg = check_sum::instance();
    EXPECT_EQ(reg.add_SHA1(infohash(), shared_bytes(hashes)), 0);
    EXPECT_EQ(reg.add_SHA1(infohash(), shared_bytes(other)), -1);   // the first list stays
    EXPECT_EQ(reg.add_SHA1(infohash('\x22'), nullptr), -1);

    // Piece 3 compares with bytes 60..79 of the list; the last piece is short.
    EXPECT_TRUE(reg.chech(infohash(), 3, content.data() + 300, 100));
    EXPECT_FALSE(reg.chech(infohash(), 2, content.data() + 300, 100));
    EXPECT_TRUE(reg.chech(infohash(), 5, content.data() + 500, 37));
    std::string changed = content.substr(300, 100);
    // One flipped bit, at byte 350 of the content, must be enough to fail piece 3.
    changed[50] ^= 1;
    EXPECT_FALSE(reg.chech(infohash(), 3, changed.data(), 100));

    EXPECT_FALSE(reg.chech(infohash(), 3, nullptr, 100));
    EXPECT_FALSE(reg.chech(infohash(), -1, content.data(), 100));
    EXPECT_FALSE(reg.chech(infohash('\x22'), 0, content.data(), 100));   // no entry
}

TEST_F(file_layout_check_sum, DeletedTaskFailsEveryCheck) {
    const std::string content = random_bytes(64, 3);
    const std::string hashes = piece_hashes(content, 64);
    check_sum& reg = check_sum::instance();
    ASSERT_EQ(reg.add_SHA1(infohash(), shared_bytes(hashes)), 0);
    // Shows that the digest matches while registered, so the later false can only come from the
    // removal.
    ASSERT_TRUE(reg.chech(infohash(), 0, content.data(), 64));
    reg.delete_SHA1(infohash());
    EXPECT_FALSE(reg.chech(infohash(), 0, content.data(), 64));
    reg.delete_SHA1(infohash());   // no entry: nothing happens
    EXPECT_EQ(reg.add_SHA1(infohash(), shared_bytes(hashes)), 0);   // may register again
}

}  // namespace
