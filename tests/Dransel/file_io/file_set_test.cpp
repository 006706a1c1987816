// Sub-file set maintenance: following a new sub-file list, selection by name, empty
// files, closing, deleting (the save folder stays) and header hashes.
#include "libvelmora/file_io/file.hpp"

#include "libvelmora/file_io/backup.hpp"

#include "layout_fixture.hpp"
#include "libvelmora/file_io/header_sha_mgmt.hpp"
#include "libvelmora/utility/engine_folder_guard.hpp"
#include "support/LineRecorder.hpp"
#include "file_io_peer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using libvelmora::file_io::file_io_peer;

using libvelmora::file_io::file;
using libvelmora::file_io::subfile_info;
using namespace file_layout_test;

namespace {

struct file_layout_set : ::testing::Test {
    support::TempDir tmp;
    std::string at(std::string const& rel) const { return tmp.path() + "/" + rel; }
    static constexpr std::uint32_t P = 100;

    std::vector<subfile_info> list() const {
        return {record(0, 0, 250, P, L"s0"), record(1, 250, 150, P, L"d//s1", true), record(2, 400, 200, P, L"s2")};
    }
    std::unique_ptr<file> make(std::vector<subfile_info> const& infos) {
        auto layout = std::make_unique<file>(infohash(), infos, L"t", wide(tmp.path()), P, 600);
        layout->set_start_stop_file_list({}, true);
        return layout;
    }
    void touch_all(file& layout) {
        bool flush = false;
        const std::string d(10, 'x');
        EXPECT_EQ(layout.write(0, d.data(), 0, 10, flush), 0);
        EXPECT_EQ(layout.write(2, d.data(), 0, 10, flush), 0);
    }
};

TEST_F(file_layout_set, SameListChangesNothingAndCompleteFilesLoseTheSuffix) {
    ASSERT_EQ(::mkdir(at("d").c_str(), 0700), 0);
    support::writeFile(at("d/s1.qv!"), std::string(150, 'c'));   // written before
    auto infos = list();
    auto layout = make(infos);
    EXPECT_TRUE(exists(at("d/s1")));   // its record is complete: final name at once
    touch_all(*layout);
    EXPECT_EQ(layout->update_download_info(infos), 0);
    EXPECT_EQ(file_io_peer::file_indices(*layout), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_TRUE(exists(at("s0.qv!")));
    EXPECT_TRUE(exists(at("d/s1")));
    EXPECT_FALSE(exists(at("d/s1.qv!")));
    std::vector<std::uint32_t> present;
    EXPECT_EQ(layout->get_exist_files(present), 0);
    EXPECT_EQ(present, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST_F(file_layout_set, DroppedIndexLosesItsFileNewIndexIsAdded) {
    auto layout = make(list());
    touch_all(*layout);
    std::vector<subfile_info> next{record(0, 0, 250, P, L"s0"), record(1, 250, 150, P, L"d//s1", true),
                                   record(5, 600, 50, P, L"s5")};
    EXPECT_EQ(layout->update_download_info(next), 0);
    EXPECT_EQ(file_io_peer::file_indices(*layout), (std::vector<std::uint32_t>{0, 1, 5}));
    EXPECT_FALSE(exists(at("s2.qv!")));
    EXPECT_GE(file_io_peer::max_file_idx(*layout), 5u);
    EXPECT_TRUE(exists(at("s0.qv!")));
}

TEST_F(file_layout_set, SelectionByFullNameAndByEmptyList) {
    auto layout = make(list());
    const std::string d(10, 'x');
    bool flush = false;
    layout->set_start_stop_file_list({}, false);
    EXPECT_EQ(layout->write(0, d.data(), 0, 10, flush), -3);
    EXPECT_EQ(layout->write(2, d.data(), 0, 10, flush), -3);
    layout->set_start_stop_file_list({L"s2", L"nothing"}, true);
    EXPECT_EQ(layout->write(0, d.data(), 0, 10, flush), -3);
    EXPECT_EQ(layout->write(2, d.data(), 0, 10, flush), 0);
    // Sub-file 1 ("d//s1", complete) is not selected: clearing its piece 3 is refused.
    layout->set_start_stop_file_list({L"s1"}, true);   // the bare name is not the full name
    EXPECT_EQ(layout->set_bitfield_g(3, false), 0);
    EXPECT_TRUE(layout->get_subbitfield_fileidx(1).get_bit(1));
    layout->set_start_stop_file_list({L"d//s1"}, true);
    EXPECT_EQ(layout->set_bitfield_g(3, false), 0);
    EXPECT_FALSE(layout->get_subbitfield_fileidx(1).get_bit(1));
    EXPECT_EQ(layout->get_subbitfield_fileidx(9).size(), 0);
}

TEST_F(file_layout_set, ZeroSizeFilesAreCreatedOnce) {
    std::vector<subfile_info> infos{record(0, 0, 0, P, L"empty"), record(1, 0, 100, P, L"full"),
                                    record(2, 100, 0, P, L"kept")};
    support::writeFile(at("kept"), "old");
    auto layout = make(infos);
    layout->create_zero_size_file();
    EXPECT_TRUE(exists(at("empty")));
    EXPECT_FALSE(exists(at("full.qv!")));
    EXPECT_FALSE(exists(at("full")));
    EXPECT_EQ(slurp(at("kept")), "old");
}

TEST_F(file_layout_set, CloseAllClearsBothFlags) {
    support::writeFile(at("blocker"), "x");
    file layout(infohash(), list(), L"t", wide(at("blocker/inner")), P, 600);
    bool flush = false;
    EXPECT_EQ(layout.write("abc", 0, 3, flush), -1);
    std::uint32_t word = 0;
    EXPECT_NE(layout.get_file_status(word) & 0x4, 0u);
    EXPECT_EQ(layout.close_all_file(), 0);
    word = 0x7;
    EXPECT_EQ(layout.get_file_status(word), 0x1u);
}

// A torrent's pieces are written no more once the engine's folder path names another
// folder (the folder moved or replaced while the engine runs): another engine may
// resume the task from there. The task's file status says a file error.
TEST_F(file_layout_set, NoPieceIsWrittenOnceTheEngineFolderIsNoLongerTheHeldOne) {
    namespace guard = libvelmora::utility::engine_folder_guard;
    ASSERT_EQ(::mkdir(at("kxkernel").c_str(), 0700), 0);
    struct stat st {};
    ASSERT_EQ(::stat(at("kxkernel").c_str(), &st), 0);
    guard::hold(at("kxkernel"), st.st_dev, st.st_ino);
    auto layout = make(list());
    bool flush = false;
    EXPECT_EQ(layout->write("abc", 0, 3, flush), 0);
    ASSERT_EQ(::rename(at("kxkernel").c_str(), at("kxkernel.old").c_str()), 0);
    // The write path asks the file system at most twice a second: the refusal comes
    // within that, so a generous deadline only bounds a loaded machine's wait.
    int result = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         result == 0 && std::chrono::steady_clock::now() < until;) {
        result = layout->write("abc", 0, 3, flush);
        if (result == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(result, -1);
    std::uint32_t word = 0;
    EXPECT_NE(layout->get_file_status(word) & 0x4, 0u);
    guard::drop();
}

TEST_F(file_layout_set, DeleteAllKeepsTheSaveFolderAndOtherTasksBackups) {
    const std::string other = "sppart_" + std::string(40, '2') + "_0_1_10.dat";
    const std::string ours = "sppart_" + std::string(40, '1') + "_0_1_10.dat";
    {
        auto layout = make(list());
        touch_all(*layout);
        support::writeFile(at(ours), "ours");
        support::writeFile(at(other), "theirs");
        EXPECT_EQ(layout->delete_all_file(), 0);
        EXPECT_FALSE(exists(at("s0.qv!")));
        EXPECT_FALSE(exists(at("s2.qv!")));
        EXPECT_FALSE(exists(at(ours)));
        EXPECT_TRUE(exists(at(other)));
    }
    // An empty save folder stays too.
    ASSERT_EQ(::unlink(at(other).c_str()), 0);
    auto layout = make(list());
    touch_all(*layout);
    EXPECT_EQ(layout->delete_all_file(), 0);
    EXPECT_TRUE(exists(tmp.path()));
    EXPECT_FALSE(exists(at("d")));   // the emptied sub-folder below it goes
}

// Deleting with the files takes the folders the sub-files made once they are empty,
// whichever sub-file emptied them last (a folder's own sub-folder may go after it), and
// stops at a folder that still holds a file of someone else's; the save folder stays.
TEST_F(file_layout_set, DeleteAllRemovesTheFoldersItEmptiedBelowTheSaveFolder) {
    struct Case {
        const char* what;
        std::vector<std::wstring> names;  // the sub-files, 100 bytes each
        std::vector<std::string> others;  // files put there before the deletion
        std::vector<std::string> gone, kept;
    } cases[] = {
        {"a folder before its sub-folder", {L"a//s0", L"a//b//s1"}, {}, {"a"}, {}},
        {"the sub-folder first", {L"a//b//c//s0", L"a//s1"}, {}, {"a"}, {}},
        {"another's file", {L"a//b//s0", L"a//s1"}, {"a/mine.txt"}, {"a/b"}, {"a/mine.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir save;
        std::vector<subfile_info> infos;
        for (std::uint32_t i = 0; i < c.names.size(); ++i) infos.push_back(record(i, i * 100, 100, P, c.names[i]));
        {
            file layout(infohash(), infos, L"t", wide(save.path()), P, 100 * std::uint32_t(infos.size()));
            layout.set_start_stop_file_list({}, true);
            bool flush = false;
            const std::string d(10, 'x');
            for (std::uint32_t i = 0; i < infos.size(); ++i) ASSERT_EQ(layout.write(i, d.data(), 0, 10, flush), 0);
            for (const auto& other : c.others) support::writeFile(save.path() + "/" + other, "x");
            EXPECT_EQ(layout.delete_all_file(), 0);
        }
        for (const auto& g : c.gone) EXPECT_FALSE(exists(save.path() + "/" + g)) << g;
        for (const auto& k : c.kept) EXPECT_TRUE(exists(save.path() + "/" + k)) << k;
        EXPECT_TRUE(exists(save.path()));
    }
}

TEST_F(file_layout_set, DeleteOneFileKeepsTheSubFile) {
    auto layout = make(list());
    touch_all(*layout);
    libvelmora::logger::testing::line_recorder rec;
    EXPECT_EQ(layout->delete_file(7), -1);
    EXPECT_TRUE(rec.has_line(20, "delete file no file_infos"));
    EXPECT_EQ(layout->delete_file(2), 0);
    EXPECT_FALSE(exists(at("s2.qv!")));
    EXPECT_EQ(file_io_peer::file_indices(*layout).size(), 3u);
    bool flush = false;
    EXPECT_EQ(layout->write(2, "abc", 0, 3, flush), 0);   // reopened and created again
    EXPECT_TRUE(exists(at("s2.qv!")));
}

TEST_F(file_layout_set, HeaderHashesGoToTheirSubFile) {
    auto layout = make(list());
    libvelmora::file_io::header_sha_mgmt::instance().reset_file_info();
    EXPECT_EQ(layout->get_file_header_hash(2), "");
    std::string ih;
    std::int32_t idx = -1;
    std::uint64_t off = 0;
    ASSERT_TRUE(libvelmora::file_io::header_sha_mgmt::instance().get_file_info(ih, idx, off));
    EXPECT_EQ(idx, 2);
    EXPECT_EQ(off, 400u);
    layout->set_file_header_hash(2, "0123abcd");
    layout->set_file_header_hash(8, "ignored");
    EXPECT_EQ(layout->get_file_header_hash(2), "0123abcd");
    EXPECT_EQ(layout->get_file_header_hash(8), "");
    EXPECT_EQ(layout->get_file_header_hash(-1), "");
    libvelmora::file_io::header_sha_mgmt::instance().reset_file_info();
}

// A start builds its tasks' layouts while one reading of each folder is shared
// (backup::shared_listing), and the layouts look their files up in it. Each finds what a
// look at the path finds: files there and missing, in a folder that is there and one
// that is not, a folder where its file should be, a file removed once the folder was
// read, and the files layouts make, rename and delete while the reading is shared. The
// same starts without a shared reading give the same answers.
TEST_F(file_layout_set, LookUpsInTheSharedFolderReadingAnswerAsThePathsDo) {
    enum have_bits { none, some, all };
    struct row {
        char task;
        std::wstring name;
        have_bits have;
        std::string on_disk;   // made before the start ("" none; a trailing '/' a folder)
        bool present;
    };
    const row rows[] = {
        {'\x31', L"started.mkv", some, "started.mkv.qv!", true},
        {'\x32', L"never.mkv", none, "", false},
        {'\x33', L"done.mkv", all, "done.mkv", true},
        {'\x34', L"half.mkv", all, "half.mkv.qv!", true},   // complete: takes its final name when built
        {'\x35', L"sub//in.mkv", some, "sub/in.mkv.qv!", true},
        {'\x36', L"sub//never.mkv", none, "", false},
        {'\x37', L"nosub//in.mkv", some, "", false},
        {'\x38', L"folder.mkv", some, "folder.mkv.qv!/", false},
        {'\x39', L"gone.mkv", some, "gone.mkv.qv!", false},   // removed after the first build
    };
    const std::uint64_t size = 250;
    auto start = [&](std::string const& dir, bool shared) {
        SCOPED_TRACE(shared ? "with a shared reading" : "without");
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0700), 0);
        for (row const& r : rows) {
            if (r.on_disk.empty()) continue;
            if (r.on_disk.back() == '/') ASSERT_EQ(::mkdir((dir + "/" + r.on_disk).c_str(), 0700), 0);
            else support::writeFile(dir + "/" + r.on_disk, std::string(size, 'c'));
        }
        for (int i = 0; i < 50; ++i) support::writeFile(dir + "/other-" + std::to_string(i) + ".jpg", "x");
        std::optional<libvelmora::file_io::backup::shared_listing> listing;
        if (shared) listing.emplace();
        std::map<char, std::unique_ptr<file>> layouts;
        auto present = [&](char task) {
            std::vector<std::uint32_t> found;
            layouts.at(task)->get_exist_files(found);
            return !found.empty();
        };
        for (row const& r : rows) {
            if (r.task == '\x39') ::unlink((dir + "/gone.mkv.qv!").c_str());
            subfile_info info = record(0, 0, size, P, r.name, r.have == all);
            if (r.have == some) info.bitfield.set_bit(0);
            layouts[r.task] = std::make_unique<file>(infohash(r.task), std::vector{info}, L"t", wide(dir), P, size);
        }
        for (row const& r : rows) EXPECT_EQ(present(r.task), r.present) << libvelmora::utility::wstring2string(r.name);
        EXPECT_TRUE(exists(dir + "/half.mkv"));

        // The never started task writes its first piece: its partial file is found.
        file& never = *layouts.at('\x32');
        never.set_start_stop_file_list({}, true);
        bool flush = false;
        const std::string piece(P, 'n');
        ASSERT_EQ(never.write(0, piece.data(), 0, static_cast<int>(P), flush), 0);
        EXPECT_TRUE(present('\x32'));
        // The started one completes: found under its final name.
        std::vector<subfile_info> complete{record(0, 0, size, P, L"started.mkv", true)};
        ASSERT_EQ(layouts.at('\x31')->update_download_info(complete), 0);
        EXPECT_TRUE(exists(dir + "/started.mkv"));
        EXPECT_TRUE(present('\x31'));
        // The done one's file is deleted: missing.
        ASSERT_EQ(layouts.at('\x33')->delete_file(0), 0);
        EXPECT_FALSE(present('\x33'));
        // A folder made for a sub-file, and its file, are found.
        file& in_new_folder = *layouts.at('\x37');
        in_new_folder.set_start_stop_file_list({}, true);
        ASSERT_EQ(in_new_folder.write(0, piece.data(), 0, static_cast<int>(P), flush), 0);
        EXPECT_TRUE(present('\x37'));
    };
    start(at("without"), false);
    start(at("with"), true);
}

}  // namespace
