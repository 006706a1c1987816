// The user's engine settings file through one start and stop of brivano itself (its
// own process, HOME of its own, offscreen): every section and key the user wrote is
// still there afterwards, with its value, beside what the engine adds (its run
// statistics), whichever way the file was laid out and also when the user edited it
// while the application ran.
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace {

// Full keys ("section.name", lower case) and their values, as the engine reads the file.
std::map<std::string, std::string> entries(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    std::string section;
    auto trim = [](std::string s) {
        const auto b = s.find_first_not_of(" \t\r");
        const auto e = s.find_last_not_of(" \t\r");
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    auto lower = [](std::string s) {
        for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (std::string line; std::getline(lines, line);) {
        line = trim(line);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            section = lower(trim(line.substr(1, line.find(']') - 1)));
            continue;
        }
        const auto eq = line.find('=');
        const std::string name = lower(trim(line.substr(0, eq)));
        out[section + "." + name] = eq == std::string::npos ? std::string() : trim(line.substr(eq + 1));
    }
    return out;
}

TEST(SettingsFile, AStartAndStopOfTheApplicationKeepsEveryUserSetting) {
    struct layout {
        char const* name;
        std::string at_start;
        // Written over the file by the user once the engine runs (empty: nothing), as an
        // editor saves it; the engine read the file before.
        std::string while_running;
    };
    const layout layouts[] = {
        {"as a user writes it: participation first, the deployment section after it",
         "[participation]\nenable_kernel_dump=1\nforce_check_web_token=1\nenable_upnp=0\n"
         "[deployment]\ndht_routers=\nstatistics_host=\nallow_loopback_peers=1\n",
         ""},
        {"as the scripts build it: sections repeated, blank lines, a comment, CRLF, a section of someone else's",
         "; mine\r\n[participation]\r\nenable_kernel_dump = 1\r\nforce_check_web_token=1\r\n\r\n"
         "[deployment]\r\ndht_routers=\r\n\r\n[participation]\r\nenable_upnp=0\r\n\r\n[mine]\r\nkept=yes\r\n",
         ""},
        {"edited by hand while the application runs",
         "[participation]\nenable_upnp=0\n",
         "[participation]\nenable_upnp=0\nenable_kernel_dump=1\nforce_check_web_token=1\n"
         "[deployment]\ndht_routers=\nstatistics_host=\nallow_loopback_peers=1\n"},
    };
    for (const layout& l : layouts) {
        SCOPED_TRACE(l.name);
        support::TempDir dir;
        const std::string home = dir.path() + "/home";
        const std::string runtime = dir.path() + "/run";
        std::filesystem::create_directories(home + "/Documents");
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        const std::string ini = home + "/Documents/kxkernel.ini";
        support::writeFile(ini, l.at_start);
        if (!l.while_running.empty()) support::writeFile(dir.path() + "/edited.ini", l.while_running);
        const auto written = entries(l.while_running.empty() ? l.at_start : l.while_running);

        // Started, edited when the layout says so once its engine listens, stopped with
        // SIGTERM (as a user's desktop session ends it), and waited for.
        int exitCode = -1;
        // The test program keeps SIGTERM blocked, and a child inherits that: the signal
        // goes to brivano itself (its own signal thread takes it), not through a wrapper.
        const std::string output = support::runCommand(
            "cd '" + dir.path() + "' && (HOME='" + home + "' XDG_RUNTIME_DIR='" + runtime + "' XDG_CONFIG_HOME='" +
                home + "/.config' XDG_DATA_HOME='" + home + "/.local/share' XDG_CACHE_HOME='" + home +
                "/.cache' QT_QPA_PLATFORM=offscreen '" BRIVANO_PROGRAM "' > out.txt 2>&1 & p=$!; "
                "i=0; while [ $i -lt 1200 ] && ! grep -q '^listening' out.txt; do sleep 0.1; i=$((i+1)); done; "
                "if [ -f edited.ini ]; then cat edited.ini > '" + ini + "'; fi; "
                "kill -TERM $p; i=0; while [ $i -lt 1200 ] && kill -0 $p 2>/dev/null; do sleep 0.1; i=$((i+1)); done; "
                "kill -KILL $p 2>/dev/null; wait $p; s=$?; cat out.txt; exit $s)",
            &exitCode);
        ASSERT_EQ(exitCode, 0) << output;
        ASSERT_NE(output.find("kxkernel destroy uses"), std::string::npos) << output;

        const auto after = entries(support::readFile(ini));
        for (const auto& [key, value] : written) {
            const auto found = after.find(key);
            ASSERT_NE(found, after.end()) << key << " was dropped; the file now:\n" << support::readFile(ini);
            EXPECT_EQ(found->second, value) << key;
        }
        EXPECT_NE(after.find("participation.total_running_count"), after.end()) << "the engine's statistics";
    }
}

}  // namespace
