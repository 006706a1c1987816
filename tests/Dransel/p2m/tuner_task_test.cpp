// Tuner lookups end to end against tuner stand-ins on 127.0.0.6 and 127.0.0.7: the
// first tuner's servers reach the broker as super-node peers and the second tuner is
// never asked; the attempt schedule on the virtual clock (unresolvable host, empty
// list, silent tuner); stops during a wait and during a receive; the fallback to the
// stored tuners; the task record's merging and separation; the report value and the
// "/vnoV/tuner" reports sent to a recorder.
#include "libvelmora/p2m/tuner_task.hpp"

#include "tuner_fixture.hpp"

#include "base/Clock.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/p2m/tuner_ini_profile.hpp"
#include "libvelmora/p2m/tuner_task_info_record.hpp"
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/url.hpp"
#include "support/HostsFileChild.hpp"
#include "support/LoopbackServer.hpp"
#include "support/P2pNatDouble.hpp"
#include "support/ReentryProbe.hpp"
#include "support/RequestRecorder.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <fstream>
#include <future>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace libvelmora;
using namespace std::chrono_literals;
using p2m::tuner_ip_port;

namespace {

using namespace tuner_test;

// What the record handed to the broker.
class recording_broker : public p2m::i_tuner_broker {
public:
    struct report {
        std::string hash, tuner;
        int elapsed, error, tries, type;
    };
    int notify_peers(std::string const& info_hash, announce_return_info const& result) override {
        std::lock_guard lock(mutex);
        announce_return_info copy = result;
        copy.ih = info_hash;
        results.push_back(copy);
        return 0;
    }
    int report_tuner_info(std::string const& info_hash, std::string const& tuner, int elapsed, int error, int tries,
                          int type) override {
        std::lock_guard lock(mutex);
        reports.push_back({info_hash, tuner, elapsed, error, tries, type});
        return 0;
    }
    std::vector<report> reports_copy() {
        std::lock_guard lock(mutex);
        return reports;
    }
    std::mutex mutex;
    std::vector<announce_return_info> results;
    std::vector<report> reports;
};

std::vector<tuner_ip_port> servers_of(announce_return_info const& r) {
    std::vector<tuner_ip_port> out;
    for (auto const& p : r.peer_list) out.push_back({p.public_ip_, p.tcpport});
    return out;
}

const char* const two_servers = R"({"servers":[["198.51.100.7",80],["203.0.113.9",8080]]})";
const char* const other_server = R"({"servers":[["192.0.2.44",9000]]})";
const std::vector<tuner_ip_port> two{{ip_of("198.51.100.7"), 80}, {ip_of("203.0.113.9"), 8080}};

std::string hash_a() { return "AAAAAAAAAAAAAAAAAAAA"; }
std::string hash_b() { return "BBBBBBBBBBBBBBBBBBBB"; }

class TunerLookup : public ::testing::Test {
protected:
    void SetUp() override {
        p2m::tuner_ini_profile::release();
        logger::config::svalue(logger::config::tuner, L"");
        p2m::tuner_task_info_record::release();
        p2m::tuner_task_info_record::instance()->set_broker(&broker);
        p2m::tuner_task_info_record::instance()->set_local_ip(ip_of("10.1.2.3"));
    }
    void TearDown() override {
        p2m::tuner_task_info_record::release();
        p2m::tuner_ini_profile::release();
        set_tuner_hosts("", 8080, "", 8000);
    }
    std::wstring stored() {
        std::wstring out;
        logger::config::svalue_of(logger::config::tuner, L"", out);
        return out;
    }

    // Steps the virtual clock a second at a time while the task runs, letting the
    // reactor reach its next wait (or a network wait) before each step; `at` is told
    // the seconds passed after each step. The seconds stepped.
    // `settle` bounds (real time) the wait for the reactor to sleep again: a reactor
    // in a network wait never does.
    int drive(platform::VirtualClock& clock, p2m::tuner_task_announce& task,
              std::chrono::milliseconds settle = 3s) {
        int seconds = 0;
        auto finished = [&] { return task.get_task_state() == p2m::tuner_task_finished; };
        while (seconds < 200) {
            wait_real([&] { return clock.sleepers() > 0 || finished(); },
                      settle);
            if (finished()) break;
            clock.advance(1s);
            ++seconds;
        }
        return seconds;
    }

    support::TempHome home;
    recording_broker broker;
};

}  // namespace

// The first tuner answers with two servers: one result of super-node peers (NAT type
// 3, the media-server peer id), one report (code 0, one attempt), the second tuner is
// never asked, the answering tuner is stored, the task reaches 3.
TEST_F(TunerLookup, FirstTunerAnswersSecondNeverAsked) {
    tuner_standin first(std::string("[") + two_servers + "]", "127.0.0.6");
    tuner_standin second(std::string("[") + other_server + "]", "127.0.0.7");
    set_tuner_hosts(first.host(), first.port(), second.host(), second.port());
    p2m::tuner_task_announce task(hash_a(), 2);
    ASSERT_EQ(task.start(), 0);
    ASSERT_TRUE(wait_real([&] { return task.get_task_state() == p2m::tuner_task_finished; })) << first.log();
    task.release_reactors();
    ASSERT_EQ(broker.results.size(), 1u);
    EXPECT_EQ(broker.results[0].ih, hash_a());
    EXPECT_EQ(servers_of(broker.results[0]), two);
    utility::peer_id ms(false, false);
    ms.set_ms_flag(true);
    for (auto const& p : broker.results[0].peer_list) {
        EXPECT_TRUE(p.peer_is_super_node());
        EXPECT_EQ(p.nat, 3);
        EXPECT_EQ(p.localip, p.public_ip_);
        EXPECT_EQ(ntohs(p.udpport), p.tcpport);
        EXPECT_EQ(std::string(p.peer_id.data(), 20), std::string(ms.data(), 20));
    }
    auto reports = broker.reports_copy();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].tuner, "127.0.0.6");
    EXPECT_EQ(reports[0].error, 0);
    EXPECT_EQ(reports[0].tries, 1);
    EXPECT_EQ(reports[0].type, 2);
    EXPECT_EQ(second.requests().size(), 0u);
    std::string text = "1 " + std::to_string(inet_addr("127.0.0.6")) + " " + std::to_string(first.port());
    p2m::tuner_ini_profile::add_code(text);
    EXPECT_EQ(stored(), utility::string2wstring(text));
}

// An unresolvable first host: attempts at 0, 3 and 6 s, each -1, one report with the
// host text and 3 attempts; the second host is asked 3 s after the third failure.
TEST_F(TunerLookup, UnresolvableHostThenSecondHost) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    tuner_standin second(std::string("[") + two_servers + "]", "127.0.0.7");
    const std::string bad = support::longHostName("tuner");
    set_tuner_hosts(bad, 8080, second.host(), second.port());
    p2m::tuner_task_announce task(hash_a(), 1);
    ASSERT_EQ(task.start(), 0);
    EXPECT_EQ(drive(clock, task), 9);
    task.release_reactors();
    EXPECT_EQ(second.requests().size(), 1u);
    auto reports = broker.reports_copy();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].tuner, bad);
    EXPECT_EQ(reports[0].error, -1);
    EXPECT_EQ(reports[0].tries, 3);
    EXPECT_EQ(reports[0].elapsed, 6000);
    EXPECT_EQ(reports[1].tuner, "127.0.0.7");
    EXPECT_EQ(reports[1].error, 0);
    EXPECT_EQ(reports[1].tries, 1);
    EXPECT_EQ(reports[1].elapsed, 3000);  // asked 3 s after the third failure
    ASSERT_EQ(broker.results.size(), 1u);
    EXPECT_EQ(servers_of(broker.results[0]), two);
}

// An empty list is -4 once (not retried); the next host 3 s later answers.
TEST_F(TunerLookup, EmptyListMovesOnToTheNextHost) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    tuner_standin first(R"([{}])", "127.0.0.6");
    tuner_standin second(std::string("[") + two_servers + "]", "127.0.0.7");
    set_tuner_hosts(first.host(), first.port(), second.host(), second.port());
    p2m::tuner_task_announce task(hash_a(), 1);
    ASSERT_EQ(task.start(), 0);
    EXPECT_EQ(drive(clock, task), 3);
    task.release_reactors();
    EXPECT_EQ(first.requests().size(), 1u);
    auto reports = broker.reports_copy();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].error, -4);
    EXPECT_EQ(reports[0].tries, 1);
    EXPECT_EQ(reports[1].error, 0);
    ASSERT_EQ(broker.results.size(), 1u);
}

// A silent tuner (the only host): each attempt ends -2 after 5 s, three attempts 3 s
// apart (21 s in all); nothing stored to fall back on, so the task finishes.
TEST_F(TunerLookup, SilentTunerTimesOutThenFinishes) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    tuner_standin first(R"(["silent"])", "127.0.0.6");
    set_tuner_hosts(first.host(), first.port(), "", 8000);
    p2m::tuner_task_announce task(hash_a(), 1);
    ASSERT_EQ(task.start(), 0);
    const int seconds = drive(clock, task, 300ms);
    task.release_reactors();
    EXPECT_GE(seconds, 21);
    EXPECT_LE(seconds, 24);
    EXPECT_EQ(first.requests().size(), 3u);
    auto reports = broker.reports_copy();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].error, -2);
    EXPECT_EQ(reports[0].tries, 3);
    EXPECT_TRUE(broker.results.empty());
}

// A stop during the wait between attempts ends the reactor within one 20 ms slice
// (task 2, then 3); a stop during a blocked receive ends it without the clock moving,
// and the release that joins it returns.
TEST_F(TunerLookup, StopDuringWaitOrReceive) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    {
        set_tuner_hosts(support::longHostName("tuner"), 8080, "", 8000);
        p2m::tuner_task_announce task(hash_a(), 1);
        ASSERT_EQ(task.start(), 0);
        clock.waitForSleepers(1);
        task.stop_reactors();
        EXPECT_EQ(task.get_task_state(), p2m::tuner_task_closing);
        clock.advance(20ms);
        ASSERT_TRUE(wait_real([&] { return task.get_task_state() == p2m::tuner_task_finished; }));
        task.release_reactors();
        auto reports = broker.reports_copy();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].error, -1);
        EXPECT_EQ(reports[0].tries, 1);
    }
    {
        tuner_standin silent(R"(["silent"])", "127.0.0.6");
        set_tuner_hosts(silent.host(), silent.port(), "", 8000);
        p2m::tuner_task_announce task(hash_b(), 1);
        ASSERT_EQ(task.start(), 0);
        ASSERT_TRUE(wait_real([&] { return silent.requests().size() == 1; }));
        task.stop_reactors();
        auto released = std::async(std::launch::async, [&] { return task.release_reactors(); });
        ASSERT_EQ(released.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(task.get_task_state(), p2m::tuner_task_finished);
        auto reports = broker.reports_copy();
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[1].error, -2);
    }
}

// Both configured hosts fail: the task falls back to the stored tuner, which answers.
TEST_F(TunerLookup, FallbackReachesAStoredTuner) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    tuner_standin stored_tuner(std::string("[") + two_servers + "]", "127.0.0.8");
    std::string text = "1 " + std::to_string(inet_addr("127.0.0.8")) + " " + std::to_string(stored_tuner.port());
    p2m::tuner_ini_profile::add_code(text);
    logger::config::svalue(logger::config::tuner, utility::string2wstring(text));
    set_tuner_hosts(support::longHostName("one"), 8080, support::longHostName("two"), 8000);
    p2m::tuner_task_announce task(hash_a(), 1);
    ASSERT_EQ(task.start(), 0);
    drive(clock, task);
    task.release_reactors();
    EXPECT_EQ(stored_tuner.requests().size(), 1u);
    ASSERT_EQ(broker.results.size(), 1u);
    EXPECT_EQ(servers_of(broker.results[0]), two);
    EXPECT_EQ(broker.reports_copy().size(), 3u);
}

// No host configured: finished at once, nothing reported.
TEST_F(TunerLookup, NoHostFinishesAtOnce) {
    set_tuner_hosts("", 8080, "", 8000);
    p2m::tuner_task_announce task(hash_a(), 1);
    ASSERT_EQ(task.start(), 0);
    EXPECT_EQ(task.get_task_state(), p2m::tuner_task_finished);
    EXPECT_TRUE(broker.reports_copy().empty());
}

// The broker gets the result without the record's lock: from its call another thread
// may use the record at once, and finds the notified entry already forgotten.
TEST_F(TunerLookup, BrokerIsCalledWithoutTheRecordLock) {
    auto* record = p2m::tuner_task_info_record::instance();
    class calling_back : public recording_broker {
    public:
        int notify_peers(std::string const& info_hash, announce_return_info const& result) override {
            probe.reenter([&] {
                still_listed = record->is_task_exist(info_hash);
                record->record_task_info(hash_b(), two[1]);
            });
            return recording_broker::notify_peers(info_hash, result);
        }
        p2m::tuner_task_info_record* record = nullptr;
        support::ReentryProbe probe;
        bool still_listed = true;
    } calling;
    calling.record = record;
    record->set_broker(&calling);
    record->record_task_info(hash_a(), two[0]);
    record->record_task_info(hash_a(), two[1]);
    record->notify_peers(hash_a());
    record->set_broker(&broker);
    calling.probe.finish();
    EXPECT_EQ(calling.probe.finished_in_time(), 1) << "the other thread waited for the broker's call";
    EXPECT_FALSE(calling.still_listed);
    EXPECT_TRUE(record->is_task_exist(hash_b()));
    ASSERT_EQ(calling.results.size(), 1u);
    EXPECT_EQ(servers_of(calling.results[0]), two);
}

// The record: a server listed twice is one peer; a hash without entry sends a result
// without peers; two lookups finishing together each get only their own servers.
TEST_F(TunerLookup, RecordMergesAndSeparates) {
    auto* record = p2m::tuner_task_info_record::instance();
    record->record_task_info(hash_a(), two[0]);
    record->record_task_info(hash_a(), two[0]);
    record->record_task_info(hash_a(), two[1]);
    record->notify_peers(hash_a());
    record->notify_peers(hash_b());
    ASSERT_EQ(broker.results.size(), 2u);
    EXPECT_EQ(servers_of(broker.results[0]), two);
    EXPECT_TRUE(broker.results[1].peer_list.empty());
    EXPECT_FALSE(record->is_task_exist(hash_a()));
    broker.results.clear();

    tuner_standin t(std::string("[") + two_servers + "," + other_server + "]", "127.0.0.6");
    set_tuner_hosts(t.host(), t.port(), "", 8000);
    p2m::tuner_task_announce a(hash_a(), 1), b(hash_b(), 1);
    a.start();
    b.start();
    ASSERT_TRUE(wait_real([&] {
        return a.get_task_state() == p2m::tuner_task_finished && b.get_task_state() == p2m::tuner_task_finished;
    }));
    a.release_reactors();
    b.release_reactors();
    ASSERT_EQ(broker.results.size(), 2u);
    const std::vector<tuner_ip_port> other{{ip_of("192.0.2.44"), 9000}};
    const auto r0 = servers_of(broker.results[0]), r1 = servers_of(broker.results[1]);
    EXPECT_TRUE((r0 == two && r1 == other) || (r0 == other && r1 == two));
    EXPECT_NE(broker.results[0].ih, broker.results[1].ih);
}

// The report value, and the reports and results of the broker itself: one
// "/vnoV/tuner" request per tuner tried, results queued with origin 1.
TEST_F(TunerLookup, BrokerReportsAndQueues) {
    support::ScopedNat nat(3, inet_addr("203.0.113.5"));
    const std::string h = utility::hex2string(hash_a());
    EXPECT_EQ(p2m::tuner_visitor_broker::report_value(hash_a(), "198.51.100.7", 412, 0, 1, 2),
              "1|203.0.113.5|" + h + "|198.51.100.7|412|0|1|2");

    support::RequestRecorder recorder;
    auto& store = logger::profile::profile_instance();
    store.setString("deployment.statistics_host", "127.0.0.1");
    store.setString("deployment.statistics_port", std::to_string(recorder.port()));
    reporter::report_init();
    p2m::tuner_visitor_broker real;
    p2m::tuner_task_info_record::instance()->set_broker(&real);
    tuner_standin first(R"([{}])", "127.0.0.6");
    tuner_standin second(std::string("[") + two_servers + "]", "127.0.0.7");
    set_tuner_hosts(first.host(), first.port(), second.host(), second.port());
    {
        p2m::tuner_task_announce task(hash_a(), 2);
        task.start();
        ASSERT_TRUE(wait_real([&] { return task.get_task_state() == p2m::tuner_task_finished; }, 60s));
    }
    const auto requests = recorder.waitForRequests(2, 30s);
    reporter::report_release();
    store.setString("deployment.statistics_host", "");
    ASSERT_EQ(requests.size(), 2u);
    std::vector<std::string> values;
    for (auto const& r : requests) {
        const std::string target = support::requestTarget(r);
        EXPECT_EQ(target.rfind("/vnoV/tuner?", 0), 0u) << target;
        values.push_back(utility::url_decode(target.substr(target.find("&value=") + 7)));
    }
    EXPECT_EQ(values[0].rfind("1|203.0.113.5|" + h + "|127.0.0.6|", 0), 0u) << values[0];
    EXPECT_NE(values[0].find("|-4|1|2"), std::string::npos) << values[0];
    EXPECT_NE(values[1].find("|127.0.0.7|"), std::string::npos) << values[1];
    EXPECT_NE(values[1].find("|0|1|2"), std::string::npos) << values[1];
    std::list<announce_return_info> results;
    real.take_results(results);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results.front().origin_, utility::peer_link_node::source_tuner);
    EXPECT_EQ(servers_of(results.front()), two);
    p2m::tuner_task_info_record::instance()->set_broker(&broker);
}
