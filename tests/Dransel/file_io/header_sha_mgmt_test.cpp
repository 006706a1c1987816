// Header hasher request slot: one pending request, replaced by another sub-file's.
#include "libvelmora/file_io/header_sha_mgmt.hpp"

#include "libvelmora/file_io/file_fragment.hpp"
#include "layout_fixture.hpp"

#include <gtest/gtest.h>

using libvelmora::file_io::file_fragment;
using libvelmora::file_io::header_sha_mgmt;
using namespace file_layout_test;

namespace {

// Drives the process-wide hasher first directly, through add, get and reset, then through
// sub-files that file their own requests when asked for a hash they lack. Because both tests share
// that one instance, each starts by emptying the slot and ends by finalizing it; otherwise a
// leftover request would break the checks that expect none.
struct file_layout_header_sha : ::testing::Test {
    void SetUp() override { header_sha_mgmt::instance().reset_file_info(); }
    void TearDown() override { header_sha_mgmt::finalize(); }
};

TEST_F(file_layout_header_sha, SameRequestKeepsOffsetOtherReplacesItResetEmpties) {
    header_sha_mgmt& h = header_sha_mgmt::instance();
    std::string ih;
    std::int32_t idx = 0;
    std::uint64_t off = 0;
    EXPECT_FALSE(h.get_file_info(ih, idx, off));
    // The buffer must exist even while no request is pending.
    ASSERT_NE(h.buffer(), nullptr);

    h.add_file_info(infohash(), 1, 1000);
    h.add_file_info(infohash(), 1, 2000);   // same task and index: unchanged
    ASSERT_TRUE(h.get_file_info(ih, idx, off));
    EXPECT_EQ(ih, infohash());
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(off, 1000u);

    h.add_file_info(infohash(), 2, 3000);   // another sub-file replaces the request
    ASSERT_TRUE(h.get_file_info(ih, idx, off));
    EXPECT_EQ(idx, 2);
    EXPECT_EQ(off, 3000u);
    // Index 2 matches the pending request, so only the differing info-hash can cause the
    // replacement: a request is identified by both together.
    h.add_file_info(infohash('\x33'), 2, 4000);   // another task, same index
    ASSERT_TRUE(h.get_file_info(ih, idx, off));
    EXPECT_EQ(ih, infohash('\x33'));
    EXPECT_EQ(off, 4000u);

    h.reset_file_info();
    EXPECT_FALSE(h.get_file_info(ih, idx, off));
}

TEST_F(file_layout_header_sha, SubFileAsksUntilItsHashIsStored) {
    support::TempDir dir;
    libvelmora::utility::bitfield bits(1);
    file_fragment a(infohash(), 0, 10, 16, bits, L"a", wide(dir.path() + "/"));
    // B starts at byte 10, right behind A's 10 bytes; its request must carry that start as the
    // offset.
    file_fragment b(infohash(), 10, 10, 16, bits, L"b", wide(dir.path() + "/"));
    header_sha_mgmt& h = header_sha_mgmt::instance();
    std::string ih;
    std::int32_t idx = 0;
    std::uint64_t off = 0;

    EXPECT_EQ(a.get_file_header_hash(0), "");
    ASSERT_TRUE(h.get_file_info(ih, idx, off));
    EXPECT_EQ(idx, 0);
    EXPECT_EQ(b.get_file_header_hash(1), "");   // B replaces A's request
    ASSERT_TRUE(h.get_file_info(ih, idx, off));
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(off, 10u);

    b.set_file_header_hash("abc");
    // B's own request is still pending here; without this reset the check for no new request would
    // find the old one.
    h.reset_file_info();
    EXPECT_EQ(b.get_file_header_hash(1), "abc");
    EXPECT_FALSE(h.get_file_info(ih, idx, off));   // a known hash sets no request
    // A's first request was overwritten, not queued behind B's, so only another call brings it
    // back.
    EXPECT_EQ(a.get_file_header_hash(0), "");      // A asks again
    ASSERT_TRUE(h.get_file_info(ih, idx, off));
    EXPECT_EQ(idx, 0);
}

}  // namespace
