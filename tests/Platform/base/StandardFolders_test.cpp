// Standard folders follow HOME and the XDG variables at each call.
#include "base/StandardFolders.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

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
