// The tuner front and scheduler. On the virtual clock, with a recording scheduler
// behind the front: repeated announces collapse into one, the three lowest info-hashes
// go first and the rest in the first pass over one second later, and the newer of an
// announce and a stop decides their order; stub calls without a scheduler are -1.
// With the real scheduler and tuner stand-ins: a re-announce during a lookup blocked
// on a silent tuner stops and joins the old lookup at once, forgets its servers and
// asks the first host again; a finished lookup leaves within a pass and the scheduler
// thread then sleeps on its event until the next announce.
#include "libvelmora/p2m/tuner_visitor.hpp"

#include "p2m_peer.hpp"
#include "tuner_fixture.hpp"

#include "base/Clock.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/p2m/p2m_service_manager.hpp"
#include "libvelmora/p2m/tuner_ini_profile.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

using namespace libvelmora;
using namespace std::chrono_literals;
using namespace tuner_test;

namespace {

// The scheduler calls the front made, in order: "add:<tag>:<type>" and "del:<tag>",
// the tag being the info-hash's first byte.
class recording_visitor : public p2m::i_tuner_visitor {
public:
    int initialize(p2m::i_tuner_broker*, std::uint32_t) override { return 0; }
    int destroy() override { return 0; }
    int add_announce_task(std::string const& ih, int type) override {
        calls.push_back("add:" + ih.substr(0, 1) + ":" + std::to_string(type));
        return 0;
    }
    int delete_task(std::string const& ih) override {
        calls.push_back("del:" + ih.substr(0, 1));
        return 0;
    }
    std::vector<std::string> take() { return std::exchange(calls, {}); }
    std::vector<std::string> calls;
};

std::string visitor_hash_of(char c) { return std::string(20, c); }

// A front whose scheduler the test hands in, in place of the one init makes.
class front_with_visitor : public p2m::tuner_visitor_proxy {
public:
    void set_visitor(p2m::i_tuner_visitor* visitor) { visitor_.store(visitor); }
};

class TunerFront : public ::testing::Test {
protected:
    TunerFront() : scoped(clock) {}
    void TearDown() override {
        if (auto* m = p2m::p2m_service_manager::current()) m->stop();
    }
    platform::VirtualClock clock;
    platform::ScopedClock scoped;
    support::TempHome home;
};

class TunerScheduler : public ::testing::Test {
protected:
    void SetUp() override {
        logger::config::svalue(logger::config::tuner, L"");
        p2m::tuner_ini_profile::release();
    }
    void TearDown() override {
        front.destroy();
        set_tuner_hosts("", 8080);
        if (auto* m = p2m::p2m_service_manager::current()) m->stop();
    }
    support::TempHome home;
    p2m::tuner_visitor_proxy front;
};

}  // namespace

// Five announces of one info-hash within a window: one request (the first type), one
// lookup; a stub call without a scheduler answers -1.
TEST_F(TunerFront, RepeatedAnnouncesAreOnePendingRequest) {
    front_with_visitor proxy;
    EXPECT_EQ(proxy.tuner_visitor_stub::tuner_announce_task(visitor_hash_of('a'), 1), -1);
    EXPECT_EQ(proxy.tuner_visitor_stub::tuner_stop_task(visitor_hash_of('a')), -1);
    recording_visitor visitor;
    proxy.set_visitor(&visitor);
    for (int type = 2; type < 7; ++type) {
        proxy.tuner_announce_task(visitor_hash_of('a'), type);
        clock.advance(10ms);
    }
    proxy.do_run();
    proxy.do_run();
    EXPECT_EQ(visitor.take(), (std::vector<std::string>{"add:a:2"}));
}

// Five info-hashes at once: the three lowest (raw bytes, 0x80 above 'z') in the first
// pass, the other two only in the first pass after more than one second.
TEST_F(TunerFront, ThreeAnnouncesPerWindowLowestFirst) {
    front_with_visitor proxy;
    recording_visitor visitor;
    proxy.set_visitor(&visitor);
    for (char c : {'\x80', 'e', 'b', 'd', 'c'}) proxy.tuner_announce_task(visitor_hash_of(c), 1);
    proxy.do_run();
    EXPECT_EQ(visitor.take(), (std::vector<std::string>{"add:b:1", "add:c:1", "add:d:1"}));
    clock.advance(1000ms);
    proxy.do_run();  // exactly one second: the window still holds
    EXPECT_TRUE(visitor.take().empty());
    clock.advance(1ms);
    proxy.do_run();
    EXPECT_EQ(visitor.take(), (std::vector<std::string>{"add:e:1", "add:\x80:1"}));
}

// An announce and a stop pending for one info-hash: the newer decides. A stop waits
// for nothing, also when its announce waits for the next window.
TEST_F(TunerFront, NewerOfAnnounceAndStopDecides) {
    struct row {
        char const* name;
        bool stop_first;  // the stop is the older request
        std::vector<std::string> want;
    };
    std::vector<row> const rows{
        {"stop newer: made, then deleted in one pass", false, {"add:a:1", "del:a"}},
        {"announce newer: the stop first, the lookup stays", true, {"del:a", "add:a:1"}},
    };
    for (auto const& r : rows) {
        front_with_visitor proxy;
        recording_visitor visitor;
        proxy.set_visitor(&visitor);
        if (r.stop_first) proxy.tuner_stop_task(visitor_hash_of('a'));
        else proxy.tuner_announce_task(visitor_hash_of('a'), 1);
        clock.advance(5ms);
        if (r.stop_first) proxy.tuner_announce_task(visitor_hash_of('a'), 1);
        else proxy.tuner_stop_task(visitor_hash_of('a'));
        proxy.do_run();
        EXPECT_EQ(visitor.take(), r.want) << r.name;
    }
    // Window full: the fourth announce waits, its stop is carried out now.
    front_with_visitor proxy;
    recording_visitor visitor;
    proxy.set_visitor(&visitor);
    for (char c : {'a', 'b', 'c', 'd'}) proxy.tuner_announce_task(visitor_hash_of(c), 1);
    clock.advance(5ms);
    proxy.tuner_stop_task(visitor_hash_of('d'));
    proxy.do_run();
    EXPECT_EQ(visitor.take(), (std::vector<std::string>{"add:a:1", "add:b:1", "add:c:1", "del:d"}));
}

// A re-announce while the lookup waits on a silent tuner: the old lookup is stopped and
// joined at once (the engine clock stands still: nothing waits for its receive time-out),
// its recorded servers forgotten, and the new one asks the first host again.
TEST_F(TunerScheduler, ReannounceRestartsALookupBlockedOnASilentTuner) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    tuner_standin silent(R"(["silent", "silent"])", "127.0.0.6");
    set_tuner_hosts(silent.host(), silent.port());
    ASSERT_EQ(front.init(ip_of("10.1.2.3")), 0);
    p2m::tuner_visitor_impl* scheduler = p2m::current_tuner_visitor();
    ASSERT_NE(scheduler, nullptr);
    auto* record = p2m::tuner_task_info_record::instance();
    ASSERT_EQ(scheduler->add_announce_task(visitor_hash_of('a'), 1), 0);
    ASSERT_TRUE(wait_real([&] { return silent.requests().size() == 1; })) << silent.log();
    record->record_task_info(visitor_hash_of('a'), {ip_of("198.51.100.7"), 80});

    auto again = std::async(std::launch::async, [&] { return scheduler->add_announce_task(visitor_hash_of('a'), 1); });
    ASSERT_EQ(again.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(record->is_task_exist(visitor_hash_of('a')));
    EXPECT_EQ(scheduler->task_ids(), std::vector<std::string>{visitor_hash_of('a')});
    ASSERT_TRUE(wait_real([&] { return silent.requests().size() == 2; })) << silent.log();
    front.destroy();  // the threads end before the clock goes
}

// A lookup that finishes (no tuner configured) leaves within a pass; the scheduler
// thread then sleeps on its event, not on the clock: no pass runs until the next
// announce.
TEST_F(TunerScheduler, FinishedLookupLeavesAndTheThreadSleepsUntilTheNextAnnounce) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    set_tuner_hosts("", 8080);
    ASSERT_EQ(front.init(ip_of("10.1.2.3")), 0);
    p2m::tuner_visitor_impl* scheduler = p2m::current_tuner_visitor();
    ASSERT_TRUE(wait_real([&] { return p2m::p2m_peer::sleeping_on_event(*scheduler); }));
    EXPECT_EQ(scheduler->passes(), 0u);  // nothing to do: no pass at all
    scheduler->add_announce_task(visitor_hash_of('a'), 1);
    // One pass removes the finished lookup, then the 20 ms poll; after it the thread
    // waits on the event.
    ASSERT_TRUE(wait_real([&] { return clock.sleepers() == 1; }));
    EXPECT_TRUE(scheduler->task_ids().empty());
    EXPECT_EQ(scheduler->passes(), 1u);
    clock.advance(20ms);
    ASSERT_TRUE(wait_real([&] { return p2m::p2m_peer::sleeping_on_event(*scheduler); }));
    clock.advance(5s);
    EXPECT_EQ(clock.sleepers(), 0u);
    EXPECT_EQ(scheduler->passes(), 1u);
    scheduler->add_announce_task(visitor_hash_of('b'), 1);
    ASSERT_TRUE(wait_real([&] { return scheduler->passes() == 2u; }));
    front.destroy();  // the thread ends before the clock goes
}
