// Piece backup files: names, parsing, writing and reading, the layout's fallback to
// backups with reads served from them and merges back into the sub-files, and the
// finding of each task's backups in a folder shared with other tasks and files.
#include "libvelmora/file_io/backup.hpp"

#include "layout_fixture.hpp"
#include "libvelmora/file_io/file.hpp"
#include "support/FolderReads.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using libvelmora::file_io::backup;
using libvelmora::file_io::file;
using libvelmora::file_io::subfile_info;
using namespace file_layout_test;

namespace {

const std::string kHashText(40, '1');   // id2string of 20 bytes 0x11

struct file_layout_backup : ::testing::Test {
    support::TempDir tmp;
    std::wstring dir() const { return wide(tmp.path() + "//"); }
    std::string at(std::string const& rel) const { return tmp.path() + "/" + rel; }
    std::string name_of(int piece, int len) const {
        return "sppart_" + kHashText + "_0_" + std::to_string(piece) + "_" + std::to_string(len) + ".dat";
    }
};

TEST_F(file_layout_backup, NameOfAPieceBackup) {
    EXPECT_EQ(backup::file_name(dir(), infohash(), 0, 7, 16384), dir() + wide(name_of(7, 16384)));
}

TEST_F(file_layout_backup, ParsingNames) {
    struct row {
        std::wstring name;
        int count;   // characters examined; -1 for the whole name
        std::wstring hash;
        int result, file_idx, piece;
        std::uint32_t length;
    };
    const std::wstring h = wide(kHashText), other = wide(std::string(40, '2'));
    const std::wstring good = wide(name_of(7, 16384));
    const row rows[] = {
        {good, -1, h, 0, 0, 7, 16384},
        {good, -1, other, -1, 0, 0, 0},
        {L"sppart_" + h + L"_0_7", -1, h, -1, 0, 0, 0},            // cut before the third "_"
        {L"sppart_" + h + L"_0_7_123", -1, h, 0, 0, 7, 123},       // no ".dat": still parses
        {good, static_cast<int>(7 + 40 + 7), h, 0, 0, 7, 16},      // counted name ends in "16"
        {L"sppart", -1, h, -1, 0, 0, 0},
        {L"xppart_" + h + L"_0_7_1.dat", -1, h, -1, 0, 0, 0},
        {L"sppart_" + h.substr(0, 10), -1, h, -1, 0, 0, 0},
        {L"sppart_" + h + L"_0_99999999999_1.dat", -1, h, 0, 0, -1, 1},   // too large: -1
    };
    for (row const& r : rows) {
        int file_idx = 0, piece = 0;
        std::uint32_t length = 0;
        const int count = r.count < 0 ? static_cast<int>(r.name.size()) : r.count;
        EXPECT_EQ(backup::get_backup_piece_info(r.name.c_str(), count, r.hash, file_idx, piece, length), r.result)
            << libvelmora::utility::wstring2string(r.name);
        if (r.result == 0) {
            EXPECT_EQ(file_idx, r.file_idx);
            EXPECT_EQ(piece, r.piece);
            EXPECT_EQ(length, r.length);
        }
    }
}

TEST_F(file_layout_backup, WriteAndReadRanges) {
    const std::string piece = random_bytes(1000, 1);
    EXPECT_EQ(backup::write_data(dir(), piece.data(), infohash(), 0, 3, 1000, 500, 501), -1);   // O + C > L
    EXPECT_FALSE(exists(at(name_of(3, 1000))));
    EXPECT_EQ(backup::write_data(dir(), piece.data(), infohash(), 0, 3, 1000, 0, 0), -1);
    EXPECT_EQ(backup::write_data(dir(), nullptr, infohash(), 0, 3, 1000, 0, 10), -1);

    ASSERT_EQ(backup::write_data(dir(), piece.data(), infohash(), 0, 3, 1000, 0, 1000), 0);
    EXPECT_EQ(slurp(at(name_of(3, 1000))), piece);
    struct stat st;
    ASSERT_EQ(::stat(at(name_of(3, 1000)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);   // never executable
    // A range inside keeps the rest of the existing backup.
    ASSERT_EQ(backup::write_data(dir(), "XYZ", infohash(), 0, 3, 1000, 10, 3), 0);
    std::string expected = piece;
    expected.replace(10, 3, "XYZ");
    EXPECT_EQ(slurp(at(name_of(3, 1000))), expected);

    char out[1000];
    EXPECT_EQ(backup::read_data(dir(), out, infohash(), 0, 3, 1000, 5, 10), 0);
    EXPECT_EQ(std::string(out, 10), expected.substr(5, 10));
    EXPECT_EQ(backup::read_data(dir(), out, infohash(), 0, 4, 1000, 0, 10), -1);   // no such file
    EXPECT_EQ(backup::read_data(dir(), out, infohash(), 0, 3, 1000, 995, 10), -1);

    // A failed write leaves the older backup of the piece whole.
    ASSERT_EQ(::mkdir(at(name_of(3, 1000) + ".part").c_str(), 0700), 0);   // the temp name is taken
    EXPECT_EQ(backup::write_data(dir(), piece.data(), infohash(), 0, 3, 1000, 0, 1000), -1);
    EXPECT_EQ(slurp(at(name_of(3, 1000))), expected);
}

TEST_F(file_layout_backup, BlockOfTwoAndAHalfPiecesGivesThreeFiles) {
    const int P = 4096;
    file layout(infohash(), {}, L"t", wide(tmp.path()), P, 100 * P);
    const std::string block = random_bytes(P * 5 / 2, 2);
    EXPECT_EQ(layout.backup_data(block.data(), infohash(), 0, static_cast<int>(block.size()), 4, 6), 0);
    EXPECT_EQ(slurp(at(name_of(4, P))), block.substr(0, P));
    EXPECT_EQ(slurp(at(name_of(5, P))), block.substr(P, P));
    EXPECT_EQ(slurp(at(name_of(6, P / 2))), block.substr(2 * P));
    EXPECT_EQ(layout.get_backup_pieces(), (std::vector<std::uint32_t>{4, 5, 6}));
}

// A sub-file whose folder cannot be made (a file stands in its way) fails its writes:
// the pieces go to backups, count as stored, are read back from the backups, and the
// sub-file keeps its temporary name until a merge has put the bytes into it.
TEST_F(file_layout_backup, BackedUpPiecesAreServedHeldAndMerged) {
    const std::uint32_t P = 1024;
    const std::string content = random_bytes(3 * P + 100, 3);
    std::vector<subfile_info> infos{record(0, 0, content.size(), P, L"sub//movie.bin")};
    support::writeFile(at("sub"), "in the way");
    auto layout = std::make_unique<file>(infohash(), infos, L"t", wide(tmp.path()), P, content.size());
    layout->set_start_stop_file_list({}, true);

    for (std::uint32_t p = 0; p < 4; ++p) {
        bool flush = false;
        const int len = layout->get_piece_size(p);
        EXPECT_EQ(layout->write(content.data() + p * P, p * P, len, flush), 0) << p;
    }
    EXPECT_EQ(layout->get_backup_pieces().size(), 4u);
    std::uint32_t word = 0;
    EXPECT_EQ(layout->get_file_status(word) & 0x2, 0u);   // stored in backups: not full
    EXPECT_TRUE(layout->get_subbitfield_fileidx(0).get_bit(3));
    char out[200];
    EXPECT_EQ(layout->read(out, 2, 100, 200), 0);
    EXPECT_EQ(std::string(out, 200), content.substr(2 * P + 100, 200));
    EXPECT_EQ(layout->read_backup_data(out, infohash(), 3, 0, 100), 0);
    EXPECT_EQ(std::string(out, 100), content.substr(3 * P, 100));
    EXPECT_EQ(layout->read_backup_data(out, infohash(), 9, 0, 100), -1);
    EXPECT_EQ(layout->read(out, 1, 1000, 100), -1);   // spans two backed-up pieces

    // A merge while the sub-file still cannot be written keeps every backup.
    EXPECT_EQ(layout->restore_backup_file(infohash()), 4);
    EXPECT_TRUE(exists(at(name_of(0, P))));

    // A layout built later finds the backups by listing the folder, and holds the
    // sub-file back from its final name although its record says complete.
    layout.reset();
    ASSERT_EQ(::unlink(at("sub").c_str()), 0);
    std::vector<subfile_info> complete{record(0, 0, content.size(), P, L"sub//movie.bin", true)};
    file reopened(infohash(), complete, L"t", wide(tmp.path()), P, content.size());
    reopened.set_start_stop_file_list({}, true);
    EXPECT_EQ(reopened.get_backup_pieces().size(), 4u);
    EXPECT_FALSE(exists(at("sub/movie.bin")));
    EXPECT_EQ(reopened.read(out, 0, 0, 200), 0);
    EXPECT_EQ(std::string(out, 200), content.substr(0, 200));

    // Space is back: the merge writes every backup into the sub-file, deletes them,
    // and the sub-file takes its final name with the source's bytes.
    EXPECT_EQ(reopened.restore_backup_file(infohash()), 0);
    EXPECT_TRUE(reopened.get_backup_pieces().empty());
    EXPECT_FALSE(exists(at(name_of(0, P))));
    EXPECT_FALSE(exists(at(name_of(3, 100))));
    EXPECT_FALSE(exists(at("sub/movie.bin.qv!")));
    EXPECT_EQ(sha1_hex(slurp(at("sub/movie.bin"))), sha1_hex(content));
    EXPECT_EQ(reopened.read(out, 3, 0, 100), 0);   // now from the sub-file
    EXPECT_EQ(std::string(out, 100), content.substr(3 * P, 100));
}

TEST_F(file_layout_backup, NamedMergeRefusesForeignNames) {
    file layout(infohash(), {}, L"t", wide(tmp.path()), 1024, 4096);
    EXPECT_EQ(layout.restore_backup_file(infohash(), wide(kHashText), L"notes.txt"), -1);
    EXPECT_EQ(layout.restore_backup_file(infohash(), wide(kHashText), wide("sppart_" + std::string(40, '2') + "_0_1_5.dat")), -1);
    // A recognised name whose file is missing: 0, nothing happens.
    EXPECT_EQ(layout.restore_backup_file(infohash(), wide(kHashText), wide(name_of(1, 1024))), 0);
}

// Layouts built while a shared listing is alive (as at a start) take their backups from
// one reading of their folder, however many other files it holds; each finds exactly
// its own backups: another task's, a leftover ".part", another file index and a name
// whose hash text runs on are none of its. A backup written or deleted meanwhile is
// seen by the next layout; without a shared listing each layout reads the folder.
TEST_F(file_layout_backup, OneReadingOfTheFolderFindsEachTasksOwnBackups) {
    const std::uint32_t P = 1024;
    const std::uint64_t size = 8 * P;
    auto name = [](char task, int file_idx, int piece, int len, std::string const& tail = ".dat") {
        return "sppart_" + libvelmora::utility::id2string(infohash(task)) + "_" + std::to_string(file_idx) + "_" +
               std::to_string(piece) + "_" + std::to_string(len) + tail;
    };
    struct row {
        char task;
        std::vector<std::string> files;   // written into the folder before the layouts
        std::vector<std::uint32_t> found;
    };
    const row rows[] = {
        {'\x11', {name('\x11', 0, 1, P), name('\x11', 0, 7, 100)}, {1, 7}},
        {'\x22', {name('\x22', 0, 2, P), name('\x22', 1, 3, P), name('\x22', 0, 4, P, ".dat.part")}, {2}},
        {'\x33', {"sppart_" + libvelmora::utility::id2string(infohash('\x33')) + "0_0_5_1024.dat"}, {}},
        {'\x44', {}, {}},
        {'\x55', {name('\x55', 0, 0, P), name('\x55', 0, 6, P)}, {0, 6}},
    };
    for (row const& r : rows)
        for (std::string const& f : r.files) support::writeFile(at(f), std::string(P, 'b'));
    support::writeFile(at(name('\x77', 0, 1, P)), std::string(P, 'b'));   // a task not built here
    for (int i = 0; i < 300; ++i) support::writeFile(at("other-" + std::to_string(i) + ".mkv"), "x");
    const std::vector<subfile_info> infos{record(0, 0, size, P, L"movie.bin")};
    auto build = [&](char task) { return std::make_unique<file>(infohash(task), infos, L"t", wide(tmp.path()), P, size); };

    support::FolderReads reads(tmp.path());
    {
        backup::shared_listing const listing;
        std::vector<std::unique_ptr<file>> layouts;
        for (row const& r : rows) {
            layouts.push_back(build(r.task));
            EXPECT_EQ(layouts.back()->get_backup_pieces(), r.found) << int(r.task);
        }
        EXPECT_EQ(reads.count(), 1);

        const std::wstring dir = layouts[0]->get_directory();
        const std::string bytes(P, 'c');
        ASSERT_EQ(backup::write_data(dir, bytes.data(), infohash('\x66'), 0, 3, P, 0, P), 0);
        EXPECT_EQ(build('\x66')->get_backup_pieces(), std::vector<std::uint32_t>{3});
        layouts[4]->delete_all_file();
        EXPECT_TRUE(build('\x55')->get_backup_pieces().empty());
        EXPECT_EQ(build('\x11')->get_backup_pieces(), (std::vector<std::uint32_t>{1, 7}));
    }
    const int before = reads.count();
    EXPECT_EQ(build('\x11')->get_backup_pieces(), (std::vector<std::uint32_t>{1, 7}));
    EXPECT_EQ(build('\x22')->get_backup_pieces(), std::vector<std::uint32_t>{2});
    EXPECT_EQ(reads.count(), before + 2);
}

}  // namespace
