// The download task manager across a crash: the driver program (the manager and the
// engine as the application runs them) downloads two "http" tasks from a throttled
// nginx on loopback, is killed with SIGKILL mid-download and started again on the same
// HOME with the start flag: the lists come back in sid order and both tasks finish with
// the sources' bytes. And across an exit(1) mid-download (on the main thread, or on a
// thread of its own while the main thread goes on), with the
// engine running and no shut-down done (an end that bypasses the application's): the
// process ends within a bound, with status 1 and no signal, the engine stopped on the
// way out, and the next run loads the task whole and finishes it.
#include "served_files_fixture.hpp"

#include "support/LoopbackServer.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace restart_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using served_files_test::readAll;
using served_files_test::sha1Hex;

std::vector<std::string> linesOf(std::string const& path) {
    std::vector<std::string> lines;
    std::istringstream in(readAll(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Polls (real time, bounded) the driver's output until `done` holds for it.
template <class Done>
bool waitForOutput(std::string const& log, support::ChildProcess& child, std::chrono::seconds limit, Done done) {
    auto const end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done(linesOf(log))) return true;
        if (!child.running()) return done(linesOf(log));
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(ZelDownloadTaskManagerRestart, KilledMidDownloadResumesInSidOrder) {
    // Two sources of different sizes (the saved files are told apart by size).
    served_files_test::ServedFiles files(
        {{"movie0.bin", std::size_t(4) << 20}, {"movie1.bin", (std::size_t(4) << 20) + 1000}},
        "sendfile off; limit_rate 512k;", true);
    support::TempDir& dir = files.dir();
    std::string const& home = files.home();
    std::string const& save = files.save();
    std::vector<std::string> const& sources = files.sources();
    std::string const accessLog = files.accessLog();
    std::string const url0 = files.url("movie0.bin"), url1 = files.url("movie1.bin");
    std::string const hash0 = served_files_test::httpTaskHash(url0), hash1 = served_files_test::httpTaskHash(url1);

    // First run: both added (the later one on top, sid 0), killed once both are under way.
    std::string const firstLog = dir.file("first.out");
    {
        support::ChildProcess first({"/usr/bin/env", "HOME=" + home, DOWNLOAD_TASK_DRIVER, save, url0, url1},
                                    firstLog);
        std::regex const midway("progress ([0-9A-F]{40}) state=1 progress=([0-9]+)");
        bool const underWay = waitForOutput(firstLog, first, 90s, [&](std::vector<std::string> const& lines) {
            std::set<std::string> going;
            for (auto const& line : lines) {
                std::smatch m;
                if (std::regex_search(line, m, midway) && std::stoi(m[2]) >= 50 && std::stoi(m[2]) < 700)
                    going.insert(m[1]);
            }
            return going.size() == 2;
        });
        ASSERT_TRUE(underWay) << readAll(firstLog);
        ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
        first.stop();
    }
    ASSERT_EQ(linesOf(firstLog).back().find("finished"), std::string::npos) << "killed before the end";

    // Second run with the start flag: the saved lists in sid order, both finish.
    std::string const secondLog = dir.file("second.out");
    support::ChildProcess second({"/usr/bin/env", "HOME=" + home, DOWNLOAD_TASK_DRIVER, save, "--start"}, secondLog);
    ASSERT_TRUE(waitForOutput(secondLog, second, 150s, [](std::vector<std::string> const& lines) {
        return std::find(lines.begin(), lines.end(), "driver exit") != lines.end();
    })) << readAll(secondLog);
    auto const lines = linesOf(secondLog);
    auto const loaded = std::find(lines.begin(), lines.end(), "loaded 2");
    ASSERT_NE(loaded, lines.end()) << readAll(secondLog);
    ASSERT_GE(lines.end() - loaded, 3);
    std::regex const task("task ([0-9A-F]{40}) sid=([0-9]+) state=([0-9]+) progress=([0-9]+)");
    std::smatch top, next;
    ASSERT_TRUE(std::regex_match(loaded[1], top, task)) << loaded[1];
    ASSERT_TRUE(std::regex_match(loaded[2], next, task)) << loaded[2];
    EXPECT_EQ(top[1], hash1);
    EXPECT_EQ(top[2], "0");
    EXPECT_EQ(next[1], hash0);
    EXPECT_EQ(next[2], "1");
    // The rows kept the progress reached before the kill.
    EXPECT_GT(std::stoi(top[4]), 0);
    EXPECT_GT(std::stoi(next[4]), 0);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "finished"), lines.end()) << readAll(secondLog);
    // Resumed, not started over: each file was asked for again from where the engine's
    // own record left it (a partial answer). That point may lie a little before the
    // progress the row showed, as the engine saves its record less often than each second.
    std::string const served = readAll(accessLog);
    for (char const* path : {"GET /movie0.bin", "GET /movie1.bin"})
        EXPECT_TRUE(std::regex_search(served, std::regex(std::string(path) + " HTTP/1\\.1\" 206 "))) << served;

    std::map<std::uintmax_t, std::string> saved;
    for (auto const& e : fs::recursive_directory_iterator(save))
        if (e.is_regular_file()) saved[e.file_size()] = e.path().string();
    for (auto const& source : sources) {
        ASSERT_TRUE(saved.count(source.size())) << "no saved file of " << source.size() << " bytes";
        EXPECT_EQ(sha1Hex(readAll(saved[source.size()])), sha1Hex(source));
    }
}

// exit(1) on the main thread, or on a thread of its own while the main thread goes on.
class ZelDownloadTaskManagerExit : public ::testing::TestWithParam<bool> {};

TEST_P(ZelDownloadTaskManagerExit, MidDownloadEndsWithinBoundsAndTheRecordsReloadWhole) {
    bool const onThread = GetParam();
    served_files_test::ServedFiles files({{"movie.bin", std::size_t(4) << 20}}, "sendfile off; limit_rate 512k;", true);
    support::TempDir& dir = files.dir();
    std::string const url = files.url("movie.bin");
    std::string const hash = served_files_test::httpTaskHash(url);

    std::string const firstLog = dir.file("first.out");
    {
        std::vector<std::string> command{"/usr/bin/env", "HOME=" + files.home(), DOWNLOAD_TASK_DRIVER, files.save(),
                                         "--exit-at", "100"};
        if (onThread) command.push_back("--exit-on-thread");
        command.push_back(url);
        support::ChildProcess first(command, firstLog);
        ASSERT_TRUE(waitForOutput(firstLog, first, 90s, [](std::vector<std::string> const& lines) {
            return std::find(lines.begin(), lines.end(), "exit 1") != lines.end();
        })) << readAll(firstLog);
        // The exit stops the engine (a few seconds at most) and ends: no hang on an
        // engine thread, no crash in a destructor. The bound only turns a hang into a
        // failure on a loaded machine.
        auto const exited = std::chrono::steady_clock::now();
        while (first.running() && std::chrono::steady_clock::now() - exited < 30s) std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(first.running()) << "still running 30 s after exit(1)\n" << readAll(firstLog);
        std::printf("exit(1) mid-download%s: the process ended %lld ms after it\n", onThread ? " on a thread" : "",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - exited)
                                               .count()));
        EXPECT_TRUE(WIFEXITED(first.status()) && WEXITSTATUS(first.status()) == 1)
            << "wait status " << first.status() << "\n" << readAll(firstLog);
    }
    std::string const first = readAll(firstLog);
    EXPECT_NE(first.find("kxkernel destroy"), std::string::npos) << "the engine was not stopped on the way out\n" << first;
    EXPECT_EQ(first.find("driver exit"), std::string::npos) << "the exit went through the normal end";
    EXPECT_EQ(first.find("Sanitizer"), std::string::npos) << first;

    std::string const secondLog = dir.file("second.out");
    support::ChildProcess second({"/usr/bin/env", "HOME=" + files.home(), DOWNLOAD_TASK_DRIVER, files.save(), "--start"},
                                 secondLog);
    ASSERT_TRUE(waitForOutput(secondLog, second, 150s, [](std::vector<std::string> const& lines) {
        return std::find(lines.begin(), lines.end(), "driver exit") != lines.end();
    })) << readAll(secondLog);
    auto const lines = linesOf(secondLog);
    auto const loaded = std::find(lines.begin(), lines.end(), "loaded 1");
    ASSERT_NE(loaded, lines.end()) << readAll(secondLog);
    ASSERT_GE(lines.end() - loaded, 2);
    std::smatch row;
    ASSERT_TRUE(std::regex_match(loaded[1], row, std::regex("task ([0-9A-F]{40}) sid=0 state=[0-9]+ progress=([0-9]+)")))
        << loaded[1];
    EXPECT_EQ(row[1], hash);
    EXPECT_GT(std::stoi(row[2]), 0) << "the progress reached before the exit was lost";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "finished"), lines.end()) << readAll(secondLog);
    std::string saved;
    for (auto const& e : fs::recursive_directory_iterator(files.save()))
        if (e.is_regular_file() && e.file_size() == files.sources()[0].size()) saved = readAll(e.path().string());
    EXPECT_EQ(sha1Hex(saved), sha1Hex(files.sources()[0]));
}

INSTANTIATE_TEST_SUITE_P(Callers, ZelDownloadTaskManagerExit, ::testing::Values(false, true),
                         [](::testing::TestParamInfo<bool> const& info) { return info.param ? "OwnThread" : "MainThread"; });

}  // namespace restart_test
