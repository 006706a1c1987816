// The worker thread: a loop paced on the virtual clock whose stop ends its wait at once,
// the wait for work that only a wake, a deadline or the stop ends, the wake hook for a
// loop blocked on a descriptor, restart after join, the bounded join and the thread's
// identity.
#include "base/WorkerThread.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Waits, in real time, until `done` holds (false after 60 s): for a state the worker's
// thread reaches by itself. A failure leaves the worker to the WorkerThread's
// destructor, which stops and joins it.
template <class Pred>
bool eventually(Pred done) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

class WorkerThreadTest : public ::testing::Test {
protected:
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
};

TEST_F(WorkerThreadTest, PassesFollowTheClockAndStopEndsTheWaitWithoutTimeMoving) {
    platform::WorkerThread worker("paced");
    std::atomic<int> passes{0};
    ASSERT_TRUE(worker.start([&] {
        while (!worker.stopRequested()) {
            ++passes;
            worker.waitFor(100ms);
        }
    }));
    clock.waitForSleepers(1);
    EXPECT_EQ(passes.load(), 1);
    clock.advance(99ms);
    EXPECT_EQ(clock.sleepers(), 1u);  // still in the first wait
    EXPECT_EQ(passes.load(), 1);
    clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return passes.load() >= 2; }));
    clock.waitForSleepers(1);

    // No advance: the stop alone ends the 100 ms wait.
    auto stopping = std::async(std::launch::async, [&] { worker.stop(); });
    ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(passes.load(), 2);
    EXPECT_EQ(clock.sleepers(), 0u);
    EXPECT_FALSE(worker.joinable());
    EXPECT_TRUE(worker.finished());
}

TEST_F(WorkerThreadTest, WakeHookEndsALoopBlockedOnADescriptor) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    platform::WorkerThread worker("poller");
    worker.setWakeHook([&] {
        const char one = 1;
        EXPECT_EQ(::write(fds[1], &one, 1), 1);
    });
    std::promise<void> polling;
    ASSERT_TRUE(worker.start([&] {
        polling.set_value();
        pollfd p{fds[0], POLLIN, 0};
        while (!worker.stopRequested()) ::poll(&p, 1, -1);
    }));
    polling.get_future().wait();
    auto stopping = std::async(std::launch::async, [&] { worker.stop(); });
    EXPECT_EQ(stopping.wait_for(10s), std::future_status::ready);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(WorkerThreadTest, RestartsOnlyAfterJoinWithTheFlagCleared) {
    platform::WorkerThread worker("again");
    std::atomic<int> runs{0};
    auto body = [&] {
        ++runs;
        while (worker.waitFor(1h)) {
        }
    };
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(worker.start(body));
        EXPECT_FALSE(worker.start(body));  // one thread at a time
        clock.waitForSleepers(1);
        EXPECT_FALSE(worker.stopRequested());
        worker.stop();
        EXPECT_EQ(runs.load(), round);
        EXPECT_TRUE(worker.stopRequested());
    }
    // The flag set by requestStop before a start does not leak into that start.
    worker.requestStop();
    ASSERT_TRUE(worker.start(body));
    clock.waitForSleepers(1);
    EXPECT_FALSE(worker.stopRequested());
}

TEST_F(WorkerThreadTest, JoinForIsBoundedByTheClockAndIdentityIsTheWorkers) {
    platform::WorkerThread worker("bounded");
    std::promise<void> release;
    auto released = release.get_future();
    std::atomic<bool> insideIsCurrent{false};
    ASSERT_TRUE(worker.start([&] {
        insideIsCurrent = worker.isCurrent();
        released.wait();
        throw std::runtime_error("stays on the worker");
    }));
    EXPECT_FALSE(worker.isCurrent());

    // The body ignores the stop: the bounded join gives up when the clock says so.
    worker.requestStop();
    auto waiting = std::async(std::launch::async, [&] { return worker.joinFor(10s); });
    clock.waitForSleepers(1);
    clock.advance(10s);
    EXPECT_FALSE(waiting.get());
    EXPECT_TRUE(worker.joinable());

    // Once released, the body ends and its end wakes the joiner; the clock stands still,
    // so however slowly the thread ends, the join's bound is never what ends it.
    release.set_value();
    auto joined = std::async(std::launch::async, [&] { return worker.joinFor(10s); });
    EXPECT_TRUE(joined.get());
    EXPECT_FALSE(worker.joinable());
    EXPECT_TRUE(insideIsCurrent.load());
    EXPECT_TRUE(worker.finished());
}

// A loop that sleeps for want of work: time alone never wakes it, a wake does (also one
// given before it went to sleep), a deadline does, and so does the stop.
TEST_F(WorkerThreadTest, WaitForWorkEndsOnAWakeADeadlineOrTheStopButNotOnTime) {
    platform::WorkerThread worker("idle");
    std::atomic<int> passes{0};
    std::atomic<bool> withDeadline{false};
    ASSERT_TRUE(worker.start([&] {
        while (!worker.stopRequested()) {
            ++passes;
            worker.waitForWork(withDeadline ? platform::clock().now() + 1h : platform::Clock::steady_time::max());
        }
    }));
    clock.waitForSleepers(1);
    EXPECT_EQ(passes.load(), 1);
    for (int i = 0; i < 50; ++i) {
        clock.advance(1h);
        EXPECT_EQ(clock.sleepers(), 1u);
    }
    EXPECT_EQ(passes.load(), 1);
    EXPECT_EQ(worker.waits(), 1u);

    withDeadline = true;
    worker.wake();
    ASSERT_TRUE(eventually([&] { return passes.load() >= 2; }));
    clock.waitForSleepers(1);
    EXPECT_EQ(worker.waits(), 2u);
    clock.advance(59min);
    EXPECT_EQ(passes.load(), 2);
    clock.advance(1min);   // the deadline
    ASSERT_TRUE(eventually([&] { return passes.load() >= 3; }));
    clock.waitForSleepers(1);

    auto stopping = std::async(std::launch::async, [&] { worker.stop(); });
    ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(passes.load(), 3);
    EXPECT_FALSE(worker.joinable());
}

TEST_F(WorkerThreadTest, AWakeGivenBeforeTheWaitIsNotLost) {
    platform::WorkerThread worker("early");
    std::promise<void> reached;
    std::promise<void> wait;
    auto waitGo = wait.get_future();
    std::promise<void> returned;
    ASSERT_TRUE(worker.start([&] {
        waitGo.wait();
        reached.set_value();
        worker.waitForWork(platform::Clock::steady_time::max());
        returned.set_value();
    }));
    worker.wake();
    wait.set_value();
    reached.get_future().wait();
    // The wake came before the wait: it ends at once, with the clock standing still (a
    // lost wake would leave it waiting: the bound is only there to fail, not to pace).
    EXPECT_EQ(returned.get_future().wait_for(60s), std::future_status::ready);
    worker.join();
    EXPECT_EQ(worker.waits(), 1u);
}

TEST_F(WorkerThreadTest, DestructorStopsAndJoins) {
    std::atomic<bool> ended{false};
    {
        platform::WorkerThread worker("scoped");
        ASSERT_TRUE(worker.start([&] {
            while (worker.waitFor(1h)) {
            }
            ended = true;
        }));
        clock.waitForSleepers(1);
    }
    EXPECT_TRUE(ended.load());
}

}  // namespace
