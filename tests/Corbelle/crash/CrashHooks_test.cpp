// Crash capture end to end: a child program starts crash capture and crashes on
// demand; the test checks how it died, the pending report it left, and the one zipped
// log the next start makes from it. Also the pending-report operations in process.
#include "base/CrashHooks.hpp"

#include "CrashTestSupport.hpp"
#include "Corbelle/common/KXUtility_File.hpp"
#include "Corbelle/crash/KXCrashHandler.hpp"
#include "Corbelle/crash/KXLocalFilePathManager.hpp"
#include "Corbelle/device/ZelDeviceInfo.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>

namespace {

using crashtest::listFolder;
using crashtest::runChild;
using support::TempHome;

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// A fresh home for one child run: the crash-log and pending folders live under it.
struct ChildHome {
    TempHome home;
    std::string crashLogFolder() const { return home.path() + "/Documents/CrashLog"; }
    std::string pendingFolder() const { return corbelle::KXCrashHandler::pendingReportFolder(); }
    std::map<std::string, std::string> env() const { return {{"CRASH_TEST_SCRATCH", home.path()}}; }
    std::string stdoutFile() const { return home.path() + "/stdout"; }
};

crashtest::ChildResult runProgram(const ChildHome& h, const std::string& mode, int version, int crashSwitch = 1,
                                  std::map<std::string, std::string> extra = {},
                                  const std::string& out = {}) {
    auto env = h.env();
    env.insert(extra.begin(), extra.end());
    return runChild({CRASH_PROGRAM_PATH, mode, std::to_string(version), std::to_string(crashSwitch)}, env,
                    out.empty() ? h.stdoutFile() : out);
}

struct CrashCase {
    const char* mode;
    int signal;
    const char* signalName; // nullptr: an exception log
};

void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.mode;
}

class CrashTable : public ::testing::TestWithParam<std::tuple<CrashCase, int>> {};

// The child dies by the expected signal, leaves exactly one pending report and no log
// yet; the next start turns it into one zip, named as generateCrashFileName says,
// holding one entry in the report layout.
TEST_P(CrashTable, ChildDiesBySignalAndNextStartZipsOneLog) {
    const auto [c, version] = GetParam();
    ChildHome h;

    const auto crashed = runProgram(h, c.mode, version);
    ASSERT_TRUE(crashed.signalled(c.signal)) << "status " << crashed.status << " ended " << crashed.ended;
    const auto pending = listFolder(h.pendingFolder());
    ASSERT_EQ(pending.size(), 1u) << "exactly one pending report";
    EXPECT_THAT(pending[0], ::testing::MatchesRegex("crash-[0-9]+\\.pending"));
    EXPECT_TRUE(listFolder(h.crashLogFolder()).empty()) << "nothing is zipped while dying";
    std::string loadLine = support::readFile(h.stdoutFile());
    loadLine = loadLine.substr(0, loadLine.find('\n'));

    const auto restarted = runProgram(h, "none", version);
    ASSERT_TRUE(restarted.exitedZero());
    EXPECT_TRUE(listFolder(h.pendingFolder()).empty()) << "the pending report is purged";
    const auto logs = listFolder(h.crashLogFolder());
    ASSERT_EQ(logs.size(), 1u);
    std::smatch name;
    const std::regex pattern("iMac_1\\.0\\.1\\.1_([0-9A-F]{64})_([0-9]{14})_0\\.log\\.zip");
    ASSERT_TRUE(std::regex_match(logs[0], name, pattern)) << logs[0];
    const std::string archive = h.crashLogFolder() + "/" + logs[0];
    EXPECT_EQ(crashtest::unzipNames(archive), logs[0].substr(0, logs[0].size() - 4) + "\n");

    const std::string text = crashtest::unzipContent(archive);
    const auto lines = splitLines(text);
    ASSERT_GE(lines.size(), 20u) << text;
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "Dev:");
    EXPECT_EQ(lines[2], corbelle::ZelDeviceInfo::dev());
    EXPECT_EQ(lines[3], "qudid:");
    EXPECT_EQ(lines[4], name[1].str());
    EXPECT_EQ(lines[5], "mac:");
    EXPECT_EQ(lines[6], corbelle::ZelDeviceInfo::macaddress().value_or("(null)"));
    EXPECT_EQ(lines[7], "Ver:");
    EXPECT_EQ(lines[8], "1.0.1.1");
    EXPECT_EQ(lines[9], "Date:");
    // The children run with TZ "XYZ-3": local time is UTC+3.
    EXPECT_THAT(lines[10], ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\+0300"));
    EXPECT_EQ(lines[11], "");
    std::size_t stackLine;
    if (c.signalName) {
        EXPECT_EQ(lines[12], "SIGIN:");
        EXPECT_EQ(lines[13], c.signalName);
        EXPECT_EQ(lines[14], "main function address:");
        EXPECT_THAT(lines[15], ::testing::MatchesRegex("0x([1-9a-f][0-9a-f]*|0)"));
        EXPECT_EQ("load " + lines[15], loadLine) << "the executable's load address";
        EXPECT_EQ(lines[16], "");
        stackLine = 17;
    } else {
        EXPECT_EQ(lines[12], "Name:");
        EXPECT_EQ(lines[13], "std::runtime_error");
        EXPECT_EQ(lines[14], "");
        EXPECT_EQ(lines[15], "Reason:");
        EXPECT_EQ(lines[16], "boom & bust");
        EXPECT_EQ(lines[17], "");
        stackLine = 18;
    }
    EXPECT_EQ(lines[stackLine], "CallStackSymbols:");
    ASSERT_GT(lines.size(), stackLine + 2);
    EXPECT_FALSE(lines[stackLine + 1].empty()) << "at least one frame";
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    EXPECT_NE(text[text.size() - 3], '\n') << "exactly two closing line feeds";

    // The name's date: the crash moment for the own handlers (version 0), the moment
    // of saving for the crash reporter (version 1); both in local time.
    std::string crashDigits;
    for (char ch : lines[10].substr(0, 19))
        if (ch >= '0' && ch <= '9') crashDigits += ch;
    if (version == 0)
        EXPECT_EQ(name[2].str(), crashDigits);
    else
        EXPECT_GE(name[2].str(), crashDigits);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CrashTable,
    ::testing::Combine(::testing::Values(CrashCase {"throw", SIGABRT, nullptr}, CrashCase {"null", SIGSEGV, "SIGSEGV"},
                                         CrashCase {"abort", SIGABRT, "SIGABRT"}, CrashCase {"sigbus", SIGBUS, "SIGBUS"},
                                         CrashCase {"trap", SIGILL, "SIGILL"},
                                         CrashCase {"recursion", SIGSEGV, "SIGSEGV"}),
                       ::testing::Values(1, 0)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).mode) + "Version" + std::to_string(std::get<1>(info.param));
    });

TEST(CrashCapture, NothingIsWrittenAfterAppTerminated) {
    ChildHome h;
    const auto crashed = runProgram(h, "terminated", 1);
    EXPECT_TRUE(crashed.signalled(SIGSEGV));
    EXPECT_TRUE(listFolder(h.pendingFolder()).empty());
    ASSERT_TRUE(runProgram(h, "none", 1).exitedZero());
    EXPECT_TRUE(listFolder(h.crashLogFolder()).empty());
}

// The hook neither allocates nor takes stdio's locks: a crash while other threads
// hold them still ends quickly, with a report.
TEST(CrashCapture, CrashWhileThreadsChurnMallocAndPrintfEndsInTime) {
    ChildHome h;
    const auto crashed = runProgram(h, "churn", 1, 1, {}, "/dev/null");
    ASSERT_TRUE(crashed.ended);
    EXPECT_TRUE(crashed.signalled(SIGSEGV));
    // From the crash to the end (steady_clock is CLOCK_MONOTONIC, shared by processes).
    const std::chrono::steady_clock::time_point crashAt {
        std::chrono::nanoseconds(std::stoll(support::readFile(h.home.path() + "/crash-at")))};
    EXPECT_LT(crashed.endedAt - crashAt, std::chrono::seconds(5));
    EXPECT_EQ(listFolder(h.pendingFolder()).size(), 1u);
}

// Switch 0: no hook (the crash leaves nothing) and no request, although the folder
// holds a zipped log and the host is reachable; with the switch on the same start
// uploads it.
TEST(CrashCapture, SwitchOffInstallsNoHookAndSendsNothing) {
    ChildHome h;
    crashtest::UploadStandIn standIn("200");
    ASSERT_NE(standIn.port(), 0);
    corbelle::KXLocalFilePathManager::releaseInstance();
    const auto zip = corbelle::KXCrashHandler::saveCrashLog("log text\n", std::chrono::system_clock::now());
    ASSERT_TRUE(zip);
    corbelle::KXLocalFilePathManager::releaseInstance();
    const std::map<std::string, std::string> network {{"CRASH_TEST_HOST", standIn.host()},
                                                      {"CRASH_TEST_AVAILABLE", "1"}};

    const auto crashed = runProgram(h, "null", 1, 0, network);
    EXPECT_TRUE(crashed.signalled(SIGSEGV));
    EXPECT_TRUE(listFolder(h.pendingFolder()).empty());
    ASSERT_TRUE(runProgram(h, "none", 1, 0, network).exitedZero());
    EXPECT_TRUE(standIn.requests().empty());
    EXPECT_TRUE(corbelle::KXUtility_File::justfileExistsAtPath(*zip));

    ASSERT_TRUE(runProgram(h, "none", 1, 1, network).exitedZero());
    EXPECT_EQ(standIn.requests().size(), 1u);
    EXPECT_FALSE(corbelle::KXUtility_File::fileExistsAtPath(*zip));
}

// The pending-report operations, on report files put in place by hand.
TEST(CrashHooksPending, OldestCompleteReportIsLoadedAndPurged) {
    TempHome home;
    auto& hooks = platform::CrashHooks::sharedInstance();
    const std::string folder = home.path() + "/pending";
    ASSERT_TRUE(hooks.configure({folder, "dev", std::nullopt, "mac", "1.0"}));
    EXPECT_FALSE(hooks.hasPendingCrashReport());
    std::error_code error;
    EXPECT_FALSE(hooks.loadPendingCrashReport(&error));
    EXPECT_TRUE(error);

    support::writeFile(folder + "/crash-200.pending", "second");
    support::writeFile(folder + "/crash-100.pending", "first");
    support::writeFile(folder + "/crash-50.writing", "interrupted write");
    support::writeFile(folder + "/crash-x.pending", "not ours");
    ASSERT_TRUE(hooks.hasPendingCrashReport());
    EXPECT_EQ(hooks.loadPendingCrashReport().value_or(""), "first");
    EXPECT_EQ(hooks.pendingCrashDate(), std::chrono::system_clock::time_point(std::chrono::seconds(100)));
    EXPECT_TRUE(hooks.purgePendingCrashReport());
    EXPECT_EQ(hooks.loadPendingCrashReport().value_or(""), "second");
    EXPECT_TRUE(hooks.purgePendingCrashReport());
    EXPECT_FALSE(hooks.hasPendingCrashReport());

    // A link in the pending folder is not read (but purged like any report).
    support::writeFile(home.path() + "/secret", "secret");
    ASSERT_EQ(::symlink((home.path() + "/secret").c_str(), (folder + "/crash-7.pending").c_str()), 0);
    EXPECT_FALSE(hooks.loadPendingCrashReport(&error));
    EXPECT_TRUE(hooks.purgePendingCrashReport());
    EXPECT_EQ(support::readFile(home.path() + "/secret"), "secret");
}

TEST(CrashHooksNames, SignalNames) {
    EXPECT_STREQ(platform::CrashHooks::signalName(SIGILL), "SIGILL");
    EXPECT_STREQ(platform::CrashHooks::signalName(SIGABRT), "SIGABRT");
    EXPECT_STREQ(platform::CrashHooks::signalName(SIGBUS), "SIGBUS");
    EXPECT_STREQ(platform::CrashHooks::signalName(SIGSEGV), "SIGSEGV");
    EXPECT_STREQ(platform::CrashHooks::signalName(SIGTERM), "UNKNOWN");
}

} // namespace
