// The private store: blobs per type in 0600 files under the data folder, replaced
// whole, refused types, and the general store following the environment.
#include "base/PrivateStore.hpp"

#include "base/StandardFolders.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <thread>

using platform::PrivateStore;

namespace {

// Tests the blob store on a real file system inside temporary folders. A type name doubles as the
// file name, so the tests look both at what data returns and at the files themselves: their bytes,
// permissions and neighbours. Writes replace a blob whole, bad type names fail in every operation,
// and reads take only regular files. The general store works out its folder again at each call, so
// a temporary home has to stay alive while its data is in use.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    // Directory iteration has no defined order, so sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(PrivateStore, GeneralStoreKeepsEachTypeInAPrivateFileUnderTheDataFolder) {
    support::TempHome home;
    PrivateStore& store = PrivateStore::general();
    EXPECT_EQ(store.folder(), platform::StandardFolders::data() + "/brivano");
    EXPECT_FALSE(store.data("org.Example"));

    // The explicit length of 16 takes in the NUL and the four characters after it; a C string
    // would end at the NUL and hide a store that cuts blobs there.
    const std::string blob("{\"k\": \"v\"}\n\0tail", 16);
    ASSERT_TRUE(store.setData("org.Example", blob));
    EXPECT_EQ(store.data("org.Example"), blob);
    const std::string file = store.folder() + "/org.Example";
    EXPECT_EQ(support::readFile(file), blob);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(store.folder()), 0700u);

    // Replacing leaves one whole file and no temporary one beside it.
    ASSERT_TRUE(store.setData("org.Example", "second"));
    EXPECT_EQ(store.data("org.Example"), "second");
    EXPECT_EQ(namesIn(store.folder()), std::vector<std::string>{"org.Example"});

    EXPECT_TRUE(store.remove("org.Example"));
    EXPECT_FALSE(store.data("org.Example"));
    EXPECT_TRUE(store.remove("org.Example")); // already gone
}

TEST(PrivateStore, GeneralStoreFollowsTheEnvironmentAtEachCall) {
    std::string firstFolder;
    {
        support::TempHome home;
        ASSERT_TRUE(PrivateStore::general().setData("t", "one"));
        // Kept as a copy because the general store resolves to a different folder once this home
        // is gone.
        firstFolder = PrivateStore::general().folder();
    }
    support::TempHome other;
    EXPECT_NE(PrivateStore::general().folder(), firstFolder);
    EXPECT_FALSE(PrivateStore::general().data("t"));
}

TEST(PrivateStore, TypesThatAreNotPlainFileNamesAreRefused) {
    support::TempDir dir;
    PrivateStore store(dir.file("box"));
    // The last entry is six bytes with a NUL inside: as a C path it would shrink to "nul", a
    // different name from the one asked for.
    for (const std::string& type : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                   std::string("../escape"), std::string("nul\0in", 6)}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(PrivateStore::validType(type));
        EXPECT_FALSE(store.setData(type, "x"));
        EXPECT_FALSE(store.data(type));
        EXPECT_FALSE(store.remove(type));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("escape")));
    // The store's own folder must be missing too, which shows that a refused write stops before it
    // creates anything on disk.
    EXPECT_FALSE(std::filesystem::exists(dir.file("box")));
}

TEST(PrivateStore, SomethingOtherThanAFileUnderATypeReadsAsAbsent) {
    support::TempDir dir;
    std::filesystem::create_directories(dir.file("box/folder"));
    std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("box/link"));
    support::writeFile(dir.file("elsewhere"), "outside");
    ASSERT_EQ(::mkfifo(dir.file("box/fifo").c_str(), 0600), 0);
    PrivateStore store(dir.file("box"));
    EXPECT_FALSE(store.data("folder"));
    EXPECT_FALSE(store.data("link")); // a link is not followed out of the store
    EXPECT_FALSE(store.data("fifo")); // refused at once, not waited on for a writer
}

TEST(PrivateStore, DataIsReadUpToTheBoundGiven) {
    support::TempDir dir;
    PrivateStore store(dir.file("box"));
    ASSERT_TRUE(store.setData("blob", "0123456789"));
    // A bound below the size gives the leading bytes and not a failure, so a caller passing one
    // cannot tell a cut blob from a whole one by the result alone.
    EXPECT_EQ(store.data("blob", 4), "0123");
    EXPECT_EQ(store.data("blob", 10), "0123456789");
    EXPECT_EQ(store.data("blob"), "0123456789");
}

TEST(PrivateStore, ConcurrentWritersLeaveOneWholeBlob) {
    support::TempDir dir;
    PrivateStore store(dir.file("box"));
    // Each blob repeats one letter, so a mixture of two writes or a partly written file would
    // match neither string.
    const std::string a(100000, 'a'), b(100000, 'b');
    std::thread other([&] {
        for (int i = 0; i < 50; ++i) store.setData("t", a);
    });
    for (int i = 0; i < 50; ++i) {
        store.setData("t", b);
        const auto now = store.data("t");
        // EXPECT and a break are used here because a failed ASSERT would return at once and
        // destroy a thread that is still joinable, which ends the process.
        EXPECT_TRUE(now);
        if (!now) break; // the writer thread is joined below
        EXPECT_TRUE(*now == a || *now == b);
    }
    other.join();
    // Listed only after the join, when no write can be in progress, so any name besides "t" would
    // be a leftover.
    EXPECT_EQ(namesIn(dir.file("box")), std::vector<std::string>{"t"});
}
