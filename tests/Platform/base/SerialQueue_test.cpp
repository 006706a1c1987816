// The serial queue: order, in-place sync, draining on destruction and timers on the
// virtual clock.
#include "base/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(SerialQueue, AsyncFromFourThreadsRunsEachBlockOnceInPerThreadOrder) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2500;
    std::vector<std::pair<int, int>> seen; // touched only on the queue's thread
    {
        platform::SerialQueue queue("order");
        std::vector<std::thread> posters;
        for (int t = 0; t < kThreads; ++t) {
            posters.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) queue.async([&seen, t, i] { seen.emplace_back(t, i); });
            });
        }
        for (auto& p : posters) p.join();
        queue.sync([] {});
        EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));
    }
    std::vector<int> next(kThreads, 0);
    for (const auto& [t, i] : seen) {
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ++next[t];
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread);
}

TEST(SerialQueue, SyncReturnsTheResultAndRunsInPlaceOnItsOwnThread) {
    std::vector<std::string> order;
    platform::SerialQueue queue;
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(queue.sync([] { return 42; }), 42);

    queue.async([&] {
        order.push_back("outer start");
        EXPECT_TRUE(queue.isCurrent());
        // Queued behind this block, so it must not run before the in-place sync.
        queue.async([&] { order.push_back("queued"); });
        const std::string inner = queue.sync([&] {
            order.push_back("inner");
            return std::string("in place");
        });
        order.push_back(inner);
    });
    queue.sync([] {}); // after the outer block
    queue.sync([] {}); // after the block it queued
    EXPECT_EQ(order, (std::vector<std::string>{"outer start", "inner", "in place", "queued"}));
}

TEST(SerialQueue, ExceptionsStayOnTheQueueExceptForSyncCallers) {
    platform::SerialQueue queue("throws");
    queue.async([] { throw std::runtime_error("async failure"); });
    EXPECT_THROW(queue.sync([]() -> int { throw std::logic_error("sync failure"); }), std::logic_error);
    // The queue keeps working after both.
    EXPECT_EQ(queue.sync([] { return 7; }), 7);
}

TEST(SerialQueue, DestructionRunsEverythingQueuedButNoTimerNotYetDue) {
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::vector<int> ran;
    bool timerRan = false;
    {
        auto queue = std::make_unique<platform::SerialQueue>("drain");
        platform::SerialQueue* raw = queue.get();
        queue->async([opened] { opened.wait(); });
        for (int i = 0; i < 100; ++i) {
            queue->async([&ran, raw, i] {
                ran.push_back(i);
                // A block queued while draining runs too.
                if (i == 99) raw->async([&ran] { ran.push_back(100); });
            });
        }
        queue->after(1h, [&] { timerRan = true; });
        std::thread opener([&] {
            std::this_thread::sleep_for(10ms);
            gate.set_value();
        });
        queue.reset();
        opener.join();
    }
    ASSERT_EQ(ran.size(), 101u);
    for (int i = 0; i <= 100; ++i) EXPECT_EQ(ran[i], i);
    EXPECT_FALSE(timerRan);
}

TEST(SerialQueue, DelayedBlockRunsWhenVirtualTimePassesItsDeadline) {
    platform::VirtualClock clock;
    platform::ScopedClock scope(clock);
    platform::SerialQueue queue("timers");

    std::promise<platform::Clock::steady_time> fired;
    const auto start = clock.now();
    platform::Timer timer = queue.after(1s, [&] { fired.set_value(platform::clock().now()); });
    EXPECT_TRUE(timer.isActive());

    clock.waitForSleepers(1); // the queue's thread waits for the deadline
    clock.advance(999ms);
    queue.sync([] {});
    auto result = fired.get_future();
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);

    clock.advance(1ms); // wakes the queue's thread, nothing else is posted
    EXPECT_EQ(result.get(), start + 1s);
    queue.sync([] {});
    EXPECT_FALSE(timer.isActive());
}

TEST(SerialQueue, RepeatFiresOnTimeAndStopsWhenCancelledFromItsCallback) {
    platform::VirtualClock clock;
    platform::ScopedClock scope(clock);
    platform::SerialQueue queue("repeat");

    const auto start = clock.now();
    std::vector<platform::Clock::duration> fires; // queue thread only
    platform::Timer timer;
    queue.sync([&] {
        timer = queue.repeat(250ms, [&] {
            fires.push_back(platform::clock().now() - start);
            if (fires.size() == 3) timer.cancel();
        });
    });
    for (int i = 0; i < 3; ++i) {
        clock.waitForSleepers(1);
        clock.advance(250ms);
        queue.sync([] {});
    }
    clock.advance(1s);
    queue.sync([] {});
    queue.sync([&] {
        EXPECT_EQ(fires, (std::vector<platform::Clock::duration>{250ms, 500ms, 750ms}));
    });
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(SerialQueue, TimersOfOneDeadlineRunInTimeOrderThenInSchedulingOrder) {
    platform::VirtualClock clock;
    platform::ScopedClock scope(clock);
    platform::SerialQueue queue("ordering");
    std::vector<std::string> order;
    queue.after(3s, [&] { order.push_back("3s"); });
    queue.after(1s, [&] { order.push_back("1s a"); });
    queue.after(2s, [&] { order.push_back("2s"); });
    queue.after(1s, [&] { order.push_back("1s b"); });
    platform::Timer cancelled = queue.after(1500ms, [&] { order.push_back("cancelled"); });
    cancelled.cancel();
    clock.advance(5s);
    queue.async([&] { order.push_back("posted after"); });
    queue.sync([] {});
    EXPECT_EQ(order, (std::vector<std::string>{"1s a", "1s b", "2s", "3s", "posted after"}));
}

// A queue made with a clock of its own keeps time by it alone: its timers (a delayed
// block, a repeat whose first run comes at once and one whose first run comes after a
// delay) fire as that clock moves, whatever the process clock does, and hasPending,
// asked on the queue, says whether anything is left to run at that clock's time.
TEST(SerialQueue, QueueWithItsOwnClockFollowsOnlyThatClock) {
    platform::VirtualClock process;
    platform::ScopedClock scope(process);
    platform::VirtualClock own;
    platform::SerialQueue queue("own clock", own);
    EXPECT_EQ(&queue.queueClock(), &own);

    const auto start = own.now();
    std::vector<std::string> fires; // queue thread only
    auto at = [&](char const* name) { return std::string(name) + "@" + std::to_string((own.now() - start) / 1ms); };
    platform::Timer delayed, atOnce, later;
    queue.sync([&] {
        delayed = queue.after(2s, [&] { fires.push_back(at("after")); });
        atOnce = queue.repeat(0s, 1s, [&] { fires.push_back(at("at once")); });
        later = queue.repeat(1500ms, 1s, [&] { fires.push_back(at("later")); });
        EXPECT_TRUE(queue.hasPending()) << "the first run of a repeat at once is due";
    });
    while (queue.sync([&] { return queue.hasPending(); })) {
    }
    process.advance(10s); // not the queue's clock: nothing more fires
    queue.sync([] {});
    queue.sync([&] { EXPECT_EQ(fires, (std::vector<std::string>{"at once@0"})); });

    own.advance(2s);
    while (queue.sync([&] { return queue.hasPending(); })) {
    }
    queue.sync([&] {
        EXPECT_EQ(fires, (std::vector<std::string>{"at once@0", "at once@2000", "later@2000", "after@2000"}))
            << "missed runs are skipped, due ones run in deadline order";
        EXPECT_FALSE(queue.hasPending());
    });
    atOnce.cancel();
    later.cancel();
    EXPECT_FALSE(delayed.isActive());
}
