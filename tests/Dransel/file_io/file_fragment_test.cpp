// One sub-file on disk: name split, piece range, completion rename, writes and reads
// with their error codes, selection, flushing and file modes.
#include "libvelmora/file_io/file_fragment.hpp"

#include "layout_fixture.hpp"
#include "support/LineRecorder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using libvelmora::file_io::file_fragment;
using libvelmora::utility::bitfield;
using namespace file_layout_test;

namespace {

constexpr std::uint32_t closed = 0xFFFFFFFFu;

struct file_layout_fragment : ::testing::Test {
    support::TempDir tmp;
    std::wstring dir() const { return wide(tmp.path() + "//"); }
    std::string at(std::string const& rel) const { return tmp.path() + "/" + rel; }
};

TEST_F(file_layout_fragment, NameSplitsIntoFoldersAndDeleteRemovesOnlyTheEmptyInnermost) {
    bitfield bits(2);
    file_fragment f(infohash(), 0, 100, 64, bits, L"a//b//c.mkv", dir());
    EXPECT_EQ(f.get_file_name(), L"c.mkv");
    EXPECT_EQ(f.get_full_file_name(), L"a//b//c.mkv");
    EXPECT_EQ(f.get_directory(), dir() + L"a//b//");
    EXPECT_TRUE(f.is_name_allowed());

    f.set_write_file(true);
    ASSERT_EQ(f.open_file(false), 0);
    EXPECT_TRUE(exists(at("a/b/c.mkv.qv!")));
    EXPECT_EQ(f.delete_file(), 0);
    EXPECT_EQ(f.get_file_handle(), closed);
    EXPECT_FALSE(exists(at("a/b/c.mkv.qv!")));
    EXPECT_FALSE(exists(at("a/b")));
    EXPECT_TRUE(exists(at("a")));   // parents stay
}

TEST_F(file_layout_fragment, PieceRangeAndLastPieceMark) {
    bitfield one(1);
    // Zero length: no suffix, exactly the piece holding its offset, window one piece below.
    file_fragment empty(infohash(), 1000, 0, 256, one, L"e", dir());
    EXPECT_EQ(empty.get_suffix(), L"");
    EXPECT_EQ(empty.first_piece(), 3u);
    EXPECT_EQ(empty.end_piece(), 3u);
    EXPECT_FALSE(empty.is_in_range(1000 - 256));
    EXPECT_FALSE(empty.is_in_range(1000));   // nothing lies at or past offset + 0
    EXPECT_TRUE(empty.is_in_range(999));
    EXPECT_TRUE(empty.is_in_range(1000 - 255));
    file_fragment early(infohash(), 100, 50, 256, one, L"x", dir());
    EXPECT_TRUE(early.is_in_range(0));       // start <= P: only the upper bound
    EXPECT_TRUE(early.is_in_range(149));
    EXPECT_FALSE(early.is_in_range(150));
    file_fragment later(infohash(), 1000, 50, 256, one, L"y", dir());
    EXPECT_FALSE(later.is_in_range(744));
    EXPECT_TRUE(later.is_in_range(745));

    // Ten pieces exactly: no mark; one byte more: the piece of the last byte.
    bitfield ten(10), eleven(11);
    file_fragment exact(infohash(), 0, 10 * 64, 64, ten, L"t", dir());
    for (std::uint64_t p = 0; p < 12; ++p) EXPECT_FALSE(exact.is_the_last_piece(p));
    file_fragment more(infohash(), 64, 10 * 64 + 1, 64, eleven, L"u", dir());
    EXPECT_TRUE(more.is_the_last_piece(11));
    EXPECT_FALSE(more.is_the_last_piece(10));
}

TEST_F(file_layout_fragment, UnselectedRefusesWritesBitsAndOpens) {
    bitfield bits(2);
    file_fragment f(infohash(), 0, 100, 64, bits, L"f", dir());
    libvelmora::logger::testing::line_recorder rec;
    bool flush = false;
    char data[10] = {};
    EXPECT_EQ(f.open_file(false), 0);
    EXPECT_EQ(f.get_file_handle(), closed);
    EXPECT_FALSE(exists(at("f.qv!")));
    EXPECT_EQ(f.write(data, 0, 10, flush), -3);
    EXPECT_EQ(f.set_bitfield_g(0, true), -1);
    EXPECT_TRUE(rec.lines().empty());   // refusals of an unselected sub-file log nothing

    f.set_write_file(true);
    EXPECT_EQ(f.set_bitfield_g(1, true), 0);
    EXPECT_TRUE(f.if_can_read_piece(1));
    EXPECT_FALSE(f.if_can_read_piece(0));
    EXPECT_EQ(f.set_bitfield_g(2, true), -1);   // outside the range: logged
    EXPECT_TRUE(rec.has_line(20, "set_bitfield_g fail|piece_idx=2|offset_in_total=0|piece_size=64|len=100"));
}

TEST_F(file_layout_fragment, WriteAndReadRangesAndErrorCodes) {
    bitfield bits(2);
    file_fragment f(infohash(), 0, 100, 64, bits, L"f", dir());
    f.set_write_file(true);
    ASSERT_EQ(f.open_file(false), 0);
    const std::string payload = random_bytes(100, 1);
    bool flush = false;
    EXPECT_EQ(f.write(payload.data(), 100, 0, flush), 0);   // offset = length, 0 bytes
    EXPECT_EQ(f.write(payload.data(), 91, 10, flush), -1);  // one byte past the end
    EXPECT_EQ(f.write(payload.data(), 0, -1, flush), -1);
    EXPECT_EQ(f.write(nullptr, 0, 1, flush), -1);
    EXPECT_EQ(f.write(payload.data(), 0, 100, flush), 0);
    EXPECT_NE(f.get_file_handle(), closed);

    char out[100];
    EXPECT_EQ(f.read(out, 0, 100), 0);
    EXPECT_EQ(std::string(out, 100), payload);
    EXPECT_EQ(f.read(out, 50, 51), -1);   // past the end: refused, handle kept
    EXPECT_NE(f.get_file_handle(), closed);
    EXPECT_EQ(f.read(out, 0, 0), -1);     // a 0-byte read fails and closes
    EXPECT_EQ(f.get_file_handle(), closed);
    EXPECT_EQ(f.write(payload.data(), 0, 10, flush), -1);   // closed
    EXPECT_EQ(f.read(out, 0, 10), -1);

    // A write failing with another error than no-space closes the handle.
    ASSERT_EQ(f.open_file(true), 0);
    ::close(static_cast<int>(f.get_file_handle()));
    EXPECT_EQ(f.write(payload.data(), 0, 10, flush), -1);
    EXPECT_EQ(f.get_file_handle(), closed);
}

TEST_F(file_layout_fragment, NoSpaceKeepsTheHandleOpen) {
    // /dev/full answers every write with ENOSPC.
    bitfield bits(1);
    file_fragment f(infohash(), 0, 100, 64, bits, L"full", L"/dev//");
    f.clear_suffix();
    f.set_write_file(true);
    ASSERT_EQ(f.open_file(true), 0);
    const std::uint32_t handle = f.get_file_handle();
    ASSERT_NE(handle, closed);
    bool flush = false;
    char data[10] = {};
    EXPECT_EQ(f.write(data, 0, 10, flush), -2);
    EXPECT_EQ(f.get_file_handle(), handle);
    f.close_file();
}

TEST_F(file_layout_fragment, FlushWhenAskedOrNearTheEnd) {
    // 64 pieces of 64 KiB: far from the end no flush; with the flag, a flush.
    bitfield bits(64);
    file_fragment f(infohash(), 0, 64ull * 65536, 65536, bits, L"big", dir());
    f.set_write_file(true);
    ASSERT_EQ(f.open_file(false), 0);
    const std::string piece(65536, 'p');
    bool flush = false;
    EXPECT_EQ(f.write(piece.data(), 0, 65536, flush), 0);
    EXPECT_FALSE(flush);
    flush = true;
    EXPECT_EQ(f.write(piece.data(), 65536, 65536, flush), 0);
    EXPECT_TRUE(flush);
    // 47 of 64 present: 64 <= 16 + 47 + 1, within about 1 MiB of the end.
    for (int i = 0; i < 47; ++i) f.set_bitfield_g(i, true);
    flush = false;
    EXPECT_EQ(f.write(piece.data(), 2 * 65536, 65536, flush), 0);
    EXPECT_TRUE(flush);
    f.close_file();
}

TEST_F(file_layout_fragment, NewFilesAreNotExecutable) {
    const mode_t old = ::umask(022);
    bitfield bits(1);
    file_fragment f(infohash(), 0, 10, 64, bits, L"m", dir());
    f.set_write_file(true);
    ASSERT_EQ(f.open_file(false), 0);
    f.close_file();
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat(at("m.qv!").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(file_layout_fragment, CompletionRenameCases) {
    bitfield full(1);
    full.set_bit(0);
    bitfield none(1);

    // Plain: the temporary file takes the final name.
    support::writeFile(at("plain.qv!"), "downloaded");
    file_fragment plain(infohash(), 0, 10, 64, full, L"plain", dir());
    EXPECT_EQ(plain.get_suffix(), L"");
    EXPECT_EQ(slurp(at("plain")), "downloaded");
    EXPECT_FALSE(exists(at("plain.qv!")));

    // A foreign file at the final name moves to the first free <stem>.<n><ext>; the
    // download takes the final name; nothing is deleted.
    support::writeFile(at("movie.mkv"), "foreign");
    support::writeFile(at("movie.1.mkv"), "older foreign");
    support::writeFile(at("movie.mkv.qv!"), "downloaded");
    file_fragment movie(infohash(), 0, 10, 64, none, L"movie.mkv", dir());
    movie.update_bitfield(full);
    EXPECT_EQ(movie.get_suffix(), L"");
    EXPECT_EQ(slurp(at("movie.mkv")), "downloaded");
    EXPECT_EQ(slurp(at("movie.1.mkv")), "older foreign");
    EXPECT_EQ(slurp(at("movie.2.mkv")), "foreign");
    EXPECT_FALSE(exists(at("movie.mkv.qv!")));

    // Only the final file (a complete sub-file given its suffix back): kept as it is.
    file_fragment again(infohash(), 0, 10, 64, none, L"plain", dir());
    again.update_bitfield(full);
    EXPECT_EQ(again.get_suffix(), L"");
    EXPECT_EQ(slurp(at("plain")), "downloaded");

    // Neither file: the rename fails and the suffix stays for the next attempt.
    file_fragment missing(infohash(), 0, 10, 64, none, L"missing", dir());
    missing.update_bitfield(full);
    EXPECT_EQ(missing.get_suffix(), L".qv!");
    EXPECT_EQ(missing.remove_file_suffix(), -1);

    // Held (a piece kept in a backup file): no rename until released.
    support::writeFile(at("held.qv!"), "x");
    file_fragment held(infohash(), 0, 10, 64, full, L"held", dir(), true);
    EXPECT_EQ(held.get_suffix(), L".qv!");
    EXPECT_TRUE(exists(at("held.qv!")));
    held.set_completion_hold(false);
    EXPECT_EQ(held.remove_file_suffix(), 0);
    EXPECT_TRUE(exists(at("held")));
}

}  // namespace
