// The worker pool on a virtual clock with recording resources: the shape of a pass
// (high priority before and after the locked 10 ms pause; without high priority no
// pause inside the pass, the lock free while the worker sleeps), registration rules, the
// ordered release after the worker ended, restarts of the singleton, and the sleep of a
// pool whose resources have nothing due (woken by work, a deadline, a registration or
// the stop; never by time alone).
#include "libvelmora/global_info/thread_pool.hpp"

#include "support/thread_pool_peer.hpp"

#include "base/Clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using libvelmora::thread_pool;
using libvelmora::thread_pool_peer;
using libvelmora::thread_priority;
using libvelmora::thread_resource;
using namespace std::chrono_literals;

// What the resources did, in order, with the thread that did it.
class event_log {
public:
    void add(std::string what) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(what));
        threads_.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }
    std::size_t count(std::string const& what) const {
        auto const all = events();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), what));
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
        threads_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::thread::id> threads_;
};

class recording_resource : public thread_resource {
public:
    recording_resource(std::string name, event_log& log) : name_(std::move(name)), log_(log) {}

    int init() override {
        log_.add("init " + name_);
        return 7;
    }
    int do_run() override {
        log_.add("run " + name_);
        if (on_run) on_run();
        return -3;
    }
    int release() override {
        log_.add("release " + name_);
        return 1;
    }

    std::function<void()> on_run;

private:
    std::string name_;
    event_log& log_;
};

// A resource that says when it has work: `due` is what next_pass_due answers.
class idle_resource : public recording_resource {
public:
    using recording_resource::recording_resource;
    platform::Clock::steady_time next_pass_due() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return due_;
    }
    void set_due(platform::Clock::steady_time due) {
        std::lock_guard<std::mutex> lock(mutex_);
        due_ = due;
    }

private:
    std::mutex mutex_;
    platform::Clock::steady_time due_ = thread_resource::no_pass_due;
};

class ThreadPool : public ::testing::Test {
protected:
    // Resources are locals of the tests, so every test that starts a pool also ends it.
    void TearDown() override { thread_pool::release(); }

    // Lets the worker finish its pass after a stop and destroys the pool, moving the
    // virtual clock until the release returns.
    void finish() {
        thread_pool::instance()->stop();
        auto done = std::async(std::launch::async, [] { thread_pool::release(); });
        advance_until_ready(done, "the pool's release");
    }

    // Moves the virtual clock on in 10 ms steps until `done`, a call on another thread
    // that may wait for the worker's pause, has returned. After 60 s of real time the
    // test fails with `what` and the program ends there: the call still runs, and the
    // end of its future would wait for it for ever.
    template <class T>
    void advance_until_ready(std::future<T> const& done, char const* what) {
        auto const until = std::chrono::steady_clock::now() + 60s;
        while (done.wait_for(1ms) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << what << " did not return within 60 s of moving the clock; the test program ends";
                std::fflush(stdout);
                std::_Exit(EXIT_FAILURE);
            }
            clock.advance(10ms);
        }
    }

    // One step of the worker: move time by `d` and return once it sleeps again.
    void step(std::chrono::milliseconds d) {
        clock.advance(d);
        clock.waitForSleepers(1);
    }

    // Moves the clock on in 1 ms steps until `done` holds (false after 60 s of real
    // time): for a worker just woken, whose next pause may not have begun yet.
    bool drive(std::function<bool()> const& done) {
        auto const until = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            clock.advance(1ms);
            std::this_thread::yield();
        }
        return true;
    }

    // Waits, without moving the clock, until `done` holds (false after 60 s of real
    // time): for a state another thread reaches by itself.
    static bool eventually(std::function<bool()> const& done) {
        auto const until = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::yield();
        }
        return true;
    }

    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    event_log log;
};

using events = std::vector<std::string>;

TEST_F(ThreadPool, HighPriorityRunsOnBothSidesOfTheLockedPause) {
    recording_resource normal("N", log), high("H", log), other("P2", log);
    thread_pool* pool = thread_pool::instance();
    EXPECT_EQ(pool->register_obj(&normal, libvelmora::thread_priority_normal), 0);
    EXPECT_EQ(pool->register_obj(&high, libvelmora::thread_priority_high), 0);
    EXPECT_EQ(pool->register_obj(&other, static_cast<thread_priority>(2)), 0);
    EXPECT_EQ(log.events(), (events{"init N", "init H", "init P2"}));
    log.clear();

    pool->start();
    clock.waitForSleepers(1);  // inside the first pass, in its 10 ms pause
    EXPECT_EQ(log.events(), (events{"run H"}));

    // A registration from another thread waits for the lock, which the pause holds;
    // the newcomer's init has run already.
    recording_resource late("L", log);
    auto registered = std::async(std::launch::async, [&] {
        return pool->register_obj(&late, libvelmora::thread_priority_normal);
    });
    EXPECT_TRUE(eventually([&] { return log.count("init L") == 1; }));
    EXPECT_EQ(registered.wait_for(50ms), std::future_status::timeout);

    step(10ms);  // the rest of the pass, then the 20 ms pause without the lock
    EXPECT_EQ(registered.get(), 0);
    EXPECT_EQ(log.events(), (events{"run H", "init L", "run N", "run H", "run P2"}));
    log.clear();

    step(20ms);  // next pass, up to its pause
    EXPECT_EQ(log.events(), (events{"run H"}));
    step(10ms);
    EXPECT_EQ(log.events(), (events{"run H", "run N", "run H", "run P2", "run L"}));
    for (auto id : log.threads()) EXPECT_NE(id, std::this_thread::get_id());
    finish();
}

// Without a high-priority resource a pass runs every resource at once and the worker
// then sleeps once, without the lock: a registration from another thread meanwhile
// returns at once instead of waiting out a pause that spaces nothing.
TEST_F(ThreadPool, WithoutHighPriorityThePassHoldsNoPause) {
    recording_resource normal("N", log);
    thread_pool* pool = thread_pool::instance();
    pool->register_obj(&normal, libvelmora::thread_priority_normal);
    log.clear();
    pool->start();
    clock.waitForSleepers(1);
    EXPECT_EQ(log.events(), (events{"run N"}));
    recording_resource late("L", log);
    auto registered = std::async(std::launch::async, [&] {
        return pool->register_obj(&late, libvelmora::thread_priority_normal);
    });
    bool const at_once = registered.wait_for(30s) == std::future_status::ready;
    advance_until_ready(registered, "the registration");
    EXPECT_TRUE(at_once) << "the registration waited for the clock";
    EXPECT_EQ(registered.get(), 0);
    // The registration's wake-up lets the worker out of its pause's wait for a moment;
    // with the clock standing still it goes back to the same pause.
    EXPECT_TRUE(eventually([&] { return clock.sleepers() == 1; })) << clock.sleepers() << " sleepers";
    finish();
}

TEST_F(ThreadPool, DuplicateRegistrationRunsInitAgainAndAnswersMinusOne) {
    struct row {
        thread_priority first, second;
        std::size_t runs_per_pass;
    };
    for (row r : {row{libvelmora::thread_priority_normal, libvelmora::thread_priority_normal, 1},
                  row{libvelmora::thread_priority_normal, libvelmora::thread_priority_high, 2},
                  row{libvelmora::thread_priority_high, libvelmora::thread_priority_high, 2}}) {
        SCOPED_TRACE(std::to_string(r.first) + "," + std::to_string(r.second));
        log.clear();
        recording_resource twice("T", log);
        thread_pool* pool = thread_pool::instance();
        EXPECT_EQ(pool->register_obj(&twice, r.first), 0);
        EXPECT_EQ(pool->register_obj(&twice, r.second), -1);
        EXPECT_EQ(log.count("init T"), 2u);

        pool->start();
        clock.waitForSleepers(1);
        step(10ms);  // one whole pass
        EXPECT_EQ(log.count("run T"), r.runs_per_pass);
        finish();
        EXPECT_EQ(log.count("release T"), 1u);
    }
}

TEST_F(ThreadPool, PoolNeverStartedReleasesNothing) {
    recording_resource a("A", log);
    thread_pool::instance()->register_obj(&a, libvelmora::thread_priority_high);
    thread_pool::release();
    EXPECT_EQ(log.events(), (events{"init A"}));
}

TEST_F(ThreadPool, StopThenReleaseEndsThePassThenReleasesEachOnceInOrder) {
    recording_resource a("A", log), b("B", log), c("C", log);
    thread_pool* pool = thread_pool::instance();
    pool->register_obj(&a, libvelmora::thread_priority_normal);
    pool->register_obj(&b, libvelmora::thread_priority_high);
    pool->register_obj(&c, libvelmora::thread_priority_normal);
    pool->start();
    clock.waitForSleepers(1);  // in the first pass's pause
    log.clear();

    pool->stop();
    std::thread::id releaser;
    auto done = std::async(std::launch::async, [&] {
        releaser = std::this_thread::get_id();
        thread_pool::release();
    });
    // The stop ends the pause inside the pass at once: the pass in progress ends (its
    // resources all run) with the clock standing still, and no more follows.
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
    done.get();

    EXPECT_EQ(log.events(), (events{"run A", "run B", "run C", "release A", "release B", "release C"}));
    auto const threads = log.threads();
    for (std::size_t i = 3; i < threads.size(); ++i) EXPECT_EQ(threads[i], releaser);
    EXPECT_NE(threads[0], releaser);
}

TEST_F(ThreadPool, DestroyingARunningPoolStopsItsWorkerFirst) {
    recording_resource a("A", log);
    thread_pool* pool = thread_pool::instance();
    pool->register_obj(&a, libvelmora::thread_priority_normal);
    pool->start();
    clock.waitForSleepers(1);
    auto done = std::async(std::launch::async, [] { thread_pool::release(); });
    advance_until_ready(done, "the release");
    EXPECT_EQ(log.count("release A"), 1u);
    EXPECT_EQ(log.events().back(), "release A");
}

TEST_F(ThreadPool, ResourceRegisteredFromInsideDoRunJoinsThePassInProgress) {
    recording_resource a("A", log), b("B", log);
    thread_pool* pool = thread_pool::instance();
    bool registered = false;
    int answer = 1;
    a.on_run = [&] {
        if (registered) return;
        registered = true;
        answer = pool->register_obj(&b, libvelmora::thread_priority_normal);
    };
    pool->register_obj(&a, libvelmora::thread_priority_normal);
    log.clear();
    pool->start();
    clock.waitForSleepers(1);
    step(10ms);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(log.events(), (events{"run A", "init B", "run B"}));
    finish();
}

TEST_F(ThreadPool, SecondStartWhileRunningKeepsOneWorker) {
    recording_resource a("A", log);
    thread_pool* pool = thread_pool::instance();
    pool->register_obj(&a, libvelmora::thread_priority_normal);
    EXPECT_EQ(pool->start(), 0);
    EXPECT_EQ(pool->start(), 0);
    clock.waitForSleepers(1);  // the first pass has run; in the 30 ms pause after it
    for (int pass = 1; pass < 3; ++pass) step(30ms);
    EXPECT_EQ(clock.sleepers(), 1u);
    EXPECT_EQ(log.count("run A"), 3u);
    finish();
}

TEST_F(ThreadPool, RunningStatusLengthensThePauseAfterAPass) {
    recording_resource a("A", log);
    thread_pool* pool = thread_pool::instance();
    EXPECT_FALSE(pool->get_running_status());
    pool->set_running_status(true);
    EXPECT_TRUE(pool->get_running_status());
    pool->register_obj(&a, libvelmora::thread_priority_normal);
    pool->start();
    // No high-priority resource: the pass has no pause inside, and its 10 ms go to the
    // pause after it (110 ms long, 30 ms short), so passes keep their pace.
    clock.waitForSleepers(1);
    EXPECT_EQ(log.count("run A"), 1u);
    clock.advance(109ms);
    EXPECT_EQ(clock.sleepers(), 1u);  // still asleep
    pool->set_running_status(false);
    step(1ms);  // the second pass, then the short pause
    EXPECT_EQ(log.count("run A"), 2u);
    clock.advance(29ms);
    EXPECT_EQ(clock.sleepers(), 1u);
    step(1ms);
    EXPECT_EQ(log.count("run A"), 3u);
    finish();
}

TEST_F(ThreadPool, UnregisterRemovesFromBothListsWithoutRelease) {
    recording_resource a("A", log), b("B", log);
    thread_pool* pool = thread_pool::instance();
    pool->register_obj(&a, libvelmora::thread_priority_high);
    pool->register_obj(&b, libvelmora::thread_priority_normal);
    EXPECT_EQ(pool->unregister_obj(&a), 0);
    EXPECT_EQ(pool->unregister_obj(&a), 0);
    log.clear();
    pool->start();
    clock.waitForSleepers(1);
    step(10ms);
    EXPECT_EQ(log.events(), (events{"run B"}));
    finish();
    EXPECT_EQ(log.count("release A"), 0u);
    EXPECT_EQ(log.count("release B"), 1u);
}

// With nothing due the worker sleeps: time alone runs no pass; a wake does, at once, and
// passes then follow at their pace while the resource has work.
TEST_F(ThreadPool, ANothingDuePoolSleepsUntilWokenWithoutPassesOverTime) {
    idle_resource idle("I", log);
    thread_pool* pool = thread_pool::instance();
    pool->register_obj(&idle, libvelmora::thread_priority_normal);
    pool->start();
    clock.waitForSleepers(1);
    step(10ms);  // the first pass; then the 20 ms pause
    step(20ms);  // asleep for want of work
    EXPECT_EQ(log.count("run I"), 1u);
    EXPECT_EQ(thread_pool_peer::idle_sleeps(*pool), 1u);
    for (int i = 0; i < 100; ++i) step(1s);
    EXPECT_EQ(log.count("run I"), 1u);
    EXPECT_EQ(thread_pool_peer::idle_sleeps(*pool), 1u);

    // Work arrives: only the wake can end that sleep; passes then follow at their pace.
    idle.set_due(thread_resource::pass_due_now);
    pool->wake();
    ASSERT_TRUE(drive([&] { return log.count("run I") == 3; }));
    EXPECT_EQ(thread_pool_peer::idle_sleeps(*pool), 1u);
    finish();
}

// A resource's own deadline (a scheduled report) wakes the pool on time, and only then.
TEST_F(ThreadPool, AResourceDeadlineRunsThePassWhenDue) {
    idle_resource timed("T", log);
    thread_pool* pool = thread_pool::instance();
    pool->register_obj(&timed, libvelmora::thread_priority_normal);
    timed.set_due(clock.now() + 180s);
    pool->start();
    clock.waitForSleepers(1);
    step(10ms);
    step(20ms);
    EXPECT_EQ(log.count("run T"), 1u);
    for (int i = 0; i < 179; ++i) step(1s);
    EXPECT_EQ(log.count("run T"), 1u);
    timed.set_due(thread_resource::no_pass_due);
    step(1s);  // the deadline: a pass (to its 10 ms pause)
    step(10ms);
    EXPECT_EQ(log.count("run T"), 2u);
    step(20ms);
    for (int i = 0; i < 100; ++i) step(10s);
    EXPECT_EQ(log.count("run T"), 2u);
    finish();
}

// A registration and a stop each end the sleep at once, with the clock standing still.
TEST_F(ThreadPool, RegistrationAndStopEndTheSleep) {
    idle_resource idle("I", log);
    thread_pool* pool = thread_pool::instance();
    pool->register_obj(&idle, libvelmora::thread_priority_normal);
    pool->start();
    clock.waitForSleepers(1);
    step(10ms);
    step(20ms);
    ASSERT_EQ(thread_pool_peer::idle_sleeps(*pool), 1u);

    recording_resource busy("B", log);  // always due
    pool->register_obj(&busy, libvelmora::thread_priority_normal);
    ASSERT_TRUE(drive([&] { return log.count("run B") == 1; }));
    pool->unregister_obj(&busy);  // nothing is due after the pass it ran in
    ASSERT_TRUE(drive([&] { return thread_pool_peer::idle_sleeps(*pool) == 2; }));
    for (int i = 0; i < 100; ++i) step(1s);
    EXPECT_EQ(thread_pool_peer::idle_sleeps(*pool), 2u);

    pool->stop();
    auto done = std::async(std::launch::async, [] { thread_pool::release(); });
    EXPECT_EQ(done.wait_for(60s), std::future_status::ready);
}

TEST_F(ThreadPool, InstanceAfterReleaseIsAFreshPool) {
    recording_resource a("A", log);
    thread_pool* first = thread_pool::instance();
    EXPECT_EQ(thread_pool::instance(), first);
    first->register_obj(&a, libvelmora::thread_priority_normal);
    thread_pool::release();
    thread_pool::release();  // no pool: nothing to do

    thread_pool* second = thread_pool::instance();
    EXPECT_EQ(second->register_obj(&a, libvelmora::thread_priority_normal), 0);
    second->start();
    clock.waitForSleepers(1);
    step(10ms);
    EXPECT_EQ(log.count("run A"), 1u);
    finish();
}

// A stop ends the worker's pauses at once, the one inside a pass (which then still
// runs every resource) and the one after it: the pool is released with the clock
// standing still.
TEST_F(ThreadPool, StopEndsEitherPauseAtOnce) {
    struct pause_case {
        char const* name;
        std::chrono::milliseconds before_stop;  // clock moves before the stop
        std::size_t runs;                       // passes of the resource by the end
    };
    for (pause_case const c : {pause_case{"inside a pass", 0ms, 1}, pause_case{"after a pass", 10ms, 1}}) {
        SCOPED_TRACE(c.name);
        log.clear();
        recording_resource busy("B", log);  // always due: passes follow one another
        thread_pool* pool = thread_pool::instance();
        pool->register_obj(&busy, libvelmora::thread_priority_normal);
        pool->start();
        clock.waitForSleepers(1);  // in the pause inside the first pass
        if (c.before_stop > 0ms) step(c.before_stop);
        pool->stop();
        auto done = std::async(std::launch::async, [] { thread_pool::release(); });
        bool const at_once = done.wait_for(60s) == std::future_status::ready;
        advance_until_ready(done, "the release");
        EXPECT_TRUE(at_once) << "the stop waited for the clock";
        EXPECT_EQ(log.count("run B"), c.runs);
    }
}

}  // namespace
