// The diagnostic line's rate gate (one line per cause per interval, on the process
// clock, with the count held back; a bounded table of causes), and the line a queue
// writes for a block that throws, once a minute however often it throws.
#include "base/LogLine.hpp"

#include "base/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

class LogLineTest : public ::testing::Test {
protected:
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};

    // "+" for a line let through (with its held count), "-" for one held back.
    static std::string offer(platform::LogRateGate& gate, const std::string& cause) {
        std::uint64_t held = 99;
        if (!gate.admit(cause, held)) return "-";
        return "+" + std::to_string(held);
    }
};

TEST_F(LogLineTest, OneLinePerCausePerIntervalWithTheCountHeldBack) {
    platform::LogRateGate gate(60s);
    struct Step {
        platform::Clock::duration advance;
        const char* cause;
        const char* expected;
    } const steps[] = {
        {0s, "a", "+0"},   // the first line of a cause passes
        {0s, "a", "-"},    {1s, "a", "-"}, {58s, "a", "-"},   // 59 s after it: held
        {0s, "b", "+0"},   // another cause has its own interval
        {1s, "a", "+3"},   // 60 s after the last line: passes, telling of three held
        {0s, "a", "-"},
        {60s, "a", "+1"},
        {10min, "a", "+0"},   // a quiet cause starts again with nothing held
        {0s, "b", "+0"},
    };
    for (const auto& step : steps) {
        clock.advance(step.advance);
        EXPECT_EQ(offer(gate, step.cause), step.expected) << step.cause;
    }
}

TEST_F(LogLineTest, CausesPastTheTableShareOneSlot) {
    platform::LogRateGate gate(60s, 3);
    EXPECT_EQ(offer(gate, "a"), "+0");
    EXPECT_EQ(offer(gate, "b"), "+0");
    // The table is full: every new cause is one cause, so a flood of made-up causes
    // still writes one line a minute and keeps no memory per cause.
    EXPECT_EQ(offer(gate, "c"), "+0");
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(offer(gate, "x" + std::to_string(i)), "-");
    EXPECT_EQ(offer(gate, "a"), "-");
    clock.advance(60s);
    EXPECT_EQ(offer(gate, "d"), "+1000");
    EXPECT_EQ(offer(gate, "a"), "+1");
    gate.reset();
    EXPECT_EQ(offer(gate, "a"), "+0");
}

TEST_F(LogLineTest, AQueueBlockThatThrowsEveryTickWritesALineAMinute) {
    platform::LogCapture capture;
    platform::SerialQueue queue("ticker");
    int fired = 0;   // queue thread only
    platform::Timer timer;
    queue.sync([&] {
        timer = queue.repeat(10s, [&] {
            ++fired;
            throw std::runtime_error("tick failed");
        });
    });
    for (int i = 0; i < 12; ++i) {
        clock.waitForSleepers(1);
        clock.advance(10s);
        queue.sync([] {});
    }
    queue.sync([&] {
        EXPECT_EQ(fired, 12);
        timer.cancel();
    });
    // Fires at 10 s .. 120 s: lines at 10 s and 70 s; 80 s .. 120 s are held.
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, "queue ticker");
    EXPECT_EQ(lines[0].second, "a block threw: std::runtime_error: tick failed");
    EXPECT_EQ(lines[1].second, "a block threw: std::runtime_error: tick failed (5 like it held back)");
}

TEST_F(LogLineTest, AWorkerWhoseLoopThrowsSaysWhy) {
    platform::LogCapture capture;
    platform::WorkerThread worker("thrower");
    ASSERT_TRUE(worker.start([] { throw std::length_error("too long"); }));
    worker.join();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, "worker thrower");
    EXPECT_EQ(lines[0].second, "the loop ended: std::length_error: too long");
}

}  // namespace
