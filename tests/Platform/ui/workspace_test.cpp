// The workspace's opener: the argument reaches the program as one word whatever it
// holds, the call returns while the program still runs, and the ended program is
// reaped.
#include "ui/Workspace.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using platform::ui::Workspace;

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Waits for a condition that an outside program brings about; the bound is only a
// safety net on a loaded machine.
template <class F>
bool eventually(F condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Children of this process that ended and were not reaped.
int zombieChildren() {
    int count = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return -1;
    while (dirent* e = ::readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid() && state == 'Z') ++count;
    }
    ::closedir(proc);
    return count;
}

// A program that writes its arguments, one per line, to `record`, then waits for
// `release` to exist, and writes `ended` as it ends.
std::string recordingProgram(const support::TempDir& dir) {
    const std::string program = dir.file("opener");
    std::ofstream(program) << "#!/bin/sh\n"
                              "printf '%s\\n' \"$#\" \"$@\" > '" << dir.file("record.tmp") << "'\n"
                              "mv '" << dir.file("record.tmp") << "' '" << dir.file("record") << "'\n"
                              "while [ ! -e '" << dir.file("release") << "' ]; do sleep 0.02; done\n"
                              ": > '" << dir.file("ended") << "'\n";
    ::chmod(program.c_str(), 0755);
    return program;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class WorkspaceOpener : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Workspace::shared().openProgram();
        Workspace::shared().setOpenProgram(recordingProgram(dir_));
    }
    void TearDown() override { Workspace::shared().setOpenProgram(saved_); }

    // Opens through `open`, checks the one argument the program got, lets it end and
    // checks it was reaped.
    void expectOpened(bool started, const std::string& argument) {
        ASSERT_TRUE(started);
        ASSERT_TRUE(eventually([&] { return exists(dir_.file("record")); }));
        // The call came back while the program was still waiting for its release.
        EXPECT_FALSE(exists(dir_.file("release")));
        EXPECT_EQ(readAll(dir_.file("record")), "1\n" + argument + "\n");
        std::ofstream(dir_.file("release")) << "";
        // The program is no child of ours (the middle process left at once): the release
        // stays until it has seen it and ended, or it would wait for ever, holding the
        // test's output open.
        EXPECT_TRUE(eventually([&] { return exists(dir_.file("ended")); }));
        EXPECT_TRUE(eventually([] { return zombieChildren() == 0; }));
        ::unlink(dir_.file("record").c_str());
        ::unlink(dir_.file("release").c_str());
        ::unlink(dir_.file("ended").c_str());
    }

    support::TempDir dir_;
    std::string saved_;
};

} // namespace

TEST_F(WorkspaceOpener, FilesAndUrlsReachTheProgramAsOneArgumentWithoutAShell) {
    const std::string tricky = dir_.file("a b;$(touch pwned)`x`'\"\n.dmg");
    std::ofstream(tricky) << "x";
    expectOpened(Workspace::shared().openFile(tricky), tricky);
    EXPECT_FALSE(exists(dir_.file("pwned")));
    EXPECT_FALSE(exists("pwned"));

    // A relative name starting with "-" goes as an absolute path, never as an option.
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir_.path());
    std::ofstream("-n") << "x";
    const bool started = Workspace::shared().openFile("-n");
    std::filesystem::current_path(cwd);
    expectOpened(started, dir_.file("-n"));

    expectOpened(Workspace::shared().openURL("file:///tmp/x y"), "file:///tmp/x y");
}

TEST_F(WorkspaceOpener, NothingStartsForAMissingFileABadUrlOrAMissingProgram) {
    EXPECT_FALSE(Workspace::shared().openFile(dir_.file("missing.dmg")));
    EXPECT_FALSE(Workspace::shared().openFile(""));
    for (const char* url : {"", "no-scheme", ":x", "-x:y", "1http://x"})
        EXPECT_FALSE(Workspace::shared().openURL(url)) << url;
    EXPECT_TRUE(Workspace::shared().hasOpener());
    Workspace::shared().setOpenProgram(dir_.file("no-such-opener"));
    EXPECT_FALSE(Workspace::shared().hasOpener());
    std::ofstream(dir_.file("f")) << "x";
    EXPECT_FALSE(Workspace::shared().openFile(dir_.file("f")));
    EXPECT_FALSE(exists(dir_.file("record")));
    // A name that PATH does not hold, as on a desktop without xdg-utils.
    Workspace::shared().setOpenProgram("brivano-no-such-opener");
    EXPECT_FALSE(Workspace::shared().hasOpener());
}
