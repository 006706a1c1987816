// Tests of the narrow-path layer: path text, status, folders, copies, links, removal
// and folder iteration, on real files in temporary folders.
#include "libvelmora/utility/path.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "support/TempDir.hpp"

namespace {

namespace u = libvelmora::utility;
using boost::system::error_code;
using support::readFile;
using support::TempDir;
using support::writeFile;

// Builds repeatable content without storing it: byte i is (i * 131 + seed) modulo 256, so seed 1
// starts 1, 132, 7. Neighbouring bytes differ, which makes a dropped or shifted byte show up in a
// comparison.
std::string bytes_of(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) & 0xFF);
    return s;
}

// ---- Path text ------------------------------------------------------------------------

struct path_row {
    // One input with the expected result of each text function. The parent keeps its trailing
    // separator, and has_parent is false exactly where parent is empty.
    const char* input;
    bool has_parent;
    const char* parent;
    const char* filename;
    const char* extension;
    const char* without_extension;
};

TEST(PathText, DecomposesPathsAsTheTableSays) {
    // A trailing "/" is ignored when looking for the filename, so "a/b/" gives "b" with parent
    // "a/". A dot counts as an extension just in the last element, so "a.b/c" has none, while ".b"
    // is all extension. A backslash ends a parent but does not start a filename: "a\b" has parent
    // "a\" and filename "a\b". Removing the extension leaves a lone ".b" alone, yet turns "a/.b"
    // into "a/".
    const path_row rows[] = {
        {"", false, "", "", "", ""},
        {"/", false, "", "", "", "/"},
        {"//", true, "/", "", "", "//"},
        {"a", false, "", "a", "", "a"},
        {"a/", false, "", "a", "", "a/"},
        {"/a", true, "/", "a", "", "/a"},
        {"a/b", true, "a/", "b", "", "a/b"},
        {"a/b/", true, "a/", "b", "", "a/b/"},
        {"a\\b", true, "a\\", "a\\b", "", "a\\b"},
        {".", false, "", ".", ".", "."},
        {"..", false, "", "..", ".", "."},
        {".b", false, "", ".b", ".b", ".b"},
        {"a/.b", true, "a/", ".b", ".b", "a/"},
        {"a.b/c", true, "a.b/", "c", "", "a.b/c"},
        {"a/b.c.d", true, "a/", "b.c.d", ".d", "a/b.c"},
        {"a.", false, "", "a.", ".", "a"},
    };
    for (const path_row& r : rows) {
        // The quotes keep the empty input visible in a failure message.
        SCOPED_TRACE(std::string("input \"") + r.input + "\"");
        EXPECT_EQ(u::has_parent_path(r.input), r.has_parent);
        EXPECT_EQ(u::parent_path(r.input), r.parent);
        EXPECT_EQ(u::filename(r.input), r.filename);
        EXPECT_EQ(u::extension(r.input), r.extension);
        EXPECT_EQ(u::remove_extension(r.input), r.without_extension);
    }
}

TEST(PathText, ReplacesExtensions) {
    // The new extension is given without its dot. A dot in a folder name is not taken for an
    // extension, so "a.b/c" becomes "a.b/c.dat", and a bare trailing dot is replaced rather than
    // doubled.
    const std::pair<const char*, const char*> rows[] = {
        {"a", "a.dat"}, {"a/b.c", "a/b.dat"}, {"a.b/c", "a.b/c.dat"}, {"a/", "a/.dat"}, {"a.", "a.dat"},
    };
    for (auto [in, out] : rows) {
        std::string p = in;
        u::replace_extension(p, "dat");
        EXPECT_EQ(p, out) << "input " << in;
    }
}

TEST(PathText, CombinesAndAppends) {
    // An empty or "." side is dropped and the other side returned. A "/" is added unless the left
    // side already ends in one; a backslash does not count, and a leading "/" on the right is
    // kept, so "a" plus "/b" gives "a//b".
    const std::tuple<const char*, const char*, const char*> combine[] = {
        {"", "b", "b"},   {".", "b", "b"},      {"a", "", "a"},         {"a", ".", "a"},
        {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a", "/b", "a//b"}, {"a\\", "b", "a\\/b"},
    };
    for (auto [l, r, out] : combine) EXPECT_EQ(u::combine_path(l, r), out) << l << " + " << r;

    // Unlike combine_path, appending keeps a "." leaf: "a" plus "." gives "a/.". A "." branch is
    // replaced by the leaf even when the leaf is empty.
    const std::tuple<const char*, const char*, const char*> append[] = {
        {".", "b", "b"}, {"a", ".", "a/."}, {"a", "", "a"}, {".", "", ""}, {"", "b", "b"}, {"a/", "b", "a/b"},
    };
    for (auto [branch, leaf, out] : append) {
        std::string s = branch;
        u::append_path(s, leaf);
        EXPECT_EQ(s, out) << branch << " + " << leaf;
        // The first call changed s in place, so the pointer form needs its own copy of the branch.
        std::string t = branch;
        u::append_path(t, leaf, static_cast<int>(std::strlen(leaf)));
        EXPECT_EQ(t, out) << branch << " + " << leaf << " (pointer form)";
    }
    std::string cut = "x";
    u::append_path(cut, "bcd", 2);   // only the given length is taken
    EXPECT_EQ(cut, "x/bc");
}

TEST(PathText, SplitsIntoElementsAndWalksThem) {
    // Each element is followed by a NUL and one more NUL ends the list; empty elements between
    // slashes are dropped. "/a//b/" therefore gives a, NUL, b, NUL, NUL, which is 5 bytes. The
    // expected strings need explicit lengths because of the embedded NULs.
    EXPECT_EQ(u::split_path("/a//b/"), std::string("a\0b\0\0", 5));
    EXPECT_EQ(u::split_path("/"), std::string(1, '\0'));
    EXPECT_EQ(u::split_path(""), "");
    EXPECT_EQ(u::split_path("ab/c"), std::string("ab\0c\0\0", 6));

    // The walk uses pointers into this string, so it must stay alive and unchanged until the loop
    // ends.
    const std::string split = u::split_path("/a//b/");
    std::vector<std::string> walked;
    for (char const* p = split.c_str(); p != nullptr; p = u::next_path_element(p)) walked.emplace_back(p);
    EXPECT_EQ(walked, (std::vector<std::string>{"a", "b"}));
    const std::string root = u::split_path("/");
    // The split root is a single NUL, so the walk starts on an empty element and must stop there
    // instead of reading past the end.
    EXPECT_EQ(u::next_path_element(root.c_str()), nullptr);
}

TEST(PathText, ClassifiesAndCompletes) {
    EXPECT_TRUE(u::is_root_path("/"));
    EXPECT_FALSE(u::is_root_path("//"));
    EXPECT_TRUE(u::is_complete("/"));
    EXPECT_TRUE(u::is_complete("//"));
    EXPECT_FALSE(u::is_complete(""));
    EXPECT_FALSE(u::is_complete("a/b"));
    EXPECT_STREQ(u::filename_cstr("a/b/c"), "c");
    EXPECT_STREQ(u::filename_cstr("abc"), "abc");
    EXPECT_EQ(u::filename_cstr(nullptr), nullptr);
    EXPECT_TRUE(u::is_alpha('a') && u::is_alpha('Z'));
    // The byte E9 is negative where char is signed, so this also covers a value below the ASCII
    // range.
    EXPECT_FALSE(u::is_alpha('0') || u::is_alpha('_') || u::is_alpha('\xE9'));
    // Native conversion leaves UTF-8 bytes untouched in both directions.
    EXPECT_EQ(u::convert_to_native("caf\xC3\xA9/\xE6\x96\x87"), "caf\xC3\xA9/\xE6\x96\x87");
    EXPECT_EQ(u::convert_from_native("caf\xC3\xA9"), "caf\xC3\xA9");

    // An absolute path comes back as it is, "." becomes the working directory with nothing
    // appended, and other relative paths are joined to it.
    EXPECT_EQ(u::complete("/x/y"), "/x/y");
    EXPECT_EQ(u::complete("."), u::current_working_directory());
    EXPECT_EQ(u::complete("x"), u::combine_path(u::current_working_directory(), "x"));
}

// A working directory longer than 254 bytes still resolves relative paths under it.
TEST(PathText, ReadsLongWorkingDirectories) {
    TempDir dir;
    std::string deep = dir.path();
    // Each round adds 61 bytes, a slash and a 60-byte name, until the path has at least 400. The
    // folders are made one level at a time because mkdir does not create parents.
    while (deep.size() < 400) {
        deep += "/" + std::string(60, 'd');
        ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    }
    char old[PATH_MAX];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(deep.c_str()), 0);
    // The working directory belongs to the whole process. Both results are stored first and
    // compared after the old directory is back, so a mismatch cannot leave later tests in the
    // temporary folder.
    const std::string cwd = u::current_working_directory();
    const std::string completed = u::complete("f");
    ASSERT_EQ(::chdir(old), 0);
    EXPECT_EQ(cwd, deep);
    EXPECT_EQ(completed, deep + "/f");
}

// ---- Status ------------------------------------------------------------------------------

TEST(PathStatus, DescribesFilesFoldersAndLinks) {
    TempDir dir;
    writeFile(dir.file("f"), "12345");
    // The target is relative, so it resolves against the folder holding the link, not the working
    // directory.
    ASSERT_EQ(::symlink("f", dir.file("l").c_str()), 0);
    error_code ec;
    u::file_status s;
    u::stat_file(dir.file("f"), &s, ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(s.size, 5);
    EXPECT_EQ(s.mode, u::file_type_regular);
    EXPECT_GT(s.mtime, 1600000000u);
    // Without this flag the call could report the file behind the link instead of the link itself.
    u::stat_file(dir.file("l"), &s, ec, u::dont_follow_links);
    EXPECT_EQ(s.mode, u::file_type_link);
    u::stat_file(dir.path(), &s, ec);
    EXPECT_EQ(s.mode, u::file_type_directory);

    u::file_status untouched;
    // A marker value: a failed stat_file must leave the caller's status as it was.
    untouched.size = 77;
    u::stat_file(dir.file("missing"), &untouched, ec);
    EXPECT_EQ(ec.value(), ENOENT);
    // Compares addresses, so the error must carry the system category object itself and not just
    // the same number.
    EXPECT_EQ(&ec.category(), &boost::system::system_category());
    EXPECT_EQ(untouched.size, 77);

    EXPECT_EQ(u::file_size(dir.file("f")), 5);
    // A missing file gives 0, the same as an empty one, so this overload cannot tell the two
    // apart.
    EXPECT_EQ(u::file_size(dir.file("missing")), 0);
}

TEST(PathStatus, ExistsAndIsDirectoryKeepOnlyRealFailures) {
    TempDir dir;
    writeFile(dir.file("f"), "x");
    error_code ec;
    EXPECT_TRUE(u::exists(dir.file("f"), ec));
    EXPECT_FALSE(ec);
    // exists treats ENOENT as a plain "no" and leaves no error. ENOTDIR, raised when a path goes
    // through a regular file, is still reported.
    EXPECT_FALSE(u::exists(dir.file("missing"), ec));
    EXPECT_FALSE(ec) << "a missing path is no error";
    EXPECT_FALSE(u::exists(dir.file("f") + "/below", ec));
    EXPECT_EQ(ec.value(), ENOTDIR);
    EXPECT_TRUE(u::exists(dir.path()));

    // The code still holds ENOTDIR from the earlier exists call, so the check below also shows
    // that a successful lookup clears it.
    EXPECT_TRUE(u::is_directory(dir.path(), ec));
    EXPECT_FALSE(u::is_directory(dir.file("f"), ec));
    EXPECT_FALSE(ec) << "an existing file is no folder, and no error";
    // Unlike exists, is_directory reports a missing path as an error.
    EXPECT_FALSE(u::is_directory(dir.file("missing"), ec));
    EXPECT_EQ(ec.value(), ENOENT);
}

// ---- Folders ------------------------------------------------------------------------------

TEST(PathFolders, CreatesFoldersWithTheirParents) {
    TempDir dir;
    error_code ec;
    u::create_directory(dir.file("one"), ec);
    EXPECT_FALSE(ec);
    u::create_directory(dir.file("one"), ec);
    EXPECT_FALSE(ec) << "an existing folder is no error";
    // create_directory makes a single level, so a missing parent is an error here.
    u::create_directory(dir.file("no/such"), ec);
    EXPECT_EQ(ec.value(), ENOENT);

    // The code enters with ENOENT from the call above and must come out cleared.
    u::create_directories(dir.file("a/b/c"), ec);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(u::is_directory(dir.file("a/b/c"), ec));
    // The trailing slash must not lead to an error for an empty last element.
    u::create_directories(dir.file("x/y/"), ec);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(u::is_directory(dir.file("x/y"), ec));

    writeFile(dir.file("file"), "x");
    u::create_directories(dir.file("file"), ec);
    EXPECT_FALSE(ec) << "an existing file ends the call quietly";
    EXPECT_EQ(readFile(dir.file("file")), "x");
    // The parent exists but is a regular file, so no folder can be made below it.
    u::create_directories(dir.file("file/sub"), ec);
    EXPECT_EQ(ec.value(), ENOTDIR);
}

TEST(PathFolders, RenamesAndRemoves) {
    TempDir dir;
    writeFile(dir.file("a"), "x");
    error_code ec;
    u::rename(dir.file("a"), dir.file("b"), ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(readFile(dir.file("b")), "x");
    // The first rename moved "a" away, so the source is now missing.
    u::rename(dir.file("a"), dir.file("c"), ec);
    EXPECT_EQ(ec.value(), ENOENT);

    u::remove(dir.file("b"), ec);
    EXPECT_FALSE(ec);
    EXPECT_FALSE(u::exists(dir.file("b")));
    ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0700), 0);
    writeFile(dir.file("d/f"), "x");
    // remove takes a file or an empty folder; one with content is refused and has to go through
    // remove_all.
    u::remove(dir.file("d"), ec);
    EXPECT_EQ(ec.value(), ENOTEMPTY);
}

// A link inside the tree that points at a folder outside it is removed as a link;
// the folder it points at keeps everything.
TEST(PathFolders, RemoveAllNeverFollowsLinks) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("outside").c_str(), 0700), 0);
    writeFile(dir.file("outside/keep"), "precious");
    ASSERT_EQ(::mkdir(dir.file("tree").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.file("tree/sub").c_str(), 0700), 0);
    writeFile(dir.file("tree/sub/f"), "x");
    writeFile(dir.file("tree/g"), "y");
    // Placed one level down, so that the recursion meets the link while emptying a subfolder.
    ASSERT_EQ(::symlink(dir.file("outside").c_str(), dir.file("tree/sub/link").c_str()), 0);
    // A second link to the same folder, later given to remove_all as the argument itself, which is
    // a separate case from a link found inside the tree.
    ASSERT_EQ(::symlink(dir.file("outside").c_str(), dir.file("top-link").c_str()), 0);

    error_code ec;
    u::remove_all(dir.file("tree"), ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(u::exists(dir.file("tree")));
    u::remove_all(dir.file("top-link"), ec);
    EXPECT_FALSE(ec);
    // The folder behind the link still exists, so a link left in place would count as existing.
    EXPECT_FALSE(u::exists(dir.file("top-link")));
    // Read after both removals, so it covers the nested link as well as the top one.
    EXPECT_EQ(readFile(dir.file("outside/keep")), "precious");

    // A missing path is an error here, not a silent success.
    u::remove_all(dir.file("missing"), ec);
    EXPECT_EQ(ec.value(), ENOENT);
    writeFile(dir.file("plain"), "z");
    u::remove_all(dir.file("plain"), ec);
    EXPECT_FALSE(ec);
    EXPECT_FALSE(u::exists(dir.file("plain")));
}

TEST(PathFolders, RecursiveCopyKeepsLinksAsLinks) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("src").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.file("src/sub").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.file("outside").c_str(), 0700), 0);
    // Reachable from the source tree just through the link, so a copy that followed links would
    // bring this file along.
    writeFile(dir.file("outside/big"), "not to be copied");
    writeFile(dir.file("src/a"), bytes_of(10000, 1));
    writeFile(dir.file("src/sub/b"), "bee");
    ASSERT_EQ(::symlink(dir.file("outside").c_str(), dir.file("src/sub/link").c_str()), 0);

    error_code ec;
    u::recursive_copy(dir.file("src"), dir.file("dst"), ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(readFile(dir.file("dst/a")), bytes_of(10000, 1));
    EXPECT_EQ(readFile(dir.file("dst/sub/b")), "bee");
    u::file_status s;
    // Links must not be followed here, or a correctly copied link would be reported as the folder
    // it points to.
    u::stat_file(dir.file("dst/sub/link"), &s, ec, u::dont_follow_links);
    EXPECT_EQ(s.mode, u::file_type_link);
    // readlink does not write a terminating NUL. The zeroed buffer and the size reduced by one
    // guarantee that one follows the target.
    char target[PATH_MAX] = {};
    ASSERT_GT(::readlink(dir.file("dst/sub/link").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), dir.file("outside"));

    // A plain file as the source is copied directly, without a folder around it.
    u::recursive_copy(dir.file("src/a"), dir.file("single"), ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(readFile(dir.file("single")), bytes_of(10000, 1));
    u::recursive_copy(dir.file("missing"), dir.file("nothing"), ec);
    EXPECT_EQ(ec.value(), ENOENT);
    // A failed copy must not leave an empty destination behind.
    EXPECT_FALSE(u::exists(dir.file("nothing")));
}

// ---- Copies and links ------------------------------------------------------------------------

TEST(PathCopy, CopiesExactBytesWhateverTheDestinationHeld) {
    TempDir dir;
    // Covers an empty file, sizes on both sides of 8192, and 8192 itself, where a block-wise copy
    // could go wrong at the last block. All are shorter than the 100000 bytes already in the
    // destination.
    for (std::size_t size : {std::size_t{0}, std::size_t{5000}, std::size_t{8192}, std::size_t{70001}}) {
        SCOPED_TRACE(size);
        const std::string content = bytes_of(size, static_cast<unsigned>(size));
        writeFile(dir.file("src"), content);
        // A longer destination must not keep its old tail.
        writeFile(dir.file("dst"), std::string(100000, 'O'));
        error_code ec;
        u::copy_file(dir.file("src"), dir.file("dst"), ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(readFile(dir.file("dst")), content);
    }
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("dst").c_str(), &st), 0);
    // umask can be read just by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The destination ends up with the default mode for new files: with a umask of 022 that is
    // 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    error_code ec;
    u::copy_file(dir.file("missing"), dir.file("dst"), ec);
    EXPECT_EQ(ec.value(), ENOENT);
    u::copy_file(dir.file("src"), dir.file("no/such/folder/dst"), ec);
    EXPECT_EQ(ec.value(), ENOENT);

    // Nothing is left beside the destination.
    std::set<std::string> names;
    error_code iec;
    // The constructor already stands on the first entry, so the name is read before next is
    // called. The set makes the check independent of the order in which the system lists entries.
    for (u::directory d(dir.path(), iec); !d.done(); d.next(iec)) names.insert(d.file());
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "src", "dst"}));
}

TEST(PathCopy, HardLinksOrCopiesAcrossFileSystems) {
    TempDir dir;
    writeFile(dir.file("f"), "linked bytes");
    error_code ec;
    u::hard_link(dir.file("f"), dir.file("g"), ec);
    ASSERT_FALSE(ec);
    struct stat a {}, b {};
    ASSERT_EQ(::stat(dir.file("f").c_str(), &a), 0);
    ASSERT_EQ(::stat(dir.file("g").c_str(), &b), 0);
    // The same inode number shows a real link; a copy would have its own.
    EXPECT_EQ(a.st_ino, b.st_ino);

    // An existing destination is an error and is not replaced.
    u::hard_link(dir.file("f"), dir.file("g"), ec);
    EXPECT_EQ(ec.value(), EEXIST);
    u::hard_link(dir.file("missing"), dir.file("h"), ec);
    EXPECT_EQ(ec.value(), ENOENT);

    struct stat shm {};
    // The fallback needs two file systems. On a shared device the link would simply succeed and
    // the rest would prove nothing.
    if (::stat("/dev/shm", &shm) != 0 || shm.st_dev == a.st_dev)
        GTEST_SKIP() << "/dev/shm is missing or on the same file system as " << dir.path();
    // The process id keeps parallel runs apart. The file lies outside the temporary folder, so the
    // test has to unlink it itself, before use as well, since a leftover would give EEXIST.
    const std::string other = "/dev/shm/velmora-link-" + std::to_string(::getpid());
    ::unlink(other.c_str());
    ec = boost::system::errc::make_error_code(boost::system::errc::io_error);   // must be cleared
    // A hard link cannot cross file systems, so this call has to fall back to copying and must not
    // report the failed link attempt.
    u::hard_link(dir.file("f"), other, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(readFile(other), "linked bytes");
    struct stat c {};
    // EXPECT rather than ASSERT, so that the unlink below still runs after a failure.
    EXPECT_EQ(::stat(other.c_str(), &c), 0);
    // A link count of 1 shows that the new file is an independent copy.
    EXPECT_EQ(c.st_nlink, 1u);
    ::unlink(other.c_str());
}

// ---- Folder iteration ---------------------------------------------------------------------------

TEST(PathDirectory, ListsEveryEntryWithItsInode) {
    TempDir dir;
    writeFile(dir.file("f"), "x");
    writeFile(dir.file(".hidden"), "x");
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    // Lies one level down and must not be listed, as the iteration does not descend into
    // subfolders.
    writeFile(dir.file("sub/inner"), "x");
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("f").c_str(), &st), 0);

    // A trailing slash on the folder must not change the listing.
    for (const std::string& path : {dir.path(), dir.path() + "/"}) {
        SCOPED_TRACE(path);
        error_code ec;
        std::set<std::string> names;
        std::uint64_t f_inode = 0;
        for (u::directory d(path, ec); !d.done(); d.next(ec)) {
            names.insert(d.file());
            // The inode belongs to the current entry, so it has to be taken before next moves on.
            if (d.file() == "f") f_inode = d.inode();
        }
        EXPECT_FALSE(ec);
        EXPECT_EQ(names, (std::set<std::string>{".", "..", "f", ".hidden", "sub"}));
        EXPECT_EQ(f_inode, st.st_ino);
    }

    error_code ec;
    u::directory missing(dir.file("missing"), ec);
    // A folder that cannot be opened is done from the start, so the usual loop runs zero times and
    // the error code alone tells the failure from an empty result.
    EXPECT_TRUE(missing.done());
    EXPECT_EQ(ec.value(), ENOENT);
    u::directory not_a_folder(dir.file("f"), ec);
    EXPECT_TRUE(not_a_folder.done());
    EXPECT_EQ(ec.value(), ENOTDIR);
}

}  // namespace
