// Tests of the file handle: vector reads and writes (coalesced and plain), open
// modes and permissions, sizing with disk reservation, on real files.
#include "libvelmora/utility/file.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TempDir.hpp"

namespace {

namespace u = libvelmora::utility;
using boost::system::error_code;
using support::readFile;
using support::TempDir;
using support::writeFile;

// Byte i is (7*i + seed + i/256) modulo 256. Since 7*i repeats every 256 positions, the i >> 8
// term shifts each 256-byte stretch by one, so data landing a block too early or too late does not
// compare equal. With seed 3, byte 0 is 3, byte 1 is 10 and byte 256 is 1796 & 0xFF = 4.
std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed + (i >> 8)) & 0xFF);
    return s;
}

// The iovec borrows the string's storage, so the string must outlive it and must not be resized in
// between. Reads overwrite the bytes in place and leave the string's length alone, which is why
// short reads still show filler at the tail.
iovec iov(std::string& s) { return iovec{s.data(), s.size()}; }

// The open flags (from /proc/self/fdinfo) of the descriptor this process holds on
// `path`; 0 when none is found.
unsigned long open_flags_of(std::string const& path) {
    // Starts above the three standard streams. The first descriptor that matches wins, so the
    // answer is only clear-cut while one descriptor is open on the path.
    for (int fd = 3; fd < 1024; ++fd) {
        // readlink writes no terminator; the zero fill and the spare last byte provide it.
        char target[4096] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        // The kernel reports a resolved absolute path and the comparison is textual, so `path`
        // must be absolute and free of symbolic links.
        if (::readlink(link.c_str(), target, sizeof target - 1) <= 0 || path != target) continue;
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
        std::string line;
        // fdinfo prints the flags in octal, hence base 8; stoul skips the blanks after the label.
        while (std::getline(info, line))
            if (line.rfind("flags:", 0) == 0) return std::stoul(line.substr(6), nullptr, 8);
    }
    return 0;
}

TEST(File, ReadsATorrentSizedFileWhole) {
    TempDir dir;
    // The odd 17 bytes keep the size off any block boundary, so the tail is a partial block.
    const std::string content = pattern(3 * 1024 * 1024 + 17, 3);
    writeFile(dir.file("a.torrent"), content);
    error_code ec;
    u::file f(dir.file("a.torrent"), u::file::read_only, ec);
    ASSERT_TRUE(f.is_open()) << ec.message();
    const std::int64_t size = f.get_size(ec);
    ASSERT_EQ(size, static_cast<std::int64_t>(content.size()));
    std::string buf(static_cast<std::size_t>(size), '\0');
    const iovec b = iov(buf);
    EXPECT_EQ(f.readv(0, &b, 1, ec, u::file::coalesce_buffers), size);
    EXPECT_FALSE(ec);
    EXPECT_EQ(buf, content);
}

// The same three buffers written and read back with and without coalescing give the
// same bytes on disk and in memory.
TEST(File, CoalescedAndPlainTransfersAgree) {
    TempDir dir;
    std::string parts[3] = {pattern(1000, 1), pattern(4096, 2), pattern(333, 3)};
    const std::string joined = parts[0] + parts[1] + parts[2];
    for (int flags : {0, u::file::coalesce_buffers}) {
        SCOPED_TRACE(flags);
        // A file per flag value, so the second round cannot pass on bytes the first one wrote.
        const std::string path = dir.file("f" + std::to_string(flags));
        error_code ec;
        u::file f(path, u::file::read_write, ec);
        ASSERT_TRUE(f.is_open());
        const iovec out[3] = {iov(parts[0]), iov(parts[1]), iov(parts[2])};
        // Writing at offset 10 of an empty file leaves a gap that reads back as zeros: 10 + 5429
        // bytes on disk, of which only the 5429 are counted.
        EXPECT_EQ(f.writev(10, out, 3, ec, flags), static_cast<std::int64_t>(joined.size()));
        EXPECT_FALSE(ec);
        EXPECT_EQ(readFile(path), std::string(10, '\0') + joined);

        std::string in[3] = {std::string(1000, '?'), std::string(4096, '?'), std::string(333, '?')};
        const iovec into[3] = {iov(in[0]), iov(in[1]), iov(in[2])};
        EXPECT_EQ(f.readv(10, into, 3, ec, flags), static_cast<std::int64_t>(joined.size()));
        EXPECT_FALSE(ec);
        EXPECT_EQ(in[0] + in[1] + in[2], joined);
    }
}

// Without coalescing, a read that reaches the end part-way through the second of three
// buffers returns the first buffer and the part of the second; the third is not read.
TEST(File, ShortReadEndsTheTransfer) {
    TempDir dir;
    const std::string content = pattern(150, 9);
    writeFile(dir.file("f"), content);
    error_code ec;
    u::file f(dir.file("f"), u::file::read_only, ec);
    std::string a(100, '?'), b(100, '?'), c(100, '?');
    const iovec bufs[3] = {iov(a), iov(b), iov(c)};
    EXPECT_EQ(f.readv(0, bufs, 3, ec), 150);
    EXPECT_FALSE(ec);
    EXPECT_EQ(a, content.substr(0, 100));
    EXPECT_EQ(b.substr(0, 50), content.substr(100));
    EXPECT_EQ(c, std::string(100, '?'));

    // Coalesced: the same count, and the bytes read land where they belong.
    std::string d(100, '?'), e(100, '?'), g(100, '?');
    // Fresh buffers, since those above already hold the expected bytes. The filler after the 150
    // bytes is deliberately not checked here.
    const iovec cbufs[3] = {iov(d), iov(e), iov(g)};
    EXPECT_EQ(f.readv(0, cbufs, 3, ec, u::file::coalesce_buffers), 150);
    EXPECT_EQ(d + e.substr(0, 50), content);

    // Starting exactly at the end gives 0, which callers can tell from the -1 of a failure.
    EXPECT_EQ(f.readv(150, bufs, 3, ec), 0) << "at the end";
}

TEST(File, ClosedOrWrongModeHandlesFail) {
    TempDir dir;
    writeFile(dir.file("f"), "data");
    char byte;
    const iovec b{&byte, 1};
    u::file closed;
    error_code ec;
    EXPECT_FALSE(closed.is_open());
    EXPECT_EQ(closed.readv(0, &b, 1, ec), -1);
    EXPECT_EQ(ec, boost::system::errc::bad_file_descriptor);
    // Comparing with an errc condition also holds for the equivalent system error, so the category
    // is checked on its own: generic for transfers, system for get_size below.
    EXPECT_EQ(&ec.category(), &boost::system::generic_category());
    // Cleared so that the next check cannot pass on the previous error.
    ec.clear();
    EXPECT_EQ(closed.writev(0, &b, 1, ec), -1);
    EXPECT_EQ(ec, boost::system::errc::bad_file_descriptor);
    ec.clear();
    EXPECT_EQ(closed.get_size(ec), -1);
    EXPECT_EQ(ec.value(), EBADF);
    EXPECT_EQ(&ec.category(), &boost::system::system_category());

    u::file f(dir.file("f"), u::file::read_only, ec);
    ASSERT_TRUE(f.is_open());
    ec.clear();
    EXPECT_EQ(f.writev(0, &b, 1, ec), -1);
    EXPECT_EQ(ec.value(), EBADF);
    f.close();
    f.close();
    EXPECT_FALSE(f.is_open());
    // Without a descriptor, the offset asked about comes back unchanged.
    EXPECT_EQ(f.sparse_end(12345), 12345);
}

TEST(File, OpensAndCreatesByMode) {
    TempDir dir;
    error_code ec;
    u::file f;
    EXPECT_FALSE(f.open(dir.file("missing"), u::file::read_only, ec));
    EXPECT_EQ(ec.value(), ENOENT);

    // With a mask of 022, 0666 would show up as 0644. The mask belongs to the whole process, so it
    // is put back before the first ASSERT that could leave the test.
    const mode_t mask = ::umask(0);
    // A separate code, because `ec` still holds ENOENT.
    error_code ok;
    const bool plain = f.open(dir.file("plain"), u::file::write_only, ok);
    const bool exec = f.open(dir.file("exec"), u::file::read_write | u::file::attribute_executable, ok);
    ::umask(mask);
    ASSERT_TRUE(plain && exec);
    EXPECT_FALSE(ok);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("plain").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    ASSERT_EQ(::stat(dir.file("exec").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u);

    // Reopening closes the previous descriptor and keeps the new one.
    error_code ec2;
    // The same handle opened this file earlier without no_buffer. Had that descriptor stayed open,
    // open_flags_of could find it first and the O_SYNC check would fail.
    ASSERT_TRUE(f.open(dir.file("plain"), u::file::read_write | u::file::no_buffer, ec2));
    const unsigned long flags = open_flags_of(dir.file("plain"));
    // O_SYNC spans more than one bit on Linux and includes O_DSYNC, so the masked value is
    // compared with the whole constant, not with zero.
    EXPECT_EQ(flags & O_SYNC, static_cast<unsigned long>(O_SYNC)) << "unbuffered handles write synchronously";
    std::string data = "synchronous";
    const iovec b = iov(data);
    EXPECT_EQ(f.writev(0, &b, 1, ec2), 11);
    std::string back(11, '?');
    const iovec r = iov(back);
    EXPECT_EQ(f.readv(0, &r, 1, ec2), 11);
    EXPECT_EQ(back, data);
}

// set_size makes the allocated blocks cover the size, except on a sparse handle.
TEST(File, SetSizeReservesUnlessSparse) {
    TempDir dir;
    const std::int64_t size = 4 * 1024 * 1024 + 100;
    error_code ec;
    struct stat st {};

    u::file sparse(dir.file("sparse"), u::file::read_write | u::file::sparse, ec);
    ASSERT_TRUE(sparse.set_size(size, ec)) << ec.message();
    ASSERT_EQ(::stat(dir.file("sparse").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    // st_blocks counts 512-byte units: covering 4194404 bytes takes at least 8193 of them. The
    // sparse file goes first as a probe, since the reservation check proves nothing where
    // truncation alone allocates.
    if (static_cast<std::int64_t>(st.st_blocks) * 512 >= size)
        GTEST_SKIP() << "this file system allocates blocks on truncate, so sparse and reserved look alike";
    EXPECT_TRUE(sparse.set_size(size, ec)) << "the same size again changes nothing";

    u::file full(dir.file("full"), u::file::read_write, ec);
    ASSERT_TRUE(full.set_size(size, ec)) << ec.message();
    ASSERT_EQ(::stat(dir.file("full").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    EXPECT_GE(static_cast<std::int64_t>(st.st_blocks) * 512, size);
    EXPECT_EQ(full.get_size(ec), size);

    // Shrinking goes through the same call and must cut the file, not just keep the larger
    // reservation.
    ASSERT_TRUE(full.set_size(1000, ec));
    ASSERT_EQ(::stat(dir.file("full").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1000);
}

TEST(File, BufferSizesAddUp) {
    char a[3], b[5];
    const iovec bufs[2] = {{a, sizeof a}, {b, sizeof b}};
    EXPECT_EQ(u::bufs_size(bufs, 2), 8);
    // A count of zero gives 0 even with a valid array.
    EXPECT_EQ(u::bufs_size(bufs, 0), 0);
}

}  // namespace
