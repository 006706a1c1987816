// Task layouts that name the same file in one folder: each claims a name of its own
// when it first creates its file (content.bin, then content.1.bin, ...), never a name
// another layout of the process holds or a finished file has; a name the record gives
// is kept. And a folder removed under a layout that had written there: the next write
// fails with the file error and makes nothing, until the layout is rearmed. At a start,
// a name held by a task's record is held in the folder its path resolves to.
#include "libvelmora/file_io/file.hpp"

#include "layout_fixture.hpp"
#include "libvelmora/file_io/backup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

using libvelmora::file_io::file;
using libvelmora::file_io::subfile_info;
using namespace file_layout_test;

namespace {

constexpr std::uint32_t P = 16384;

struct claim_case {
    const char* what;
    std::vector<std::string> on_disk;   // files present before the layouts write
    std::wstring disk_name;             // the second layout's record gives this name
    std::string first, second;          // the names the two layouts' files get
};

void PrintTo(claim_case const& c, std::ostream* os) { *os << c.what; }

class file_claim : public ::testing::TestWithParam<claim_case> {};

TEST_P(file_claim, EachLayoutWritesAFileOfItsOwn) {
    claim_case const c = GetParam();
    support::TempDir tmp;
    for (std::string const& name : c.on_disk) support::writeFile(tmp.path() + "/" + name, "earlier");
    std::string const a = random_bytes(P, 1), b = random_bytes(P, 2);
    subfile_info second = record(0, 0, P, P, L"content.bin");
    second.disk_name = c.disk_name;
    file one(infohash('\x01'), {record(0, 0, P, P, L"content.bin")}, L"a", wide(tmp.path()), P, P);
    file two(infohash('\x02'), {second}, L"b", wide(tmp.path()), P, P);
    one.set_start_stop_file_list({}, true);
    two.set_start_stop_file_list({}, true);
    // Both write at once: each from its own thread.
    bool f1 = false, f2 = false;
    int r1 = -9, r2 = -9;
    std::thread t([&] { r1 = one.write(a.data(), 0, P, f1); });
    r2 = two.write(b.data(), 0, P, f2);
    t.join();
    EXPECT_EQ(r1, 0);
    EXPECT_EQ(r2, 0);
    // Each completed its single piece: the final names hold their own bytes.
    std::string const first_path = tmp.path() + "/" + c.first, second_path = tmp.path() + "/" + c.second;
    std::string const got_first = slurp(first_path), got_second = slurp(second_path);
    EXPECT_TRUE((got_first == a && got_second == b) || (got_first == b && got_second == a)) << c.what;
    for (std::string const& name : c.on_disk) EXPECT_EQ(slurp(tmp.path() + "/" + name), "earlier") << name;
    // Whichever took the other name says so.
    auto const n1 = one.get_disk_names(), n2 = two.get_disk_names();
    EXPECT_EQ(n1.size() + n2.size(), c.first == "content.bin" ? 1u : 2u) << c.what;
    // Each reads back its own bytes.
    std::string back(P, '\0');
    ASSERT_EQ(one.read(back.data(), 0, 0, P), 0);
    EXPECT_EQ(back, a);
    ASSERT_EQ(two.read(back.data(), 0, 0, P), 0);
    EXPECT_EQ(back, b);
}

INSTANTIATE_TEST_SUITE_P(
    same_name, file_claim,
    ::testing::Values(claim_case{"an empty folder", {}, L"", "content.bin", "content.1.bin"},
                      claim_case{"a finished file has the name", {"content.bin"}, L"", "content.1.bin",
                                 "content.2.bin"},
                      claim_case{"a numbered name taken by a finished file", {"content.1.bin"}, L"", "content.bin",
                                 "content.2.bin"}),
    [](::testing::TestParamInfo<claim_case> const& info) { return "case" + std::to_string(info.index); });

TEST(same_name, ARecordedDiskNameAndALeftPartFileAreKept) {
    support::TempDir tmp;
    std::string const a = random_bytes(P, 3);
    // An earlier run of this task claimed content.1.bin and left its part file; its
    // record names it. Another task holds content.bin now.
    support::writeFile(tmp.path() + "/content.1.bin.qv!", std::string(P, 'x'));
    file other(infohash('\x01'), {record(0, 0, P, P, L"content.bin")}, L"a", wide(tmp.path()), P, P);
    other.set_start_stop_file_list({}, true);
    bool flush = false;
    ASSERT_EQ(other.write(a.data(), 0, P, flush), 0);
    subfile_info again = record(0, 0, 2 * P, P, L"content.bin");
    again.disk_name = L"content.1.bin";
    file mine(infohash('\x02'), {again}, L"b", wide(tmp.path()), P, 2 * P);
    mine.set_start_stop_file_list({}, true);
    ASSERT_EQ(mine.write(a.data(), 0, P, flush), 0);
    EXPECT_EQ(slurp(tmp.path() + "/content.1.bin.qv!").substr(0, P), a);
    EXPECT_EQ(mine.get_disk_names(), (std::vector<std::pair<std::uint32_t, std::wstring>>{{0, L"content.1.bin"}}));
    // A disk name that is no plain name of the folder is not used.
    subfile_info bad = record(0, 0, P, P, L"x.bin");
    bad.disk_name = L"../x.bin";
    file refused(infohash('\x03'), {bad}, L"c", wide(tmp.path()), P, P);
    refused.set_start_stop_file_list({}, true);
    ASSERT_EQ(refused.write(a.data(), 0, P, flush), 0);
    EXPECT_EQ(slurp(tmp.path() + "/x.bin"), a);
    EXPECT_FALSE(exists(tmp.path() + "/../x.bin"));
}

TEST(folder_gone, AWriteAfterTheFolderWentFailsUntilRearmed) {
    support::TempDir tmp;
    std::string const task = tmp.path() + "/save";
    std::string const content = random_bytes(3 * P, 4);
    file layout(infohash(), {record(0, 0, 3 * P, P, L"content.bin")}, L"t", wide(task), P, 3 * P);
    layout.set_start_stop_file_list({}, true);
    bool flush = false;
    ASSERT_EQ(layout.write(content.data(), 0, P, flush), 0);   // the folder is made
    std::uint32_t word = 0;
    EXPECT_EQ(layout.get_file_status(word), 0u);

    std::filesystem::remove_all(task);
    EXPECT_EQ(layout.write(content.data() + P, P, P, flush), -1);
    word = 0;
    EXPECT_EQ(layout.get_file_status(word), 0x4u);
    EXPECT_FALSE(exists(task)) << "the removed folder was made again";
    EXPECT_TRUE(layout.get_backup_pieces().empty());

    // Only the file removed (its folder stays): the open handle writes into nothing.
    layout.rearm();
    word = 0;
    EXPECT_EQ(layout.get_file_status(word), 0u);
    ASSERT_EQ(layout.write(content.data() + P, P, P, flush), 0);   // made anew
    ASSERT_TRUE(exists(task + "/content.bin.qv!"));
    std::filesystem::remove(task + "/content.bin.qv!");
    EXPECT_EQ(layout.write(content.data() + 2 * P, 2 * P, P, flush), -1);
    word = 0;
    EXPECT_EQ(layout.get_file_status(word), 0x4u);
    EXPECT_FALSE(exists(task + "/content.bin.qv!"));
}

// At a start (while a shared listing is alive) each task folder is resolved once for
// all the tasks saved in it. A name that a task's record holds (a file with pieces) is
// still held in the folder its path leads to at that start, however it is reached: a
// layout writing there takes the next name, one writing in another folder keeps the
// name. Steps: a link to one folder; the same link repointed before the next start; a
// link whose folder is made during the start (looked at before and after).
TEST(start_claims, ANameARecordHoldsIsHeldInTheFolderItsPathLeadsTo) {
    support::TempDir tmp;
    std::string const one = tmp.path() + "/one", two = tmp.path() + "/two", later = tmp.path() + "/later";
    std::string const via = tmp.path() + "/via", dangling = tmp.path() + "/dangling";
    std::filesystem::create_directories(one);
    std::filesystem::create_directories(two);
    std::filesystem::create_directory_symlink(one, via);
    std::filesystem::create_directory_symlink(later, dangling);
    std::string const bytes = random_bytes(P, 5);
    // A task whose record holds piece 0 of content.bin (two pieces) saved at dir.
    auto holder = [&](std::string const& dir, char task) {
        subfile_info held = record(0, 0, 2 * P, P, L"content.bin");
        held.bitfield.set_bit(0);
        return std::make_unique<file>(infohash(task), std::vector<subfile_info>{held}, L"held", wide(dir), P, 2 * P);
    };
    // The name another task's single piece of content.bin is written under in dir.
    auto written = [&](std::string const& dir) {
        file writer(infohash('\x7f'), {record(0, 0, P, P, L"content.bin")}, L"w", wide(dir), P, P);
        writer.set_start_stop_file_list({}, true);
        bool flush = false;
        EXPECT_EQ(writer.write(bytes.data(), 0, P, flush), 0);
        auto const names = writer.get_disk_names();
        std::string const name = names.empty() ? "content.bin" : libvelmora::utility::wstring2string(names[0].second);
        EXPECT_EQ(slurp(dir + "/" + name), bytes) << dir << "/" << name;
        std::filesystem::remove(dir + "/" + name);
        return name;
    };
    {
        libvelmora::file_io::backup::shared_listing const start;
        auto const held = holder(via, '\x01');
        EXPECT_EQ(written(one), "content.1.bin") << "the folder reached through the link";
        EXPECT_EQ(written(two), "content.bin");
    }
    std::filesystem::remove(via);
    std::filesystem::create_directory_symlink(two, via);
    {
        libvelmora::file_io::backup::shared_listing const next_start;
        auto const held = holder(via, '\x02');
        EXPECT_EQ(written(two), "content.1.bin") << "the link leads to another folder at this start";
        EXPECT_EQ(written(one), "content.bin");

        auto const before = holder(dangling, '\x03');   // its folder is not there yet
        std::filesystem::create_directories(later);
        auto const after = holder(dangling, '\x04');
        EXPECT_EQ(written(later), "content.1.bin") << "the folder made during the start";
    }
}

}  // namespace
