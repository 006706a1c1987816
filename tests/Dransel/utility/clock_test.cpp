// The engine clock, stoppable sleeps and the date-time texts, on a virtual clock.
#include "libvelmora/utility/clock.hpp"

#include <gtest/gtest.h>

#include <Poco/Event.h>
#include <fcntl.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <future>
#include <thread>

#include "base/Clock.hpp"
#include "support/TempDir.hpp"

namespace utility = libvelmora::utility;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Runs fn on its own thread and moves the virtual clock on in 10 ms steps whenever
// that thread sleeps, until fn returns. Answers how much virtual time passed.
milliseconds drive(platform::VirtualClock& clock, const std::function<void()>& fn) {
    const auto start = clock.now();
    // fn needs a thread of its own: its sleep ends only when this thread moves the virtual clock.
    auto done = std::async(std::launch::async, fn);
    // The 200 microseconds are real time and merely pace the polling; the answer is measured on
    // the virtual clock.
    while (done.wait_for(200us) != std::future_status::ready) {
        if (clock.now() - start > 60s) {
            ADD_FAILURE() << "the sleep did not end within 60 virtual seconds";
            break;
        }
        // Time moves only while someone sleeps, otherwise the work fn does between sleeps would be
        // counted too. Answers come in multiples of 10 ms, so the expected durations must be such
        // multiples.
        if (clock.sleepers() > 0) clock.advance(10ms);
    }
    // Waits for fn to finish and rethrows an exception it may have thrown.
    done.get();
    return duration_cast<milliseconds>(clock.now() - start);
}

// The time is UTC, as sys_days counts from the 1970 epoch. Its single-digit month, day, hour,
// minute and second make the format tests show zero padding.
platform::Clock::wall_time jan_2_2016_090503() {
    return sys_days{year{2016} / January / 2} + 9h + 5min + 3s;
}

// Sets TZ for a scope and makes the C library read it.
class ScopedTimeZone {
public:
    // env_ is initialised before the constructor body runs, so tzset already sees the new TZ.
    explicit ScopedTimeZone(const char* tz) : env_("TZ", std::string(tz)) { ::tzset(); }
    ~ScopedTimeZone() { ::tzset(); }

private:
    support::ScopedEnv env_;
};

}  // namespace

TEST(RunTime, FirstCallIsZeroAndLaterCallsFollowTheSteadyClock) {
    // A fresh process, so this really is the first call of run_time.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, whose result reaches the test through the exit code:
    // 0 if all three readings were right.
    EXPECT_EXIT(
        {
            platform::VirtualClock clock;
            platform::ScopedClock use(clock);
            bool ok = utility::run_time() == 0;
            clock.advance(5ms);
            ok = ok && utility::run_time() == 5;
            clock.advance(1999us);  // 6.999 ms: whole milliseconds only
            ok = ok && utility::run_time() == 6;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RunTime, IgnoresWallClockChanges) {
    platform::VirtualClock clock;
    platform::ScopedClock use(clock);
    // The zero point of run_time belongs to the whole process and may date from an earlier call,
    // so this test compares differences and not absolute values.
    const std::int64_t before = utility::run_time();
    clock.setWall(clock.wallNow() - 24h);
    EXPECT_EQ(utility::run_time(), before);
    clock.advance(10ms);
    clock.setWall(clock.wallNow() - 24h);
    EXPECT_EQ(utility::run_time(), before + 10);
}

TEST(RunTime, NeverDecreasesOnTheSystemClock) {
    std::int64_t last = utility::run_time();
    for (int i = 0; i < 100000; ++i) {
        const std::int64_t now = utility::run_time();
        ASSERT_GE(now, last);
        last = now;
    }
}

// The negative row tells truncation from flooring: -1.999999 ms gives -1, not -2. The last row
// lies close to the 64-bit limit of a nanosecond count.
TEST(TotalMilliseconds, TruncatesTowardZero) {
    const struct {
        nanoseconds in;
        std::int64_t ms;
    } cases[] = {
        {0ns, 0}, {999'999ns, 0}, {1'000'000ns, 1}, {1'999'999ns, 1},
        {-1'999'999ns, -1}, {nanoseconds(9'000'000'000'123'456'789), 9'000'000'000'123},
    };
    for (const auto& c : cases) EXPECT_EQ(utility::total_milliseconds(c.in), c.ms) << c.in.count();
}

TEST(GetTickCount, IsWallMillisecondsSince1970) {
    platform::VirtualClock clock;
    platform::ScopedClock use(clock);
    clock.setWall(jan_2_2016_090503() + 123'456us);
    EXPECT_EQ(utility::get_tick_count(), 1'451'725'503'123);
    // The wall clock stands at .123456 s; 877 ms more make 1.000456 s, so the answer moves to the
    // next full second and the 456 microseconds are dropped.
    clock.advance(877ms);
    EXPECT_EQ(utility::get_tick_count(), 1'451'725'504'000);
}

// With a flag and more than 100 ms, sleep runs in whole 100 ms steps and looks at the flag between
// them: 250 ms with a clear flag is two steps, 200 ms.
TEST(Sleep, SleepsWholeStepsAndStopsOnTheFlag) {
    platform::VirtualClock clock;
    platform::ScopedClock use(clock);
    enum Flag { none, clear, set };
    const struct {
        std::int32_t ms;
        Flag flag;
        milliseconds slept;
    } cases[] = {
        {50, none, 50ms},   {250, none, 250ms},  // no flag: the whole count
        {100, set, 100ms},                       // at most 100: the flag is not read
        {101, clear, 100ms},                     // one step; the remainder is not slept
        {250, clear, 200ms}, {500, clear, 500ms},
        {250, set, 0ms},                         // set on entry: returns at once
        {0, clear, 0ms},     {-20, none, 0ms},
    };
    for (const auto& c : cases) {
        std::atomic<bool> stop{c.flag == set};
        const std::atomic<bool>* flag = c.flag == none ? nullptr : &stop;
        EXPECT_EQ(drive(clock, [&] { utility::sleep(c.ms, flag); }), c.slept)
            << c.ms << " ms, flag " << c.flag;
    }
}

TEST(Sleep, FlagSetMidSleepEndsItAtTheNextStep) {
    platform::VirtualClock clock;
    platform::ScopedClock use(clock);
    const auto start = clock.now();
    std::atomic<bool> stop{false};
    auto done = std::async(std::launch::async, [&] { utility::sleep(1000, &stop); });
    // The worker must be asleep before time moves; an earlier advance would push back the start of
    // its sleep and change the total.
    clock.waitForSleepers(1);
    clock.advance(100ms);
    clock.waitForSleepers(1);
    clock.advance(50ms);
    // Set at 150 ms, in the middle of the second step, and before the last advance, so the worker
    // finds the flag when it wakes at 200 ms.
    stop = true;
    clock.advance(50ms);
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(clock.now() - start, 200ms);
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(SysSleep, SleepsTheCount) {
    platform::VirtualClock clock;
    platform::ScopedClock use(clock);
    EXPECT_EQ(drive(clock, [] { utility::sys_sleep(730); }), 730ms);
}

TEST(TimeString, FormatsLocalTimeOfTheCurrentSecond) {
    platform::VirtualClock clock;
    platform::ScopedClock use(clock);
    // 999 ms past the second: the text must drop the fraction, not round up to 09:05:04.
    clock.setWall(jan_2_2016_090503() + 999ms);
    {
        ScopedTimeZone tz("UTC");
        EXPECT_EQ(utility::time_string(), "2016/01/02 09:05:03");
    }
    {
        // A POSIX TZ offset is what must be added to local time to get UTC, so the minus sign
        // means east: 09:05 becomes 18:05.
        ScopedTimeZone tz("JST-9");  // nine hours east of UTC
        EXPECT_EQ(utility::time_string(), "2016/01/02 18:05:03");
    }
}

TEST(GetTimeString, FormatsUtcInTheClassicForm) {
    platform::VirtualClock clock;
    platform::ScopedClock use(clock);
    ScopedTimeZone tz("JST-9");  // the local zone does not matter
    clock.setWall(jan_2_2016_090503() + 500ms);
    EXPECT_EQ(utility::get_time_string(), "Sat Jan 02 09:05:03 2016");
    clock.setWall(sys_days{year{2016} / March / 5} + 14h + 7min + 9s);
    EXPECT_EQ(utility::get_time_string(), "Sat Mar 05 14:07:09 2016");
}

TEST(WaitEvent, ReturnsOnceSignalledAndOnNull) {
    utility::wait_event(nullptr);

    // The setter may run before or after the wait begins. Both orders must work, because a Poco
    // event stays signalled until a wait consumes it.
    Poco::Event event;
    std::thread setter([&] { event.set(); });
    utility::wait_event(&event);
    setter.join();
}

TEST(CloseHandle, ReportsFailureThroughErrno) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(utility::close_handle(fd), 0);
    // The descriptor is already closed, so the second close fails with EBADF. The errno check has
    // to follow directly, before another call can change it.
    EXPECT_EQ(utility::close_handle(fd), -1);
    EXPECT_EQ(utility::get_last_error(), EBADF);
}
