// Standard folders follow HOME and the XDG variables at each call.
#include "base/StandardFolders.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

// Environment overrides steer these checks: HOME, and where a case needs it an XDG variable, is
// pointed at a temporary folder or unset, and the path that comes back is compared with one built
// from that folder. Documents and downloads are also looked up on disk, because asking for them
// has to create them. The cases with several inputs run from tables, one row per setting.
TEST(StandardFolders, DocumentsIsCreatedUnderHome) {
    support::TempDir dir;
    support::ScopedEnv home("HOME", dir.path());
    const std::string docs = platform::StandardFolders::documents();
    EXPECT_EQ(docs, dir.path() + "/Documents");
    struct stat st {};
    ASSERT_EQ(stat(docs.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(StandardFolders, XdgVariablesCountOnlyWhenAbsolute) {
    support::TempDir dir;
    support::ScopedEnv home("HOME", dir.path());
    struct Row {
        const char* value;
        std::string expected;
    } rows[] = {
        {"/x/config", "/x/config"},
        {"relative", dir.path() + "/.config"},
        {"", dir.path() + "/.config"},
    };
    for (const Row& row : rows) {
        // Made inside the loop, so each row's value lasts for one pass only. The relative and the
        // empty value must both give .config under HOME.
        support::ScopedEnv xdg("XDG_CONFIG_HOME", std::string(row.value));
        EXPECT_EQ(platform::StandardFolders::config(), row.expected) << row.value;
    }
    support::ScopedEnv unset("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(platform::StandardFolders::data(), dir.path() + "/.local/share");
}

TEST(StandardFolders, MissingHomeFallsBackToWorkingFolder) {
    support::ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(platform::StandardFolders::home(), ".");
}

// A quoted absolute path or one starting with $HOME/ is taken, leading blanks are allowed and a
// trailing slash is dropped. A relative path, an unquoted one and $HOMEx, which is not $HOME
// followed by x, all fall back to Downloads under HOME.
TEST(StandardFolders, DownloadsFollowUserDirsElseHomeAndIsCreated) {
    support::TempDir dir;
    support::ScopedEnv home("HOME", dir.path());
    support::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path() + "/cfg");
    // "@" in a row stands for the temporary folder.
    struct Row {
        const char* file; // contents of user-dirs.dirs; nullptr: no file
        const char* expected;
    } rows[] = {
        {nullptr, "@/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "@/Fetched"},
        {"# comment\nXDG_MUSIC_DIR=\"$HOME/M\"\n  XDG_DOWNLOAD_DIR=\"@/abs/dl/\"\n", "@/abs/dl"},
        {"XDG_DOWNLOAD_DIR=\"relative\"\n", "@/Downloads"},
        {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", "@/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOMEx/y\"\n", "@/Downloads"},
    };
    const auto expand = [&](std::string text) {
        // The search resumes after the inserted path, so an "@" within the folder's own name is
        // not expanded again, which would never end.
        for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.path().size()))
            text.replace(at, 1, dir.path());
        return text;
    };
    for (const Row& row : rows) {
        std::filesystem::remove_all(dir.path() + "/cfg");
        if (row.file) {
            std::filesystem::create_directories(dir.path() + "/cfg");
            // The stream is a temporary, closed at the end of this statement, so the contents are
            // on file before downloads() looks for them.
            std::ofstream(dir.path() + "/cfg/user-dirs.dirs") << expand(row.file);
        }
        const std::string expected = expand(row.expected);
        EXPECT_EQ(platform::StandardFolders::downloads(), expected) << (row.file ? row.file : "(none)");
        struct stat st {};
        EXPECT_EQ(stat(expected.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
}
