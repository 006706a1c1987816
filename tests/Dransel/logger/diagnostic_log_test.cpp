// The diagnostic log: switches read once, exact lines in "kxkernel.diagnose" and on
// standard output, the writer's passes and its bounds. Each test runs in a process of
// its own (the log and the settings store are one per process) on a virtual clock.
#include "libvelmora/logger/log.hpp"

#include "libvelmora/logger/logger_proxy.hpp"
#include "libvelmora/logger/config.hpp"

#include "fresh_process.hpp"
#include "log_test_support.hpp"
#include "support/logger_peer.hpp"

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <filesystem>

using libvelmora::logger::logger_peer;

namespace {

namespace logger = libvelmora::logger;
namespace fs = std::filesystem;
using namespace log_test;

// One step of the virtual clock handed to drive. The backlog tests rely on each such step letting
// the writer make one pass.
constexpr int diagnostic_pass_ms = 100;

std::string diagnose() { return doc_file("kxkernel.diagnose"); }

TEST(DiagnosticLog, LineReachesStdoutAndFileExactly) {
    // Must stay the first statement: in the parent process the macro returns from the test, so
    // whatever follows runs only in the child, where the switches have not been read yet.
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    // The settings have to be on disk before log_init, since the switches are not read again
    // afterwards.
    write_ini("[participation]\nenable_kernel_dump=1\n");
    // The last check compares the whole file, so it passes only if starting the log drops this
    // older line.
    support::writeFile(diagnose(), "line of an earlier run\n");
    auto& clock = install_clock();
    // Fixes the value behind time=, which lets the lines be compared in full.
    set_run_time(clock, 5000);
    logger::log_init();
    ASSERT_TRUE(logger::if_dump(7));

    std::string const expected = "[kernel component]:[downloader]register_task|ih=AB|time=5000|";
    ::testing::internal::CaptureStdout();
    if (logger::if_dump(7))
        logger::dump(7, boost::format("[downloader]register_task|ih=%1%|") % "AB");
    // 35 and -1 lie just outside the modules 0 to 34. The comparison of the whole output below
    // would show a line from either.
    logger::dump(35, boost::format("never"));
    logger::dump(-1, boost::format("never"));
    // A line break from outside input stays inside its line.
    logger::dump(7, boost::format("[x]name=%1%|") % "a\r\n[kernel component]:forged");
    // The log puts no separator before its time field: "no bar" comes out as "no bartime=5000|",
    // so a caller's text has to end in its own bar.
    logger::dump(7, boost::format("no bar"));
    // Read before the clock is moved, so the echo may not depend on a writer pass.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              expected + "\n" +
                  "[kernel component]:[x]name=a\\r\\n[kernel component]:forged|time=5000|\n" +
                  "[kernel component]:no bartime=5000|\n");

    drive(clock, 1, diagnostic_pass_ms);
    EXPECT_EQ(support::readFile(diagnose()),
              expected + "\n" +
                  "[kernel component]:[x]name=a\\r\\n[kernel component]:forged|time=5000|\n" +
                  "[kernel component]:no bartime=5000|\n");
}

TEST(DiagnosticLog, OnlyTheTimeSwitchTracesModuleFourteen) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    write_ini("[participation]\nenable_time_dump=1\nenable_upnp_dump=0\n");
    auto& clock = install_clock();
    logger::log_init();
    for (int m = -1; m <= 35; ++m) EXPECT_EQ(logger::if_dump(m), m == 14) << m;

    // A later change of the setting does nothing until the next start.
    logger::config::lvalue(logger::config::enable_kernel_dump, 1);
    EXPECT_FALSE(logger::if_dump(7));
    EXPECT_TRUE(logger::if_dump(14));

    ::testing::internal::CaptureStdout();
    logger::dump(14, boost::format("[clock]tick|"));
    std::string const out = ::testing::internal::GetCapturedStdout();
    // The time is not set in this test, so only the start of the line is fixed here; the file is
    // then held against the same captured text, time included.
    EXPECT_EQ(out.rfind("[time componet]:[clock]tick|time=", 0), 0u) << out;
    drive(clock, 1, diagnostic_pass_ms);
    EXPECT_EQ(support::readFile(diagnose()), out);
}

TEST(DiagnosticLog, AllSwitchesOffTouchesNothing) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    write_ini("[participation]\nenable_kernel_dump=0\n");
    // With a switch on, a start replaces the file's content; this line surviving shows that the
    // file was not opened for a fresh log.
    support::writeFile(diagnose(), "kept\n");
    logger::log_init();
    for (int m = 0; m < 35; ++m) EXPECT_FALSE(logger::if_dump(m));
    EXPECT_FALSE(logger_peer::writer_started(logger::logger_proxy_instance()));
    EXPECT_EQ(support::readFile(diagnose()), "kept\n");
}

// Queues `count` lines of module 7 with the echo captured away.
void queue_lines(int count) {
    ::testing::internal::CaptureStdout();
    // The running number lets a test tell from the first and last line of the file whether order
    // was kept.
    for (int i = 0; i < count; ++i) logger::dump(7, boost::format("n=%1%|") % i);
    ::testing::internal::GetCapturedStdout();
}

TEST(DiagnosticLog, BacklogAtTheLimitIsWrittenOverElevenPasses) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    write_ini("[participation]\nenable_kernel_dump=1\n");
    auto& clock = install_clock();
    logger::log_init();
    // Waits until the writer sleeps on the clock, so the whole batch is queued before its next
    // pass.
    clock.waitForSleepers(1);
    queue_lines(10240);
    std::vector<std::size_t> written;
    for (int pass = 0; pass < 12; ++pass) {
        drive(clock, 1, diagnostic_pass_ms);
        written.push_back(lines_of(diagnose()).size());
    }
    // A pass writes at most 1000 lines: ten passes make 10000, the eleventh adds the remaining
    // 240, and the twelfth finds nothing left.
    EXPECT_EQ(written, (std::vector<std::size_t>{1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000,
                                                  9000, 10000, 10240, 10240}));
    auto const lines = lines_of(diagnose());
    EXPECT_EQ(lines.front().rfind("[kernel component]:n=0|time=", 0), 0u);
    EXPECT_EQ(lines.back().rfind("[kernel component]:n=10239|time=", 0), 0u);
}

TEST(DiagnosticLog, BacklogAboveTheLimitLeavesOnlyTheDiscardLine) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    write_ini("[participation]\nenable_kernel_dump=1\n");
    auto& clock = install_clock();
    logger::log_init();
    clock.waitForSleepers(1);
    // One line more than the backlog that is still written in full.
    queue_lines(10241);
    // Advanced by hand instead of through drive, so that the time can be read right after the pass
    // that discards. Waiting for the sleeper means that pass is over, and the clock then stands
    // still, so now equals the time in the discard line.
    clock.advance(std::chrono::milliseconds(diagnostic_pass_ms));
    clock.waitForSleepers(1);
    auto const now = static_cast<std::uint32_t>(libvelmora::utility::run_time());
    drive(clock, 2, diagnostic_pass_ms);
    EXPECT_EQ(lines_of(diagnose()),
              std::vector<std::string>{"[logger component]:10241 logs discarded|time=" +
                                       std::to_string(now) + "|"});
}

TEST(DiagnosticLog, WithoutAFileTheQueueIsEmptiedEveryPass) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    write_ini("[participation]\nenable_kernel_dump=1\n");
    // A directory in the log's place cannot be opened as a file, and the entry inside keeps a
    // plain remove from clearing it away.
    fs::create_directories(diagnose());
    support::writeFile(diagnose() + "/inside", "x");
    auto& clock = install_clock();
    logger::log_init();
    ASSERT_TRUE(logger_peer::writer_started(logger::logger_proxy_instance()));
    clock.waitForSleepers(1);
    for (int round = 0; round < 3; ++round) {
        // 20000 is well above the 10240 limit, yet all of them are counted as queued: the limit is
        // applied by the writer's pass, not while queueing. Repeating the round shows that the
        // queue does not grow from pass to pass.
        queue_lines(20000);
        EXPECT_EQ(logger_peer::queued_lines(logger::logger_proxy_instance()), 20000u);
        drive(clock, 1, diagnostic_pass_ms);
        EXPECT_EQ(logger_peer::queued_lines(logger::logger_proxy_instance()), 0u);
    }
    EXPECT_TRUE(fs::is_directory(diagnose()));
    // The echo goes on without the file.
    ::testing::internal::CaptureStdout();
    logger::dump(7, boost::format("still|"));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("still|time="), std::string::npos);
}

TEST(DiagnosticLog, ClosingJoinsTheWriter) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    write_ini("[participation]\nenable_dht_dump=1\n");
    auto& clock = install_clock();
    logger::log_init();
    // Makes sure the writer is already inside its wait when it is told to stop.
    clock.waitForSleepers(1);
    // The writer sleeps on a clock that never moves: stopping must still end it.
    logger::logger_proxy_instance().terminate_dump();
    EXPECT_EQ(clock.sleepers(), 0u);
    queue_lines(3);
    EXPECT_EQ(logger_peer::queued_lines(logger::logger_proxy_instance()), 0u);
}

}  // namespace
