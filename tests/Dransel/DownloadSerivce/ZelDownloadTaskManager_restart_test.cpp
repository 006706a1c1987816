// The download task manager across a crash: the driver program (the manager and the
// engine as the application runs them) downloads two "http" tasks from a throttled
// nginx on loopback, is killed with SIGKILL mid-download and started again on the same
// HOME with the start flag: the lists come back in sid order and both tasks finish with
// the sources' bytes.
#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <Poco/DigestEngine.h>
#include <Poco/SHA1Engine.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace restart_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string sha1Hex(std::string const& bytes) {
    Poco::SHA1Engine sha;
    sha.update(bytes);
    return Poco::DigestEngine::digestToHex(sha.digest());
}

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string readAll(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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
    support::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    std::string const www = dir.path() + "/www";
    std::string const home = dir.path() + "/home";
    std::string const save = dir.path() + "/save";
    for (auto const& d : {www, home, save}) fs::create_directories(d);
    ::chmod(www.c_str(), 0755);
    // Two sources of different sizes (the saved files are told apart by size).
    std::mt19937 random(20261214);
    std::vector<std::string> sources;
    for (std::size_t size : {std::size_t(4) << 20, (std::size_t(4) << 20) + 1000}) {
        std::string bytes(size, '\0');
        for (auto& c : bytes) c = static_cast<char>(random());
        std::string const name = www + "/movie" + std::to_string(sources.size()) + ".bin";
        std::ofstream(name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ::chmod(name.c_str(), 0644);
        sources.push_back(std::move(bytes));
    }
    std::string const accessLog = dir.file("access.log");
    support::NginxServer nginx(www, "sendfile off; limit_rate 512k; access_log " + accessLog + ";");
    std::string const url0 = nginx.url("/movie0.bin"), url1 = nginx.url("/movie1.bin");
    std::string const hash0 = upper(sha1Hex(url0)), hash1 = upper(sha1Hex(url1));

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

}  // namespace restart_test
