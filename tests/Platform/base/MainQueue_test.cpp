// The owner-driven main queue: timers on the virtual clock, sync across threads and
// the wakeup hook of an outer event loop.
#include "base/MainQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using platform::Clock;

namespace {

struct Fire {
    std::string name;
    Clock::duration at;
    bool operator==(const Fire&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Fire& f) {
    return os << f.name << "@" << std::chrono::duration_cast<std::chrono::milliseconds>(f.at).count() << "ms";
}

} // namespace

TEST(MainQueue, VirtualTimersFireInTimeOrderEachAtItsExactTime) {
    platform::VirtualClock clock;
    platform::ScopedClock scope(clock);
    platform::MainQueue queue;
    const auto start = clock.now();
    std::vector<Fire> fires;
    auto log = [&](std::string name) { fires.push_back({std::move(name), clock.now() - start}); };

    int everySecond = 0;
    queue.repeat(1s, [&] {
        ++everySecond;
        log("1s");
    });
    platform::Timer selfCancel;
    int selfCancelCount = 0;
    selfCancel = queue.repeat(1500ms, [&] {
        log("1.5s");
        if (++selfCancelCount == 3) selfCancel.cancel();
    });
    queue.after(2500ms, [&] { log("once"); });
    platform::Timer dropped = queue.after(500ms, [&] { log("dropped"); });
    dropped.cancel();
    // A timer scheduled by a callback fires at its exact time too.
    queue.after(3200ms, [&] { queue.after(300ms, [&] { log("nested"); }); });

    queue.runFor(10s);

    EXPECT_EQ(everySecond, 10);
    EXPECT_EQ(clock.now(), start + 10s);
    const std::vector<Fire> expected = {
        // At 3 s both repeats are due: the 1.5 s one was re-armed first (at 1.5 s).
        {"1s", 1s},        {"1.5s", 1500ms}, {"1s", 2s},     {"once", 2500ms}, {"1.5s", 3s},
        {"1s", 3s},        {"nested", 3500ms}, {"1s", 4s},   {"1.5s", 4500ms}, {"1s", 5s},
        {"1s", 6s},        {"1s", 7s},       {"1s", 8s},     {"1s", 9s},       {"1s", 10s},
    };
    EXPECT_EQ(fires, expected);
    EXPECT_FALSE(selfCancel.isActive());
    EXPECT_FALSE(dropped.isActive());
}

TEST(MainQueue, RunUntilIdleRunsDueWorkWithoutMovingTime) {
    platform::VirtualClock clock;
    platform::ScopedClock scope(clock);
    platform::MainQueue queue;
    const auto start = clock.now();
    std::vector<std::string> order;
    queue.after(1s, [&] { order.push_back("timer"); });
    queue.async([&] {
        order.push_back("a");
        queue.async([&] { order.push_back("queued by a"); });
    });
    EXPECT_EQ(queue.runUntilIdle(), 2u);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "queued by a"}));
    EXPECT_EQ(queue.nextTimerDeadline(), start + 1s);
    EXPECT_EQ(clock.now(), start);

    // Once the clock has passed the deadline, the timer runs before later blocks.
    clock.advance(1s);
    queue.async([&] { order.push_back("b"); });
    EXPECT_EQ(queue.runUntilIdle(), 2u);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "queued by a", "timer", "b"}));
    EXPECT_EQ(queue.nextTimerDeadline(), std::nullopt);
}

TEST(MainQueue, RepeatSkipsFiresMissedWhileNobodyDroveTheQueue) {
    platform::VirtualClock clock;
    platform::ScopedClock scope(clock);
    platform::MainQueue queue;
    const auto start = clock.now();
    int count = 0;
    queue.repeat(1s, [&] { ++count; });
    clock.advance(5500ms);
    queue.runUntilIdle();
    EXPECT_EQ(count, 1);
    EXPECT_EQ(queue.nextTimerDeadline(), start + 6s);
}

TEST(MainQueue, SyncFromAnotherThreadWaitsForTheOwnerAndInPlaceOnTheOwner) {
    platform::MainQueue queue;
    EXPECT_TRUE(queue.isCurrent());
    EXPECT_EQ(queue.sync([] { return 5; }), 5); // in place: nobody else would run it

    std::atomic<bool> returned{false};
    std::thread other([&] {
        EXPECT_FALSE(queue.isCurrent());
        const int value = queue.sync([&] {
            EXPECT_TRUE(queue.isCurrent());
            return 9;
        });
        EXPECT_EQ(value, 9);
        returned = true;
    });
    // The other thread stays blocked until the owner drives the queue (its block comes
    // when that thread gets to run: 60 s of real time at most).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ran = false;
    while (!(ran = queue.runUntilIdle() != 0) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_TRUE(ran) << "the other thread's block never reached the queue";
    other.join();
    EXPECT_TRUE(returned.load());
}

TEST(MainQueue, WakeupIsCalledForEveryPostSoAnOuterLoopCanDriveIt) {
    platform::MainQueue queue;
    std::mutex mutex;
    std::condition_variable changed;
    int wakeups = 0;
    queue.setWakeup([&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++wakeups;
        changed.notify_all();
    });

    std::atomic<int> ran{0};
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) queue.async([&] { ++ran; });
        queue.after(1h, [] {});
    });
    // The outer loop: sleep until woken, then drive.
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return wakeups == 4; });
    }
    poster.join();
    queue.runUntilIdle();
    EXPECT_EQ(ran.load(), 3);
    EXPECT_TRUE(queue.nextTimerDeadline().has_value());
}

TEST(MainQueue, RunForOnTheSystemClockServesTimersAndOtherThreads) {
    platform::MainQueue queue;
    const auto start = platform::clock().now();
    Clock::steady_time firedAt{};
    queue.after(5ms, [&] { firedAt = platform::clock().now(); });
    std::atomic<bool> served{false};
    std::thread poster([&] { queue.sync([&] { served = true; }); });
    queue.runFor(40ms);
    // On a loaded machine the poster may only start after that run; keep driving.
    while (!served) queue.runFor(5ms);
    poster.join();
    EXPECT_GE(firedAt - start, 5ms);
    EXPECT_GE(platform::clock().now() - start, 40ms);
}

TEST(MainQueue, ProcessWideQueueBelongsToTheMainThread) {
    EXPECT_TRUE(platform::mainQueue().isCurrent());
    std::thread other([] { EXPECT_FALSE(platform::mainQueue().isCurrent()); });
    other.join();
    EXPECT_EQ(&platform::mainQueue(), &platform::mainQueue());
}
