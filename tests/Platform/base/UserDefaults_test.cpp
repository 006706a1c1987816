// User defaults: typed values that survive a reload, the file's mode, setting aside a
// corrupt file, and a writer killed in the middle of a write.
#include "base/UserDefaults.hpp"

#include "base/StandardFolders.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using platform::JsonValue;
using platform::UserDefaults;

namespace {

// Settings are written through one UserDefaults object and read back through a second one on the
// same path, so what is compared has been through the file and not just through memory. The file
// itself is checked too: its mode, its exact text, and whether it or its ".corrupt" neighbour
// exists, which is what this helper answers. The later cases put pressure on the writing, first
// with several threads sharing one object, then with a child process that is killed while it
// writes.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

TEST(UserDefaults, ValuesKeepTheirTypesAcrossAReload) {
    support::TempHome home;
    const std::string path = UserDefaults::standardPath();
    EXPECT_EQ(path, platform::StandardFolders::config() + "/brivano/defaults.json");
    // Pairs such as 2 and 2.0, or true and 1, are here because a careless round trip would merge
    // them.
    const JsonValue::Object written = {
        {"two", 2},
        {"twoPoint", 2.0},
        {"yes", true},
        {"one", 1},
        {"nothing", nullptr},
        {"text", "Grüße \"quoted\"\n"},
        {"list", JsonValue::Array{1, 1.5, "x", false}},
        {"VelmoraUDID", JsonValue::Object{{"VelmoraUDID", std::string(64, 'A')}}},
    };
    {
        UserDefaults defaults(path);
        for (const auto& [key, value] : written) EXPECT_TRUE(defaults.set(key, value)) << key;
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode must
    // be exactly read and write for the owner.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    UserDefaults reloaded(path);
    for (const auto& [key, value] : written) {
        auto back = reloaded.object(key);
        ASSERT_TRUE(back.has_value()) << key;
        // The type is compared apart from the value, so a 2.0 that came back as the integer 2
        // fails here however equality treats numbers.
        EXPECT_EQ(back->type(), value.type()) << key;
        EXPECT_EQ(*back, value) << key;
    }
    EXPECT_EQ(reloaded.integer("two"), 2);
    // The typed getters do not convert: an integer is no real, a boolean is no integer, and a
    // mismatch answers nullopt just as an absent key does.
    EXPECT_EQ(reloaded.real("two"), std::nullopt);
    EXPECT_EQ(reloaded.real("twoPoint"), 2.0);
    EXPECT_EQ(reloaded.integer("twoPoint"), std::nullopt);
    EXPECT_EQ(reloaded.boolean("yes"), true);
    EXPECT_EQ(reloaded.integer("yes"), std::nullopt);
    EXPECT_EQ(reloaded.boolean("one"), std::nullopt);
    EXPECT_EQ(reloaded.string("text"), "Grüße \"quoted\"\n");
    EXPECT_EQ(reloaded.string("two"), std::nullopt);
    EXPECT_EQ(reloaded.object("absent"), std::nullopt);
}

TEST(UserDefaults, RegisteredDefaultsAnswerOnlyForAbsentKeysAndAreNeverWritten) {
    support::TempHome home;
    const std::string path = UserDefaults::standardPath();
    UserDefaults defaults(path);
    defaults.registerDefaults({{"MENU_PREFERENCE_EXIT_INFO", 1}, {"volume", 0.5}});
    EXPECT_EQ(defaults.integer("MENU_PREFERENCE_EXIT_INFO"), 1);
    // Registering alone must not create the file.
    EXPECT_FALSE(exists(path));

    ASSERT_TRUE(defaults.set("MENU_PREFERENCE_EXIT_INFO", 0));
    EXPECT_EQ(defaults.integer("MENU_PREFERENCE_EXIT_INFO"), 0);
    // Removing the stored 0 uncovers the registered 1 again.
    ASSERT_TRUE(defaults.remove("MENU_PREFERENCE_EXIT_INFO"));
    EXPECT_EQ(defaults.integer("MENU_PREFERENCE_EXIT_INFO"), 1);
    EXPECT_TRUE(defaults.remove("never set"));

    // The one stored key is gone, so an empty object remains; the registered volume of 0.5 must
    // not have slipped into the file with the earlier writes.
    EXPECT_EQ(support::readFile(path), "{}\n");
    UserDefaults reloaded(path);
    EXPECT_EQ(reloaded.object("volume"), std::nullopt);
}

TEST(UserDefaults, ValuesWithoutAFaithfulFormAreRefusedAndChangeNothing) {
    support::TempHome home;
    UserDefaults defaults(UserDefaults::standardPath());
    ASSERT_TRUE(defaults.set("kept", "value"));
    const std::string before = support::readFile(defaults.path());
    // JSON has no number for NaN, and the bytes FF and FE never occur in valid UTF-8, whether in a
    // value or in a key.
    EXPECT_FALSE(defaults.set("nan", std::nan("")));
    // This key already holds a value, so the refusal must also leave the old one in place.
    EXPECT_FALSE(defaults.set("kept", "\xFF\xFE"));
    EXPECT_FALSE(defaults.set("\xFF", 1));
    EXPECT_EQ(defaults.string("kept"), "value");
    EXPECT_EQ(defaults.object("nan"), std::nullopt);
    EXPECT_EQ(support::readFile(defaults.path()), before);
}

TEST(UserDefaults, CorruptFileIsSetAsideAndTheDefaultsStartEmpty) {
    // Among these, "[1, 2]" and "null" are valid JSON, but their root is not an object, so they
    // count as corrupt too.
    const std::string contents[] = {"", "{\"a\": 1", "[1, 2]", "null", "{\"a\": \"\xFF\"}", "\x00\x01garbage"};
    for (const std::string& bad : contents) {
        support::TempHome home;
        const std::string path = UserDefaults::standardPath();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        support::writeFile(path, bad);

        UserDefaults defaults(path);
        EXPECT_EQ(defaults.object("a"), std::nullopt) << bad;
        EXPECT_FALSE(exists(path)) << bad;
        // The bad bytes are kept unchanged under the new name.
        EXPECT_EQ(support::readFile(path + ".corrupt"), bad);

        ASSERT_TRUE(defaults.set("fresh", true));
        // A second object reads the path afresh, which shows that the new value reached the file
        // after the old one was moved away.
        EXPECT_EQ(UserDefaults(path).boolean("fresh"), true);
    }
}

TEST(UserDefaults, ConcurrentSettersAllLand) {
    support::TempHome home;
    const std::string path = UserDefaults::standardPath();
    {
        UserDefaults defaults(path);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 10; ++i) {
                    // Four threads with ten keys each give 40 distinct keys, k0_0 to k3_9, so an
                    // update lost between threads shows up as a missing key after the reload.
                    defaults.set("k" + std::to_string(t) + "_" + std::to_string(i), i);
                    // The answer is ignored, as k0_0 may not be set yet; the call is there to mix
                    // reads with the writes.
                    defaults.integer("k0_0");
                }
            });
        }
        for (auto& th : threads) th.join();
    }
    UserDefaults reloaded(path);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 10; ++i) EXPECT_EQ(reloaded.integer("k" + std::to_string(t) + "_" + std::to_string(i)), i);
    }
}

// A writer process killed at an arbitrary point leaves the old or the new file,
// never a torn one: each round kills a child that rewrites a large value in a loop.
TEST(UserDefaults, WriterKilledMidWriteLeavesAParsableFile) {
    support::TempHome home;
    const std::string path = UserDefaults::standardPath();
    for (int round = 0; round < 6; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            UserDefaults defaults(path);
            // The loop has no exit, so the child never returns into the test runner; only the kill
            // ends it.
            for (std::int64_t i = 0;; ++i) {
                // Each blob is a single letter repeated, "a" for pass 0, "z" for 25 and "a" again
                // for 26, so a mix of two neighbouring writes would contain two letters.
                const char fill = static_cast<char>('a' + i % 26);
                defaults.set("blob", std::string(512 * 1024, fill));
            }
        }
        // Let the child get through a few writes, then kill it wherever it is.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!exists(path) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        // The pause grows from 3 ms in round 0 to 23 ms in round 5, to hit different points of a
        // write. From round 1 on the file is left over from the round before, so the wait above
        // ends at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + 4 * round));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        // Reaping the child makes sure that no writer is left when the file is read.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        UserDefaults reloaded(path);
        // Opening a file that does not parse would have set it aside, so a missing ".corrupt"
        // means it was read whole.
        EXPECT_FALSE(exists(path + ".corrupt")) << "round " << round;
        auto blob = reloaded.string("blob");
        ASSERT_TRUE(blob.has_value()) << "round " << round;
        ASSERT_EQ(blob->size(), 512u * 1024u);
        // Finding no character other than the first proves that the blob comes from one write.
        EXPECT_EQ(blob->find_first_not_of(blob->front()), std::string::npos);
    }
}
