// Tests of the engine's folders and the integer-result file helpers, on real files
// under temporary folders and a temporary HOME.
#include "libvelmora/utility/file_helpers.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/path.hpp"
#include "support/TempDir.hpp"

namespace {

namespace u = libvelmora::utility;
using support::readFile;
using support::ScopedEnv;
using support::TempDir;
using support::writeFile;

// Shortens the calls to the wide-string overloads, which are tested beside the narrow ones.
std::wstring w(std::string const& s) { return u::string2wstring(s); }

// Asks stat directly instead of the helpers under test, so a wrong helper cannot confirm its own
// result. A missing path gives false, as does a path that is not a folder.
bool is_dir(std::string const& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names in a folder other than "." and "..".
std::set<std::string> names_in(std::string const& folder) {
    // A set makes the comparison independent of the order in which the folder is read.
    std::set<std::string> names;
    boost::system::error_code ec;
    for (u::directory d(folder, ec); !d.done(); d.next(ec))
        if (d.file() != "." && d.file() != "..") names.insert(d.file());
    return names;
}

// Changes the working directory for a scope.
class ScopedCwd {
public:
    // Saves the old directory before changing to the new one. A constructor cannot use the ASSERT
    // macros, so the outcome is kept for the caller to check through ok().
    explicit ScopedCwd(std::string const& to) {
        // An empty first character marks that there is nothing to go back to; the destructor then
        // leaves the working directory alone.
        if (::getcwd(m_old, sizeof m_old) == nullptr) m_old[0] = '\0';
        m_ok = ::chdir(to.c_str()) == 0;
    }
    ~ScopedCwd() {
        if (m_old[0]) (void)::chdir(m_old);
    }
    bool ok() const { return m_ok; }

private:
    // Must stay an array: the constructor passes its sizeof to getcwd, and a pointer would give
    // the wrong length.
    char m_old[PATH_MAX];
    bool m_ok = false;
};

// ---- The engine's folders ------------------------------------------------------------

TEST(EngineFolders, SpellsTheFoldersOfAUser) {
    // Only the spelling is compared here. The log folder is the documents folder with a doubled
    // slash at the end, and the narrow and wide forms must agree.
    ScopedEnv home("HOME", "/Users/ann");
    EXPECT_EQ(u::user_profile_path(), "/Users/ann/Documents");
    EXPECT_EQ(u::user_profile_pathw(), L"/Users/ann/Documents");
    EXPECT_EQ(u::module_patha(), "/Users/ann/Documents");
    EXPECT_EQ(u::module_pathw(), L"/Users/ann/Documents");
    EXPECT_EQ(u::log_pathw(), L"/Users/ann/Documents//");
    EXPECT_EQ(u::log_patha(), "/Users/ann/Documents//");
}

TEST(EngineFolders, MakesTheControlFolderUnderHome) {
    support::TempHome home;
    // This call makes the folders as well as spelling the path, so it has to come before the
    // checks that they exist.
    const std::wstring control = u::control_path();
    EXPECT_EQ(control, w(u::add_slash(home.path())) + L"//Documents//kxkernel//control//");
    EXPECT_TRUE(is_dir(home.path() + "/Documents/kxkernel/control"));
    EXPECT_EQ(u::get_control_path(), control);
    EXPECT_EQ(u::user_profile_path(), home.path() + "/Documents");
    EXPECT_EQ(u::log_patha(), home.path() + "/Documents//");
    // All three folders exist now, spelled as the engine spells them.
    EXPECT_EQ(u::is_dir_exist(u::user_profile_pathw()), 0);
    // Repeated slashes in the middle or at the end of a path count as one, so the doubled spelling
    // names the same folder as the plain one.
    EXPECT_EQ(u::is_dir_exist(u::log_pathw()), 0);
    EXPECT_EQ(u::is_dir_exist(control), 0);
}

// Without HOME the folders are relative, and the control folder is made under the
// working directory.
TEST(EngineFolders, FallsBackToTheWorkingDirectoryWithoutHome) {
    TempDir dir;
    // Declared after the temporary folder and therefore destroyed before it, so the process has
    // left the folder by the time dir goes away.
    ScopedCwd cwd(dir.path());
    ASSERT_TRUE(cwd.ok());
    // No value means HOME is unset for this scope, which is a different case from an empty HOME.
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(u::user_profile_path(), "./Documents");
    EXPECT_EQ(u::log_patha(), "./Documents//");
    EXPECT_EQ(u::control_path(), L".//Documents//kxkernel//control//");
    EXPECT_TRUE(is_dir(dir.path() + "/Documents/kxkernel/control"));
}

// ---- Path text ----------------------------------------------------------------------

TEST(WidePathText, SplitsAtTheLastSlash) {
    // The position is a zero-based index: in "/a/b" the last slash is at 2. Without a slash the
    // result is npos, which the two splitting functions must handle.
    EXPECT_EQ(u::find_last_slash_position(L"/a/b"), 2u);
    EXPECT_EQ(u::find_last_slash_position(L"name"), std::wstring::npos);
    EXPECT_EQ(u::get_file_name_from_full_path(L"/a/b"), L"b");
    EXPECT_EQ(u::get_file_name_from_full_path(L"name"), L"name");
    EXPECT_EQ(u::get_file_name_from_full_path(L"/a/"), L"");
    // The directory part keeps its slash, so directory and file name joined give the input again:
    // "/a/" and "b", or an empty directory and "name".
    EXPECT_EQ(u::get_directory_from_full_path(L"/a/b"), L"/a/");
    EXPECT_EQ(u::get_directory_from_full_path(L"name"), L"");
}

// ---- Status --------------------------------------------------------------------------

TEST(FileHelpers, TellsFilesFromFolders) {
    TempDir dir;
    writeFile(dir.file("f"), "12345");
    writeFile(dir.file("empty"), "");
    const std::string missing = dir.file("missing");
    // In the file and folder columns 0 means yes and -1 means no, the helpers' own convention, so
    // the results must not be read as booleans.
    struct row {
        std::string path;
        int file, folder;
        std::int64_t size;
    };
    const row rows[] = {
        {dir.file("f"), 0, -1, 5},
        {dir.file("empty"), 0, -1, 0},
        {dir.path(), -1, 0, -1 /* unused */},
        {missing, -1, -1, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(u::is_file_exist(r.path), r.file);
        EXPECT_EQ(u::is_file_exist(w(r.path)), r.file);
        EXPECT_EQ(u::is_dir_exist(r.path), r.folder);
        EXPECT_EQ(u::is_dir_exist(w(r.path)), r.folder);
        // The size of a folder depends on the file system, so that row is skipped. The missing
        // path is still checked and must give -1, which keeps it apart from the empty file's 0.
        if (r.file == 0 || r.path == missing) {
            EXPECT_EQ(u::get_file_size(r.path), r.size);
            EXPECT_EQ(u::get_file_size(w(r.path)), r.size);
        }
    }
    struct stat st {};
    EXPECT_EQ(u::file_stat64(w(dir.file("f")), &st), 0);
    EXPECT_EQ(st.st_size, 5);
    EXPECT_EQ(u::file_stat64(missing, &st), -1);
    EXPECT_EQ(u::file_access(w(dir.file("f")), R_OK), 0);
    EXPECT_EQ(u::file_access(missing, F_OK), -1);
}

// ---- Doubled-form folder creation ------------------------------------------------------

TEST(FileHelpers, CreatesEachDoubledLevel) {
    TempDir dir;
    const std::string base = u::add_slash(dir.path());   // "//tmp//velmora-test-XXXX"
    int error = 0;

    // Single separators: nothing is made.
    EXPECT_EQ(u::create_directory(dir.path() + "/a/b/c/", error), 0);
    EXPECT_FALSE(is_dir(dir.file("a")));

    // A last level without "//" after it is not made.
    EXPECT_EQ(u::create_directory(base + "//x//y", error), 0);
    EXPECT_TRUE(is_dir(dir.file("x")));
    EXPECT_FALSE(is_dir(dir.file("x/y")));

    // Cleared because the levels that already existed in the call above can leave EEXIST here.
    error = 0;
    EXPECT_EQ(u::create_directory(w(base + "//p//q//r//"), error), 0);
    EXPECT_TRUE(is_dir(dir.file("p/q/r")));
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("p/q/r").c_str(), &st), 0);
    // The folders are private to their owner, whatever the group and other bits of the umask
    // allow.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Every level exists: success, with EEXIST left behind.
    error = 0;
    // Callers must go by the returned value: error can be nonzero after a success.
    EXPECT_EQ(u::create_directory(base + "//p//q//r//", error), 0);
    EXPECT_EQ(error, EEXIST);

    // A level that cannot be made stops the walk.
    writeFile(dir.file("file"), "x");
    error = 0;
    // Making "file" gives EEXIST, which passes as an existing level although it is a regular file.
    // The next level, "file/below", then gives ENOTDIR, and that ends the walk with -1.
    EXPECT_EQ(u::create_directory(base + "//file//below//deeper//", error), -1);
    EXPECT_EQ(error, ENOTDIR);
}

// ---- Removing, renaming -----------------------------------------------------------------

TEST(FileHelpers, DeletesOnlyEmptyFolders) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("hidden").c_str(), 0700), 0);
    // A name with a leading dot still counts as content. A check for emptiness that overlooked
    // such names would take this folder for an empty one.
    writeFile(dir.file("hidden/.dot"), "x");
    EXPECT_EQ(u::delete_directory(w(dir.file("hidden"))), -1);
    EXPECT_TRUE(is_dir(dir.file("hidden")));
    EXPECT_EQ(readFile(dir.file("hidden/.dot")), "x");

    ASSERT_EQ(::mkdir(dir.file("empty").c_str(), 0700), 0);
    EXPECT_EQ(u::delete_directory(w(dir.file("empty"))), 0);
    EXPECT_FALSE(is_dir(dir.file("empty")));
    EXPECT_EQ(u::delete_directory(w(dir.file("missing"))), -1);
}

TEST(FileHelpers, DeletesAndRenamesFilesWithErrno) {
    TempDir dir;
    writeFile(dir.file("a"), "x");
    int error = 0;
    EXPECT_EQ(u::rename_file(w(dir.file("a")), w(dir.file("b")), error), 0);
    EXPECT_EQ(error, 0);
    // The first rename moved "a" away, so the same source is now missing and errno is handed back
    // through error.
    EXPECT_EQ(u::rename_file(dir.file("a"), dir.file("c"), error), -1);
    EXPECT_EQ(error, ENOENT);
    // The failed rename left ENOENT here; it is cleared so that the check after the deletion shows
    // that a success reports no error.
    error = 0;
    EXPECT_EQ(u::delete_file(dir.file("b"), error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(u::delete_file(w(dir.file("b")), error), -1);
    EXPECT_EQ(error, ENOENT);
}

// ---- Copies ----------------------------------------------------------------------------

TEST(FileHelpers, CopyReplacesTheDestinationWhole) {
    TempDir dir;
    writeFile(dir.file("src"), "new record");
    // The old content is longer on purpose: 31 bytes against 10. Writing over it without cutting
    // it off would leave 21 old bytes behind the new record.
    writeFile(dir.file("dst"), "an older and much longer record");
    EXPECT_EQ(u::copy_file(dir.file("src"), dir.file("dst")), 0);
    EXPECT_EQ(readFile(dir.file("dst")), "new record");
    EXPECT_EQ(u::copy_file(w(dir.file("src")), w(dir.file("fresh"))), 0);
    EXPECT_EQ(readFile(dir.file("fresh")), "new record");
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("fresh").c_str(), &st), 0);
    // The umask can be read only by setting it, so it is set to 0 and put back at once. With a
    // mask of 022 the expected mode is 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    // The exact set of names also shows that the copies left no temporary file behind.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src", "dst", "fresh"}));
}

// An empty or missing source, or a destination that cannot be replaced, gives -1 and
// leaves the destination as it was, with no temporary file beside it.
TEST(FileHelpers, FailedCopyKeepsTheDestination) {
    TempDir dir;
    writeFile(dir.file("empty"), "");
    writeFile(dir.file("dst"), "backup");
    writeFile(dir.file("src"), "data");
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
    EXPECT_EQ(u::copy_file(dir.file("empty"), dir.file("dst")), -1);
    EXPECT_EQ(u::copy_file(dir.file("missing"), dir.file("dst")), -1);
    EXPECT_EQ(u::copy_file(w(dir.path()), w(dir.file("dst"))), -1);   // a folder is no file
    EXPECT_EQ(readFile(dir.file("dst")), "backup");
    // The source is good this time, so the failure comes from the destination: a regular file
    // cannot take the place of a folder.
    EXPECT_EQ(u::copy_file(dir.file("src"), dir.file("folder")), -1);
    EXPECT_TRUE(is_dir(dir.file("folder")));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"empty", "dst", "src", "folder"}));
}

// A child whose file-size limit is below the source's size: every copier fails, and the
// old destination keeps its bytes.
TEST(FileHelpers, CopiesFailSafelyAtTheFileSizeLimit) {
    TempDir dir;
    // At 64 KiB the source is four times the 16 KiB limit set below, so a copy fails partway
    // through its data rather than at the opening of a file.
    const std::string big(64 * 1024, 'N');
    const std::string old = "old destination";
    writeFile(dir.file("src"), big);
    for (const char* d : {"dst1", "dst2", "dst3"}) writeFile(dir.file(d), old);

    // The limit applies to the whole process, and an unprivileged process cannot raise a lowered
    // hard limit again. A child takes it, so the other tests keep theirs.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit on both paths, which skips destructors and exit handlers.
    // Returning normally would run the cleanup of dir, and the rest of the test program, a second
    // time.
    if (pid == 0) {
        // By default SIGXFSZ kills the process at the limit. Ignored, it lets the write fail with
        // an error that the copier has to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{16 * 1024, 16 * 1024};
        // The value 100 cannot be confused with a result, since the three bits below give at most
        // 7.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
        int failures = 0;
        boost::system::error_code ec;
        // This overload reports through ec instead of a returned value. The three calls set the
        // bits 1, 2 and 4, so an exit status of 5 would mean that the second copier wrongly
        // succeeded.
        u::copy_file(dir.file("src"), dir.file("dst1"), ec);
        if (ec) failures |= 1;
        if (u::copy_file(dir.file("src"), dir.file("dst2")) == -1) failures |= 2;
        if (u::copy_file(w(dir.file("src")), w(dir.file("dst3"))) == -1) failures |= 4;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Fails if a signal ended the child, in which case the exit status would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7) << "each bit is one copier that failed";
    for (const char* d : {"dst1", "dst2", "dst3"}) EXPECT_EQ(readFile(dir.file(d)), old) << d;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src", "dst1", "dst2", "dst3"}));
}

// ---- Listing ------------------------------------------------------------------------------

int starts_with_log(const struct dirent* e) { return std::strncmp(e->d_name, "log_", 4) == 0; }

TEST(FileHelpers, ListsOneFolderSortedThroughTheFilter) {
    TempDir dir;
    for (const char* n : {"log_c.zip", "log_a.zip", "other", "log_b.zip"}) writeFile(dir.file(n), "x");
    // The filter looks at the name alone, so this folder is listed like a file. The matching file
    // inside it must not appear, because the listing does not go down into subfolders.
    ASSERT_EQ(::mkdir(dir.file("log_sub").c_str(), 0700), 0);
    writeFile(dir.file("log_sub/log_inner.zip"), "x");

    // The vector starts with an entry to show that results are added behind what is already there;
    // a caller who reuses a vector must clear it first.
    std::vector<std::wstring> names = {L"kept"};
    EXPECT_EQ(u::find_file_recursive(w(dir.path()), names, starts_with_log), 0);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"kept", L"log_a.zip", L"log_b.zip", L"log_c.zip", L"log_sub"}));

    std::vector<std::wstring> all;
    EXPECT_EQ(u::find_file_recursive(w(dir.path()), all, nullptr), 0);
    EXPECT_EQ(all.size(), 7u);   // ".", "..", four files and the subfolder
    EXPECT_EQ(all[0], L".");

    std::vector<std::wstring> none = {L"x"};
    // A missing folder also gives 0 and adds nothing, so the returned value does not tell it from
    // a folder without matches.
    EXPECT_EQ(u::find_file_recursive(w(dir.file("missing")), none, starts_with_log), 0);
    EXPECT_EQ(none, std::vector<std::wstring>{L"x"});
}

// ---- Descriptors -----------------------------------------------------------------------------

TEST(FileHelpers, VectoredWriteLaysTheBuffersDownInOrderBeyondOneCallsLimit) {
    // More buffers than one pwritev takes, of uneven lengths (some empty), at an offset.
    std::vector<std::string> parts;
    std::string expected;
    for (int i = 0; i < IOV_MAX + 300; ++i) {
        // Lengths run from 0 to 6 and letters from a to z, so a lost, repeated or swapped buffer
        // shows in the text. For example, i = 8 gives "i", i = 9 gives "jj", and i = 14 gives an
        // empty part.
        parts.push_back(std::string(static_cast<std::size_t>(i % 7), static_cast<char>('a' + i % 26)));
        expected += parts.back();
    }
    std::vector<iovec> bufs;
    // The pointers are taken after the last push_back. Growing parts later would move the strings
    // and leave the entries pointing at old memory.
    for (auto& p : parts) bufs.push_back(iovec{p.data(), p.size()});
    TempDir dir;
    std::uint32_t fd = 0;
    int error = 0;
    ASSERT_EQ(u::create_file(w(dir.file("v")), fd, O_RDWR | O_CREAT, error), 0);
    ASSERT_EQ(u::write_file(fd, "0123456789", 0, 10, error), 0);
    // Starts at offset 4, inside the ten digits written before: "0123" must survive, and "456789"
    // is overwritten by the much longer vectored data.
    ASSERT_EQ(u::write_file(fd, bufs.data(), static_cast<int>(bufs.size()), 4, error), 0);
    std::string back(4 + expected.size(), '\0');
    ASSERT_EQ(u::read_file(fd, back.data(), 0, static_cast<std::int32_t>(back.size()), error), 0);
    EXPECT_EQ(back, "0123" + expected);
    // The cast picks the overload that takes buffers. With a count of 0 the null pointer is
    // accepted and the call succeeds.
    EXPECT_EQ(u::write_file(fd, static_cast<iovec const*>(nullptr), 0, 0, error), 0) << "nothing to write";
    u::close_file(fd);
    error = 0;
    // Closing replaced fd with the closed marker, so this write fails with EBADF and cannot reach
    // another file that was given the old number.
    EXPECT_EQ(u::write_file(fd, bufs.data(), static_cast<int>(bufs.size()), 0, error), -1);
    EXPECT_EQ(error, EBADF);
}

TEST(FileHelpers, ReadsAndWritesExactLengthsAtOffsets) {
    TempDir dir;
    std::uint32_t fd = 0;
    int error = 0;
    // With the mask at 0 the file shows the exact mode that create_file asks for. The old mask is
    // put back before the first ASSERT, which could otherwise leave the test with the mask still
    // changed.
    const mode_t mask = ::umask(0);
    const int made = u::create_file(w(dir.file("f")), fd, O_RDWR | O_CREAT, error);
    ::umask(mask);
    ASSERT_EQ(made, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(static_cast<int>(fd), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u) << "never executable";

    EXPECT_EQ(u::write_file(fd, "hello world", 0, 11, error), 0);
    // Replaces the single byte at offset 6 and leaves the length at 11, so "hello world" becomes
    // "hello World".
    EXPECT_EQ(u::write_file(fd, "W", 6, 1, error), 0);
    EXPECT_EQ(u::flush(fd, error), 0);
    char buf[16] = {};
    EXPECT_EQ(u::read_file(fd, buf, 0, 11, error), 0);
    EXPECT_EQ(std::string(buf, 11), "hello World");
    EXPECT_EQ(u::read_file(fd, buf, 6, 5, error), 0);
    EXPECT_EQ(std::string(buf, 5), "World");

    // Short, empty and past-the-end reads all fail.
    EXPECT_EQ(u::read_file(fd, buf, 8, 5, error), -1);
    EXPECT_EQ(u::read_file(fd, buf, 11, 1, error), -1);
    EXPECT_EQ(u::read_file(fd, buf, 100, 4, error), -1);
    EXPECT_EQ(u::read_file(fd, buf, 0, 0, error), -1);

    EXPECT_EQ(u::close_file(fd), 0);
    EXPECT_EQ(fd, u::closed_descriptor);
    // A second close also succeeds, so cleanup code may close without first asking whether the
    // descriptor is still open.
    EXPECT_EQ(u::close_file(fd), 0);
    EXPECT_EQ(fd, u::closed_descriptor);
    error = 0;
    EXPECT_EQ(u::read_file(fd, buf, 0, 1, error), -1);
    EXPECT_EQ(error, EBADF);
    error = 0;
    EXPECT_EQ(u::flush(fd, error), -1);
    EXPECT_EQ(error, EBADF);

    // A number other than the marker is put in first, to show that a failed create_file overwrites
    // it. The caller is not left with a stale descriptor that looks usable.
    fd = 7;
    EXPECT_EQ(u::create_file(w(dir.file("missing/f")), fd, O_RDWR, error), -1);
    EXPECT_EQ(fd, u::closed_descriptor);
    EXPECT_EQ(error, ENOENT);
}

// ---- file_stream and file_open ----------------------------------------------------------------

TEST(FileStream, OpensWithTheFlagsItsModeSelects) {
    TempDir dir;
    char buf[8] = {};
    {
        u::file_stream s(dir.file("new"));
        EXPECT_EQ(s.open(0), -1) << "mode 0 is write-only without O_CREAT";
    }
    {
        u::file_stream s(w(dir.file("new")));
        // Creating does not imply reading: without fs_read the stream is write-only, which is why
        // the read below fails.
        ASSERT_EQ(s.open(u::fs_create), 0);   // write-only, created
        EXPECT_EQ(s.write("abcdef", 0, 6), 0);
        EXPECT_EQ(s.read(buf, 0, 1), -1);
    }
    {
        u::file_stream s(dir.file("new"));
        ASSERT_EQ(s.open(u::fs_read), 0);   // read-only
        EXPECT_EQ(s.read(buf, 2, 3), 0);
        EXPECT_EQ(std::string(buf, 3), "cde");
        // The file holds 6 bytes, so from offset 4 only 2 remain of the 3 requested. A partial
        // read counts as a failure here as well.
        EXPECT_EQ(s.read(buf, 4, 3), -1) << "short read";
        EXPECT_EQ(s.write("x", 0, 1), -1);
    }
    {
        u::file_stream s(dir.file("new"));
        ASSERT_EQ(s.open(u::fs_read | u::fs_create | u::fs_append), 0);
        // At offset 0 a plain write would turn "abcdef" into "ghcdef"; in append mode the result
        // is "abcdefgh".
        EXPECT_EQ(s.write("gh", 0, 2), 0);   // appended whatever the offset
        EXPECT_EQ(s.close(), 0);
        EXPECT_EQ(s.read(buf, 0, 1), -1) << "closed";
    }
    EXPECT_EQ(readFile(dir.file("new")), "abcdefgh");
    {
        u::file_stream s(dir.file("new"));
        // Opening alone empties the file; nothing is written in this block.
        ASSERT_EQ(s.open(u::fs_read | u::fs_create | u::fs_truncate), 0);
    }
    EXPECT_EQ(readFile(dir.file("new")), "");

    std::FILE* f = u::file_open(nullptr, w(dir.file("new")).c_str(), L"w");
    ASSERT_NE(f, nullptr);
    std::fputs("via stdio", f);
    // The text may still sit in the stdio buffer until the stream is closed, so the file is read
    // back only afterwards.
    std::fclose(f);
    EXPECT_EQ(readFile(dir.file("new")), "via stdio");
    // The narrow overload reports a failed open with a null pointer, which the caller must check
    // before using the stream.
    EXPECT_EQ(u::file_open(nullptr, dir.file("missing/x").c_str(), "r"), nullptr);
}

}  // namespace
