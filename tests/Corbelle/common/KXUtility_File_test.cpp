// File utilities on real files in a temporary folder, checked against du(1), stat(1)
// and unzip(1).
#include "Corbelle/common/KXUtility_File.hpp"

#include "base/StandardFolders.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

using corbelle::KXUtility_File;
namespace fs = std::filesystem;

namespace {

// Makes a word the shell takes literally. Inside single quotes only the quote itself is special,
// so each one closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Without rc, a non-zero exit code is recorded as a test failure and the output is still returned.
// Passing rc turns that check off and hands the code to the caller.
std::string run(const std::string& command, int* rc = nullptr) {
    int code = 0;
    std::string out = support::runCommand(command, &code);
    if (rc) *rc = code;
    else EXPECT_EQ(code, 0) << command << "\n" << out;
    return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Sorted because a folder is listed in no fixed order. An unreadable folder gives a marker entry,
// so it can't pass for an empty one in a comparison.
std::vector<std::string> namesIn(const std::string& folder) {
    auto names = KXUtility_File::GetAllFiles(folder);
    return names ? sorted(*names) : std::vector<std::string>{"<unreadable>"};
}

class FileTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir.file(name); }
    // Creates the missing parent folders first, so a test can name a nested file directly. Gives
    // back the full path.
    std::string make(const std::string& name, const std::string& bytes = "x") const {
        fs::create_directories(fs::path(path(name)).parent_path());
        support::writeFile(path(name), bytes);
        return path(name);
    }
    std::string folder(const std::string& name) const {
        fs::create_directories(path(name));
        return path(name);
    }
    // GoogleTest builds a new fixture object for each test, so no test sees another's files.
    support::TempDir dir;
};

} // namespace

TEST_F(FileTest, ExistenceAndSizeOfEachKindOfItem) {
    make("file", std::string(1234, 'a'));
    folder("folder");
    fs::create_symlink(path("file"), path("link-to-file"));
    fs::create_symlink(path("folder"), path("link-to-folder"));
    fs::create_symlink(path("nowhere"), path("dangling"));
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    const auto linkSize = static_cast<std::uint64_t>(path("file").size()); // a link's own size is its target text

    struct Case {
        std::string path;
        bool justFile, directory, anything;
        std::uint64_t size;
    };
    // The existence checks follow links, but the size doesn't: link-to-file counts as a file yet
    // reports the length of its target path, not 1234. Folders and links to folders report 0. A
    // dangling link counts as absent, and a FIFO counts as a file because it is no folder.
    const std::vector<Case> cases = {
        {"", false, false, false, 0},
        {path("missing"), false, false, false, 0},
        {path("file"), true, false, true, 1234},
        {path("folder"), false, true, true, 0},
        {path("link-to-file"), true, false, true, linkSize},
        {path("link-to-folder"), false, true, true, 0},
        {path("dangling"), false, false, false, 0},
        {path("fifo"), true, false, true, 0},
        {path("file") + "/below", false, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(KXUtility_File::justfileExistsAtPath(c.path), c.justFile);
        EXPECT_EQ(KXUtility_File::directoryExistsAtPath(c.path), c.directory);
        EXPECT_EQ(KXUtility_File::fileExistsAtPath(c.path), c.anything);
        EXPECT_EQ(KXUtility_File::fileSizeAtPath(c.path), c.size);
    }
}

TEST_F(FileTest, CreateAndDeleteFolders) {
    const std::string existing = folder("existing");
    make("existing/keep", "content");
    // Creating a folder that is already there succeeds and must leave its content alone.
    EXPECT_TRUE(KXUtility_File::createDirectory(existing));
    EXPECT_EQ(support::readFile(path("existing/keep")), "content");

    EXPECT_TRUE(KXUtility_File::createDirectory(path("new/with/parents")));
    EXPECT_TRUE(KXUtility_File::directoryExistsAtPath(path("new/with/parents")));
    make("occupied");
    EXPECT_FALSE(KXUtility_File::createDirectory(path("occupied")));
    // A plain file in the way makes creation fail, whether it holds the wanted name or stands
    // where a parent folder is needed.
    EXPECT_FALSE(KXUtility_File::createDirectory(path("occupied/below")));
    EXPECT_FALSE(KXUtility_File::createDirectory(""));

    // Deleting something that isn't there counts as success; the goal is only that the path is
    // gone.
    EXPECT_TRUE(KXUtility_File::deleteFile(path("missing")));
    EXPECT_TRUE(KXUtility_File::deleteFile(path("new"))); // a whole tree
    EXPECT_FALSE(fs::exists(path("new")));
    fs::create_symlink(path("nowhere"), path("dangling"));
    EXPECT_TRUE(KXUtility_File::deleteFile(path("dangling")));
    // symlink_status looks at the link itself. fs::exists would follow it and answer false even if
    // the dangling link were still there.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(path("dangling"))));
    // A link to a folder goes, the folder behind it stays.
    fs::create_symlink(existing, path("link"));
    EXPECT_TRUE(KXUtility_File::deleteFile(path("link")));
    EXPECT_EQ(support::readFile(path("existing/keep")), "content");
}

TEST_F(FileTest, StandardFoldersFollowTheHome) {
    support::TempHome home;
    EXPECT_EQ(KXUtility_File::iOSDocumentDirectory(), home.path() + "/Documents");
    EXPECT_TRUE(KXUtility_File::directoryExistsAtPath(home.path() + "/Documents"));
    EXPECT_EQ(KXUtility_File::iPadVelmoraPlistPath(), home.path() + "/Documents/iPadVelmora.plist");
    EXPECT_EQ(KXUtility_File::iOSCacheDirectory(), platform::StandardFolders::caches());

    int rc = 0;
    // %S is the block size and %a the number of free blocks open to ordinary users, so their
    // product is the free space in bytes.
    std::istringstream docs(run("stat -f -c '%S %a' " + quote(KXUtility_File::iOSDocumentDirectory())));
    std::uint64_t blockSize = 0, available = 0;
    docs >> blockSize >> available;
    // Other programs may write to the disk between the two readings, so free space may differ by
    // up to 256 MiB.
    EXPECT_NEAR(static_cast<double>(KXUtility_File::diskFreeCapacity()), static_cast<double>(available * blockSize),
                256.0 * (1 << 20));
    // Total capacity is measured at the cache folder, free space at the document folder. The 0
    // must be checked before the next line creates the cache folder.
    EXPECT_EQ(KXUtility_File::diskCapacity(), 0u) << "the cache folder does not exist yet";
    fs::create_directories(KXUtility_File::iOSCacheDirectory());
    std::istringstream caches(run("stat -f -c '%S %b' " + quote(KXUtility_File::iOSCacheDirectory()), &rc));
    std::uint64_t blocks = 0;
    caches >> blockSize >> blocks;
    // %b counts all blocks of the file system. Unlike free space, this total doesn't drift between
    // readings, so it is compared exactly.
    EXPECT_EQ(KXUtility_File::diskCapacity(), blocks * blockSize);
}

TEST(KXUtilityFileHome, BoundleNameIsTheLastComponentOfTheHome) {
    struct Case {
        const char* home;
        const char* expected;
    };
    // The name is whatever follows the last slash, so a trailing slash gives an empty name, and a
    // text without a slash is returned whole.
    const std::vector<Case> cases = {
        {"/home/alice", "alice"}, {"/Users/bob", "bob"}, {"/home/alice/", ""}, {"/", ""}, {"relative", "relative"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home);
        support::ScopedEnv home("HOME", std::string(c.home));
        EXPECT_EQ(KXUtility_File::boundleName(), c.expected);
    }
}

TEST_F(FileTest, GetAllFilesListsOneLevelWithHiddenNames) {
    make("f/a");
    make("f/.hidden");
    make("f/sub/deeper");
    // Bare names are expected, not paths, and sub appears without its content.
    EXPECT_EQ(namesIn(path("f")), (std::vector<std::string>{".hidden", "a", "sub"}));
    // A plain file or a missing path gives no list at all, which differs from the empty list an
    // empty folder gives below.
    EXPECT_EQ(KXUtility_File::GetAllFiles(path("f/a")), std::nullopt);
    EXPECT_EQ(KXUtility_File::GetAllFiles(path("missing")), std::nullopt);
    EXPECT_EQ(KXUtility_File::GetAllFiles(folder("empty")), std::vector<std::string>{});
}

TEST_F(FileTest, CreationDateIsWhenTheItemWasMade) {
    EXPECT_FALSE(KXUtility_File::fileCreationDate(path("missing")));
    const auto before = std::chrono::system_clock::now();
    make("new");
    const auto date = KXUtility_File::fileCreationDate(path("new"));
    if (!date) GTEST_SKIP() << "this file system records no creation time";
    // The second of slack here and below allows for file timestamps coming from a coarser clock
    // than system_clock.
    EXPECT_LE(*date, std::chrono::system_clock::now() + std::chrono::seconds(1));
    EXPECT_GE(*date, before - std::chrono::seconds(1));
    // A later change of the content does not move it.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    // Sets the modification time back to 2001 and leaves the access time alone. A date taken from
    // the modification time would jump by years and fail the comparison.
    ASSERT_EQ(::utimensat(AT_FDCWD, path("new").c_str(), times, 0), 0);
    EXPECT_EQ(KXUtility_File::fileCreationDate(path("new")), date);
}

TEST_F(FileTest, FolderSizeAgreesWithDuLessTheTopFolder) {
    const std::string top = folder("tree");
    make("tree/a.bin", std::string(10000, 'a'));
    make("tree/.dot", std::string(321, 'd'));
    make("tree/sub/.hidden/b", std::string(7777, 'b'));
    make("tree/sub/empty-file", "");
    folder("tree/empty-folder");
    // Lies outside the tree and is reached only through a link. Following the link would add
    // 3145728 bytes to the sum.
    const std::string big = make("big-outside", std::string(3 << 20, 'B'));
    fs::create_symlink(big, path("tree/sub/link-to-big"));
    ASSERT_EQ(::mkfifo(path("tree/fifo").c_str(), 0600), 0);
    // A path well beyond 1024 bytes.
    std::string deep = "tree";
    // Eight names of 200 characters, each with its slash, add 1608 characters. Each name stays
    // under the usual limit of 255, so only the whole path is unusually long.
    for (int i = 0; i < 8; ++i) deep += "/" + std::string(200, static_cast<char>('k' + i));
    make(deep + "/leaf", std::string(4321, 'l'));
    ASSERT_GT(path(deep + "/leaf").size(), 1024u);

    // -b makes du count apparent sizes in bytes rather than the disk blocks in use.
    std::istringstream du(run("du -sb " + quote(top)));
    std::uint64_t total = 0;
    du >> total;
    struct stat st {};
    ASSERT_EQ(::lstat(top.c_str(), &st), 0);
    // du includes the top folder's own entry in its total, so that entry's size is taken off.
    const std::uint64_t expected = total - static_cast<std::uint64_t>(st.st_size);
    EXPECT_EQ(KXUtility_File::directorySizeAtPath(top.c_str()), expected);
    EXPECT_EQ(KXUtility_File::directorySizeAtPath((top + "/").c_str()), expected);
    EXPECT_EQ(KXUtility_File::folderSizeWithPath(top), expected);
    EXPECT_LT(expected, static_cast<std::uint64_t>(3 << 20)); // the link counts itself only

    EXPECT_EQ(KXUtility_File::directorySizeAtPath(path("missing").c_str()), 0u);
    // A plain file is not a folder to walk, so it gives 0 despite its 3 MiB, just like a missing
    // path or a null pointer.
    EXPECT_EQ(KXUtility_File::directorySizeAtPath(big.c_str()), 0u);
    EXPECT_EQ(KXUtility_File::directorySizeAtPath(folder("empty").c_str()), 0u);
    EXPECT_EQ(KXUtility_File::directorySizeAtPath(nullptr), 0u);
}

TEST_F(FileTest, ZipsOneFileThatUnzipReads) {
    std::string content;
    for (int i = 0; i < 20000; ++i) content += "line " + std::to_string(i) + " of the crash log\n";
    const std::string log = make("logs/x.log", content);
    // A known modification time (DOS times keep even seconds).
    std::tm when {};
    // tm_mon counts from 0, so 2 is March: the time is 2021-03-04 05:06:08, which unzip prints as
    // 20210304.050608. With tm_isdst at -1, mktime works out daylight saving itself.
    when.tm_year = 2021 - 1900, when.tm_mon = 2, when.tm_mday = 4, when.tm_hour = 5, when.tm_min = 6, when.tm_sec = 8;
    when.tm_isdst = -1;
    struct timespec times[2] = {{0, UTIME_OMIT}, {std::mktime(&when), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, log.c_str(), times, 0), 0);
    // An archive of that name already exists, so the checks below also show that it is replaced.
    make("logs/x.log.zip", "an older archive");

    const auto archive = KXUtility_File::compressFileToZip(log);
    ASSERT_EQ(archive, log + ".zip");
    EXPECT_EQ(namesIn(path("logs")), (std::vector<std::string>{"x.log", "x.log.zip"}));
    const std::string listing = run("unzip -Z1 " + quote(*archive));
    // The entry holds the bare file name, without the logs folder.
    EXPECT_EQ(listing, "x.log\n");
    run("unzip -tq " + quote(*archive));
    EXPECT_EQ(run("unzip -p " + quote(*archive) + " x.log"), content);
    EXPECT_NE(run("unzip -Z -T " + quote(*archive)).find("20210304.050608"), std::string::npos);
    EXPECT_NE(run("unzip -Z -v " + quote(*archive)).find("deflated"), std::string::npos);
    EXPECT_LT(fs::file_size(*archive), content.size() / 3);

    // The mask can only be read by setting a new one, so it is put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(archive->c_str(), &st), 0);
    // The archive gets the permissions of an ordinarily created file: with a mask of 022 that is
    // 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

    // An empty file zips too.
    const std::string empty = make("logs/empty.log", "");
    ASSERT_TRUE(KXUtility_File::compressFileToZip(empty));
    EXPECT_EQ(run("unzip -p " + quote(empty + ".zip")), "");
}

TEST_F(FileTest, ZipFailuresLeaveNoArchive) {
    const std::string logs = folder("logs");
    // A folder as input.
    folder("logs/folder.log");
    // An older archive is in place before the failing call. The final listing lacks it, so a
    // failure removes the old archive as well.
    make("logs/folder.log.zip", "older");
    EXPECT_FALSE(KXUtility_File::compressFileToZip(path("logs/folder.log")));
    // A missing file.
    EXPECT_FALSE(KXUtility_File::compressFileToZip(path("logs/missing.log")));
    // A file that opens but cannot be read: the archive was begun, then dropped.
    fs::create_symlink("/proc/self/mem", path("logs/unreadable.log"));
    // /proc/self/mem can be opened, but reading at offset 0 fails because no memory is mapped
    // there.
    EXPECT_FALSE(KXUtility_File::compressFileToZip(path("logs/unreadable.log")));
    // A folder the archive cannot be written into.
    EXPECT_FALSE(KXUtility_File::compressFileToZip("/proc/version"));
    EXPECT_FALSE(KXUtility_File::compressFileToZip(""));

    EXPECT_EQ(namesIn(logs), (std::vector<std::string>{"folder.log", "unreadable.log"}));
}

TEST_F(FileTest, MovingAFoldersContent) {
    // Rebuilds the same four items from scratch before each scenario, since the move before it
    // emptied or changed src. The link target is relative, so its text can be compared unchanged
    // after the move.
    auto source = [&] {
        fs::remove_all(path("src"));
        make("src/a.txt", "new a");
        make("src/.dot", "new dot");
        make("src/tree/inner.txt", "new inner");
        fs::create_symlink("a.txt", path("src/link"));
        return path("src");
    };

    // Into a destination that does not exist yet: everything moves, links stay links.
    KXUtility_File::moveDirectoryContentFrom(source(), path("dst"), false);
    EXPECT_EQ(namesIn(path("src")), std::vector<std::string>{});
    EXPECT_EQ(namesIn(path("dst")), (std::vector<std::string>{".dot", "a.txt", "link", "tree"}));
    EXPECT_EQ(support::readFile(path("dst/tree/inner.txt")), "new inner");
    EXPECT_EQ(fs::read_symlink(path("dst/link")), "a.txt");

    // Without overwriting: a taken name stays in both places, the others move.
    fs::remove_all(path("dst"));
    make("dst/a.txt", "old a");
    make("dst/tree/old.txt", "old inner");
    KXUtility_File::moveDirectoryContentFrom(source(), path("dst"), false);
    EXPECT_EQ(namesIn(path("src")), (std::vector<std::string>{"a.txt", "tree"}));
    EXPECT_EQ(support::readFile(path("dst/a.txt")), "old a");
    // Folders of the same name are not merged: inner.txt doesn't join old.txt, and the source tree
    // stays put.
    EXPECT_EQ(namesIn(path("dst/tree")), std::vector<std::string>{"old.txt"});

    // With overwriting: a taken name is replaced whole (a folder's old content goes).
    fs::remove_all(path("dst"));
    make("dst/a.txt", "old a");
    make("dst/tree/old.txt", "old inner");
    make("dst/.dot/was-a-folder", "x"); // a folder replaced by a file
    KXUtility_File::moveDirectoryContentFrom(source(), path("dst"), true);
    EXPECT_EQ(namesIn(path("src")), std::vector<std::string>{});
    EXPECT_EQ(support::readFile(path("dst/a.txt")), "new a");
    EXPECT_EQ(namesIn(path("dst/tree")), std::vector<std::string>{"inner.txt"});
    EXPECT_EQ(support::readFile(path("dst/.dot")), "new dot");
    EXPECT_EQ(namesIn(path("dst")), (std::vector<std::string>{".dot", "a.txt", "link", "tree"}));

    // No source or no destination: nothing happens.
    source();
    KXUtility_File::moveDirectoryContentFrom(std::nullopt, path("dst"), true);
    KXUtility_File::moveDirectoryContentFrom(path("src"), std::nullopt, true);
    // A missing source must not even create the destination folder.
    KXUtility_File::moveDirectoryContentFrom(path("missing"), path("dst2"), true);
    EXPECT_EQ(namesIn(path("src")).size(), 4u);
    EXPECT_FALSE(fs::exists(path("dst2")));
}

TEST_F(FileTest, AnItemThatCannotBeCopiedStaysWhereItIs) {
    make("src/ok.txt", "fine");
    ASSERT_EQ(::mkfifo(path("src/pipe").c_str(), 0600), 0);
    make("src/holder/inner.txt", "inside");
    ASSERT_EQ(::mkfifo(path("src/holder/pipe").c_str(), 0600), 0);
    make("dst/pipe", "old target");
    make("dst/holder/old.txt", "old folder");

    // Both passes use the same folders. ok.txt moves in the first pass, so the second meets only
    // the items that can't be copied and must end in the same state.
    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite);
        KXUtility_File::moveDirectoryContentFrom(path("src"), path("dst"), overwrite);
        // The FIFO and the folder holding one cannot be copied: they stay, and the
        // targets they would replace are untouched.
        EXPECT_EQ(namesIn(path("src")), (std::vector<std::string>{"holder", "pipe"}));
        // inner.txt could be copied alone, but a folder moves whole or not at all, so it stays
        // beside the pipe.
        EXPECT_EQ(namesIn(path("src/holder")), (std::vector<std::string>{"inner.txt", "pipe"}));
        EXPECT_EQ(support::readFile(path("dst/pipe")), "old target");
        EXPECT_EQ(namesIn(path("dst/holder")), std::vector<std::string>{"old.txt"});
        // No temporary copy is left behind.
        EXPECT_EQ(namesIn(path("dst")), (std::vector<std::string>{"holder", "ok.txt", "pipe"}));
    }
}
