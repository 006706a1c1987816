// Names from task records never reach outside the task folder: refused names act as
// never selected, and a sub-folder that resolves outside is neither written nor
// emptied.
#include "libvelmora/file_io/file.hpp"

#include "layout_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using libvelmora::file_io::file;
using libvelmora::file_io::file_fragment;
using libvelmora::file_io::subfile_info;
using namespace file_layout_test;

namespace {

// Runs file layouts in task/inner with names or links that lead elsewhere, then compares a listing
// of the surrounding folders taken before with one taken after. The listing holds names only, so
// the link tests also read the outside file back to prove its bytes are unchanged. SetUp has to
// create the parent before the inner folder, and that extra level keeps a climb of one step inside
// the temporary folder, where the listing sees it.
struct file_layout_confinement : ::testing::Test {
    support::TempDir tmp;
    std::string task() const { return tmp.path() + "/task/inner"; }
    std::string outside() const { return tmp.path() + "/outside"; }
    void SetUp() override {
        ASSERT_EQ(::mkdir((tmp.path() + "/task").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(task().c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(outside().c_str(), 0700), 0);
    }
    // Nothing but what the test put there lies outside the task folder.
    std::string listing() const {
        // find gives no fixed order, so the sort is what makes two listings comparable as strings.
        return support::runCommand("cd '" + tmp.path() + "' && find . -path ./task/inner -prune -o -print | sort");
    }
};

TEST_F(file_layout_confinement, RefusedNamesActAsNeverSelected) {
    const std::wstring names[] = {L"..//x",     L"a//..//..//x", L"/etc//x", L"a//.//x",  L"a////x",
                                  L"a/b//x",    L"..",           L".",       L"a//",      L"",
                                  std::wstring(L"a\0b", 3)};
    // The explicit length 3 keeps the embedded null; built from the pointer alone the name would
    // end up as a plain "a".
    const std::string before = listing();
    for (std::wstring const& name : names) {
        std::vector<subfile_info> infos{record(0, 0, 100, 64, name), record(1, 100, 100, 64, L"ok")};
        file layout(infohash(), infos, L"t", wide(task()), 64, 200);
        layout.set_start_stop_file_list({}, true);
        // Naming the refused entry outright must not select it either.
        layout.set_start_stop_file_list({name}, true);
        const std::string d(100, 'z');
        bool flush = false;
        EXPECT_EQ(layout.write(0, d.data(), 0, 100, flush), -3) << libvelmora::utility::wstring2string(name);
        EXPECT_EQ(layout.write(d.data(), 0, 100, flush), 1);   // nothing stored, nothing marked
        // A refused neighbour leaves the rest of the task usable: sub-file 1 covers task bytes
        // 100..199 and still takes its 100 bytes.
        EXPECT_EQ(layout.write(1, d.data(), 0, 100, flush), 0);
        char out[10];
        EXPECT_EQ(layout.read(out, 0, 0, 10), -1);
        layout.create_zero_size_file();
        std::vector<std::uint32_t> present;
        layout.get_exist_files(present);
        EXPECT_EQ(present, std::vector<std::uint32_t>{1});
        layout.delete_all_file();
    }
    EXPECT_EQ(listing(), before);
}

TEST_F(file_layout_confinement, SubFolderLinkedOutsideIsNotFollowed) {
    ASSERT_EQ(::symlink(outside().c_str(), (task() + "/link").c_str()), 0);
    support::writeFile(outside() + "/victim", "keep me");
    const std::string before = listing();
    // These names are plain, so only resolving the folder shows that they leave the task: hence -1
    // here, not the -3 of a refused name. The second would need a new folder outside, the third
    // names a file already there.
    std::vector<subfile_info> infos{record(0, 0, 100, 64, L"link//x"), record(1, 100, 100, 64, L"link//deeper//y"),
                                    record(2, 200, 100, 64, L"link//victim", true)};
    file layout(infohash(), infos, L"t", wide(task()), 64, 300);
    layout.set_start_stop_file_list({}, true);
    const std::string d(100, 'z');
    bool flush = false;
    EXPECT_EQ(layout.open(0, false), -1);
    EXPECT_EQ(layout.write(0, d.data(), 0, 100, flush), -1);
    EXPECT_EQ(layout.write(1, d.data(), 0, 100, flush), -1);
    layout.delete_all_file();
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(slurp(outside() + "/victim"), "keep me");
}

TEST_F(file_layout_confinement, FinalFileThatIsALinkIsNotOpened) {
    support::writeFile(outside() + "/target", "outside");
    // The link sits at the suffixed name because an incomplete sub-file is opened under it. Its
    // target exists, so an open that followed the link would succeed.
    ASSERT_EQ(::symlink((outside() + "/target").c_str(), (task() + "/f.qv!").c_str()), 0);
    std::vector<subfile_info> infos{record(0, 0, 100, 64, L"f")};
    file layout(infohash(), infos, L"t", wide(task()), 64, 100);
    layout.set_start_stop_file_list({}, true);
    EXPECT_EQ(layout.open(0, false), -1);   // O_NOFOLLOW
    EXPECT_EQ(slurp(outside() + "/target"), "outside");
}

}  // namespace
