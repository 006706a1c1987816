// Folder bookmarks over a real store: what is stored, what a load reports on standard
// output, and the check against folders loaded at launch.
#include "Corbelle/store/ZelPathBookmark.hpp"

#include "CountingStore.hpp"
#include "StoreTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using corbelle::ZelPathBookmark;
using corbelle::test::CountingStore;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

class ZelPathBookmarkTest : public ::testing::Test {
protected:
    // Loads and waits for the load; returns what it printed.
    std::string load(ZelPathBookmark& b) {
        CaptureStdout();
        b.loadAllBookmark();
        b.dispatch_currentQueue.sync([] {});
        return GetCapturedStdout();
    }
    std::string add(ZelPathBookmark& b, const std::string& path) {
        CaptureStdout();
        b.addBookmark(path);
        return GetCapturedStdout();
    }
    // PATH|BOOKMARK (as text) of every row.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        store.KXDataBase::queryBookmarkTable([&](corbelle::ResultSet& rs) {
            while (rs.next()) {
                const auto bytes = rs.bytes("BOOKMARK");
                out.push_back(rs.text("PATH").value_or("<null>") + "|" +
                              (bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<null>")));
            }
            rs.close();
        });
        return out;
    }
    std::string folder(const std::string& name) {
        const std::string path = dir.file(name);
        std::filesystem::create_directories(path);
        return path;
    }

    support::TempDir dir;
    CountingStore store{dir.file("kestrel.sqlite")};
    ZelPathBookmark bookmarks{store};
};

using Strings = std::vector<std::string>;

} // namespace

TEST_F(ZelPathBookmarkTest, AnEmptyTableLoadsNothingAndPrintsNothing) {
    EXPECT_EQ(load(bookmarks), "");
    EXPECT_TRUE(bookmarks.pathArray().empty());
    EXPECT_EQ(store.queryBookmarkCalls, 1);
}

TEST_F(ZelPathBookmarkTest, AFolderIsStoredAsItsCanonicalPathAndLoadsAsAllowed) {
    const std::string real = folder("downloads");
    std::filesystem::create_symlink(real, dir.file("via-link"));
    const std::string given = dir.file("via-link") + "/./";
    EXPECT_EQ(add(bookmarks, given), "");
    const std::string canonical = std::filesystem::canonical(real).string();
    EXPECT_EQ(rows(), (Strings{given + "|" + canonical}));
    EXPECT_TRUE(bookmarks.pathArray().empty()); // adding never changes the loaded list

    ZelPathBookmark nextRun(store);
    EXPECT_EQ(load(nextRun), "allow yes\n");
    EXPECT_EQ(nextRun.pathArray(), (Strings{given}));
}

TEST_F(ZelPathBookmarkTest, ARemovedFolderLoadsAsNotAllowedAndStays) {
    const std::string kept = folder("kept"), gone = folder("gone");
    add(bookmarks, gone);
    add(bookmarks, kept);
    std::filesystem::remove(gone);
    // A folder replaced by a file no longer resolves either.
    const std::string replaced = folder("replaced");
    add(bookmarks, replaced);
    std::filesystem::remove(replaced);
    support::writeFile(replaced, "now a file");

    EXPECT_EQ(load(bookmarks), "allow no\nallow yes\nallow no\n");
    EXPECT_EQ(bookmarks.pathArray(), (Strings{gone, kept, replaced}));
    EXPECT_EQ(rows().size(), 3u);
}

TEST_F(ZelPathBookmarkTest, AddingALoadedFolderStoresNothing) {
    const std::string a = folder("a");
    add(bookmarks, a);
    load(bookmarks);
    add(bookmarks, a);
    EXPECT_EQ(store.addBookmarkCalls, 1);
    // The check is on the exact text: another spelling of the folder is stored again.
    add(bookmarks, a + "/");
    EXPECT_EQ(store.addBookmarkCalls, 2);
}

TEST_F(ZelPathBookmarkTest, APathThatIsNoFolderStoresNothingAndSaysWhy) {
    const std::string missing = dir.file("missing");
    const std::string out = add(bookmarks, missing);
    EXPECT_NE(out.find(missing), std::string::npos) << out;
    EXPECT_NE(out.find("No such file or directory"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);

    support::writeFile(dir.file("file"), "x");
    EXPECT_NE(add(bookmarks, dir.file("file")).find("Not a directory"), std::string::npos);
    // A control character in the path cannot break the one-line report.
    const std::string odd = add(bookmarks, dir.file("line\nbreak"));
    EXPECT_EQ(std::count(odd.begin(), odd.end(), '\n'), 1) << odd;
    EXPECT_NE(odd.find("line\\x0Abreak"), std::string::npos) << odd;
    EXPECT_EQ(store.addBookmarkCalls, 0);
}

TEST_F(ZelPathBookmarkTest, ANewFolderAddedTwiceIsStoredTwiceAndLoadsTwice) {
    const std::string a = folder("a");
    add(bookmarks, a);
    add(bookmarks, a);
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_TRUE(bookmarks.pathArray().empty());
    EXPECT_EQ(load(bookmarks), "allow yes\nallow yes\n");
    // A second load appends everything again.
    EXPECT_EQ(load(bookmarks), "allow yes\nallow yes\n");
    EXPECT_EQ(bookmarks.pathArray(), (Strings{a, a, a, a}));
}

TEST_F(ZelPathBookmarkTest, RowsTheClassNeverWritesAreHandled) {
    const std::string a = folder("a");
    store.kDBQueue().inDatabase([&](corbelle::Database& db) {
        db.executeUpdate("INSERT INTO BOOKMARK (PATH,BOOKMARK) values (NULL, NULL)");
        db.executeUpdate("INSERT INTO BOOKMARK (PATH,BOOKMARK) values (?, NULL)", {std::string_view("/no/data")});
        db.executeUpdate("INSERT INTO BOOKMARK (PATH,BOOKMARK) values (?, ?)",
                         {std::string_view("relative"), std::string_view("relative/path")});
    });
    add(bookmarks, a);
    // The row without a path is skipped; the others do not resolve.
    EXPECT_EQ(load(bookmarks), "allow no\nallow no\nallow yes\n");
    EXPECT_EQ(bookmarks.pathArray(), (Strings{"/no/data", "relative", a}));
}

TEST_F(ZelPathBookmarkTest, ARefusedFolderLoadsSilently) {
    if (::geteuid() == 0) GTEST_SKIP() << "root is granted every folder, so refusal cannot be shown";
    const std::string locked = folder("locked");
    add(bookmarks, locked);
    ::chmod(locked.c_str(), 0500); // readable and searchable, not writable
    EXPECT_EQ(load(bookmarks), "");
    EXPECT_EQ(bookmarks.pathArray(), (Strings{locked}));
    ::chmod(locked.c_str(), 0700);
}

TEST_F(ZelPathBookmarkTest, AddWaitsForALoadInProgress) {
    const std::string a = folder("a");
    add(bookmarks, a);
    // Queue a load and, right behind it, an add of the same folder: the add's check runs
    // after the load has appended the folder, so nothing is stored.
    CaptureStdout();
    bookmarks.loadAllBookmark();
    bookmarks.addBookmark(a);
    GetCapturedStdout();
    EXPECT_EQ(store.addBookmarkCalls, 1);
}
