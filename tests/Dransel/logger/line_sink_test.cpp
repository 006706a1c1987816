// The diagnostic log's line sink, the seam through which tests read the log: what the log
// asks and hands over while a sink is installed, the failure gate started afresh by an
// install, and line recorders made inside one another. Each test runs in a process of
// its own (the log reads its switches once per process), with every switch off.
#include "libvelmora/logger/line_sink.hpp"

#include "libvelmora/logger/log.hpp"

#include "fresh_process.hpp"
#include "log_test_support.hpp"
#include "support/LineRecorder.hpp"

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace logger = libvelmora::logger;
using namespace log_test;
using logger::testing::line_recorder;
using lines = std::vector<std::pair<int, std::string>>;

// Keeps every line the log hands over.
class keeping_sink final : public logger::line_sink {
public:
    void take(int module, std::string const& text) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(module, text);
    }
    lines taken() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    lines lines_;
};

// The log with every switch off, on a clock that stands still.
void start_quiet_log() {
    write_ini("[participation]\nenable_kernel_dump=0\n");
    install_clock();
    logger::log_init();
}

// Every module of the log's range counts as on while a sink is installed, and the sink
// takes each line of them as its text; outside the range, or once the sink is removed,
// nothing reaches it and the switches decide again.
TEST(LineSink, TakesEveryModuleOfTheRangeWhileInstalled) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    start_quiet_log();
    keeping_sink sink;
    EXPECT_EQ(logger::set_line_sink(&sink), nullptr);
    for (int m = -1; m <= 35; ++m) EXPECT_EQ(logger::if_dump(m), m >= 0 && m < 35) << m;
    logger::dump(0, boost::format("first|n=%1%|") % 1);
    logger::dump(34, boost::format("last|"));
    logger::dump(35, boost::format("outside|"));
    logger::dump(-1, boost::format("outside|"));
    logger::dump(7, boost::format("unbound|n=%1%|"));   // dropped, not thrown back
    EXPECT_EQ(sink.taken(), (lines{{0, "first|n=1|"}, {34, "last|"}}));

    EXPECT_EQ(logger::set_line_sink(nullptr), &sink);
    for (int m = 0; m < 35; ++m) EXPECT_FALSE(logger::if_dump(m)) << m;
    logger::dump(7, boost::format("after|"));
    EXPECT_EQ(sink.taken(), (lines{{0, "first|n=1|"}, {34, "last|"}}));
}

// A failure line of a cause that came within the minute is held back; installing a
// sink starts the gate afresh, so the next line of that cause reaches the sink whole.
TEST(LineSink, InstallingStartsTheFailureGateAfresh) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    start_quiet_log();
    keeping_sink sink;
    logger::set_line_sink(&sink);
    logger::dump_limited(7, "site", boost::format("a|"));
    logger::dump_limited(7, "site", boost::format("b|"));   // within the minute: held back
    EXPECT_EQ(logger::set_line_sink(&sink), &sink);
    logger::dump_limited(7, "site", boost::format("c|"));
    EXPECT_EQ(sink.taken(), (lines{{7, "a|"}, {7, "c|"}}));
    logger::set_line_sink(nullptr);
}

// A recorder made while another lives takes the lines until it ends; then the first
// records again, and once the last one ends the switches decide again.
TEST(LineSink, InnerRecorderTakesTheLinesUntilItEnds) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    start_quiet_log();
    {
        line_recorder outer;
        {
            line_recorder inner;
            logger::dump(3, boost::format("inner|"));
            EXPECT_TRUE(inner.has_line(3, "inner|"));
        }
        EXPECT_TRUE(logger::if_dump(3)) << "the outer recorder still lives";
        logger::dump(3, boost::format("outer|"));
        EXPECT_TRUE(outer.has_line(3, "outer|"));
        EXPECT_FALSE(outer.has_line(3, "inner|"));
    }
    for (int m = 0; m < 35; ++m) EXPECT_FALSE(logger::if_dump(m)) << m;
}

}  // namespace
