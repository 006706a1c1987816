// Tests of the write-beside-then-rename helper on real files: the two temporary-name
// kinds, the two ways of replacing, and that a write never put in place leaves the old
// file and no temporary file behind.
#include "libvelmora/utility/replacement_file.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

namespace u = libvelmora::utility;
namespace fs = std::filesystem;
using support::readFile;
using support::writeFile;

// Exercises a helper that writes new contents under a temporary name and puts them in the target's
// place on commit. Each case works in a temporary folder of its own, and the sorted folder listing
// is the main evidence: a leftover temporary file shows up as a second name. The calls go open,
// write, optionally close, then commit; an object destroyed without a commit must leave the target
// as it was.
std::vector<std::string> names(std::string const& folder) {
    std::vector<std::string> out;
    for (auto const& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Gives 0 when the path cannot be read, so a missing file compares unequal to any real inode
// number.
ino_t inode(std::string const& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(ReplacementFile, EveryTemporaryNameAndReplaceWayLeavesOnlyTheNewTarget) {
    using by = u::replacement_file::replace_by;
    struct Case {
        bool fixed_temp;
        by how;
        bool target_exists;
    };
    // Rename and exchange both run over an existing target. Exchange also runs with no target,
    // where there is nothing to swap with and the new file must still arrive.
    Case const cases[] = {
        {false, by::rename, true}, {false, by::exchange, true}, {false, by::exchange, false},
        {true, by::rename, true},  {true, by::exchange, true},  {true, by::exchange, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "fixed " << c.fixed_temp << " exchange " << (c.how == by::exchange)
                                          << " existing " << c.target_exists);
        support::TempDir dir;
        std::string const target = dir.file("record.dat");
        // Both the old contents and the leftover are longer than "new", so a file reused without
        // being cut to zero length would show their tail in the comparison below.
        if (c.target_exists) writeFile(target, "old contents, longer than the new");
        // A fixed temporary name takes over what a killed writer left there.
        if (c.fixed_temp) writeFile(target + ".tmp", "left by a killed writer, a long leftover");
        u::replacement_file file = c.fixed_temp ? u::replacement_file(target, target + ".tmp")
                                                : u::replacement_file(target);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("new", 3));
        ASSERT_TRUE(file.commit(false, c.how));
        EXPECT_EQ(readFile(target), "new");
        EXPECT_EQ(names(dir.path()), std::vector<std::string>{"record.dat"});
    }
}

TEST(ReplacementFile, AnExchangeReplacesTheTargetInOneStepAndDropsTheOldInode) {
    support::TempDir dir;
    std::string const target = dir.file("record.dat");
    writeFile(target, "old");
    ino_t const old_inode = inode(target);
    u::replacement_file file(target, target + ".tmp");
    ASSERT_TRUE(file.open());
    // The number has to be taken while the file still has its temporary name, because commit takes
    // that name away.
    ino_t const new_inode = inode(target + ".tmp");
    ASSERT_TRUE(file.write("new", 3));
    // Closing first is allowed: commit still works on the closed file.
    ASSERT_TRUE(file.close(false));
    EXPECT_EQ(readFile(target), "old");  // closed, not yet in place
    ASSERT_TRUE(file.commit(false, u::replacement_file::replace_by::exchange));
    // An equal inode shows that the written file itself became the target; copying its bytes into
    // the old file would have kept old_inode.
    EXPECT_EQ(inode(target), new_inode);
    EXPECT_NE(inode(target), old_inode);
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"record.dat"});
}

TEST(ReplacementFile, AWriteNotPutInPlaceLeavesTheOldFileAndNoTemporaryFile) {
    for (bool fixed : {false, true}) {
        SCOPED_TRACE(fixed);
        support::TempDir dir;
        std::string const target = dir.file("settings.ini");
        writeFile(target, "old");
        {
            u::replacement_file file = fixed ? u::replacement_file(target, target + ".tmp") : u::replacement_file(target);
            ASSERT_TRUE(file.open());
            ASSERT_TRUE(file.write("half", 4));
            // The block ends here without a commit, so the destructor has to remove the temporary
            // file before the folder is listed.
            ASSERT_TRUE(file.close());
        }
        EXPECT_EQ(readFile(target), "old");
        EXPECT_EQ(names(dir.path()), std::vector<std::string>{"settings.ini"});
    }
    // A fixed name that cannot be opened (a folder stands there) is left alone.
    support::TempDir dir;
    std::string const target = dir.file("x.torrent");
    fs::create_directory(target + ".tmp");
    {
        u::replacement_file file(target, target + ".tmp");
        EXPECT_FALSE(file.open());
        // After a failed open, commit must refuse too, and neither it nor the destructor may
        // remove the folder or create the target.
        EXPECT_FALSE(file.commit());
    }
    EXPECT_TRUE(fs::is_directory(target + ".tmp"));
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
