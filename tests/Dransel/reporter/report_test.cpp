// The statistics reporter end to end: report paths built by report_query, queued by
// report and sent by the worker to a sequential request recorder on 127.0.0.1, with
// the worker's cycles driven by a virtual clock.
#include "libvelmora/reporter/report.hpp"

#include "base/Clock.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/reporter/reporter_proxy.hpp"
#include "libvelmora/reporter/reporter_reactor.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/platform_info.hpp"
#include "libvelmora/utility/url.hpp"
#include "support/LoopbackServer.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/RequestRecorder.hpp"
#include "support/TempDir.hpp"
#include "reporter_peer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace reporter = libvelmora::reporter;
using namespace std::chrono_literals;
using query_pairs = std::vector<std::pair<std::string, std::string>>;

// The settings store is loaded once per process: give the whole program a temporary
// HOME before anything reads it.
class HomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override { home_ = std::make_unique<support::TempHome>(); }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<support::TempHome> home_;
};
::testing::Environment* const home_environment =
    ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

void set_server(std::string const& host, int port) {
    auto& store = libvelmora::logger::profile::profile_instance();
    store.setString("deployment.statistics_host", host);
    store.setString("deployment.statistics_port", std::to_string(port));
}

// The decoded key-value pairs of a request target's query, in order.
query_pairs decoded_query(std::string const& target) {
    query_pairs pairs;
    auto const mark = target.find('?');
    if (mark == std::string::npos) return pairs;
    std::string const query = target.substr(mark + 1);
    std::size_t begin = 0;
    while (begin <= query.size()) {
        std::size_t end = query.find('&', begin);
        if (end == std::string::npos) end = query.size();
        std::string const item = query.substr(begin, end - begin);
        auto const eq = item.find('=');
        pairs.emplace_back(item.substr(0, eq),
                           eq == std::string::npos ? "" : libvelmora::utility::url_decode(item.substr(eq + 1)));
        begin = end + 1;
    }
    return pairs;
}

std::vector<std::string> targets_of(std::vector<std::string> const& requests) {
    std::vector<std::string> targets;
    for (auto const& r : requests) targets.push_back(support::requestTarget(r));
    return targets;
}

class Reporter : public ::testing::Test {
protected:
    void TearDown() override { release(); }

    reporter::reporter_reactor& reactor() { return *reporter::reporter_proxy_instance().reactor(); }

    // Starts the worker and returns once it sleeps after its first cycle.
    void init() {
        reporter::report_init();
        clock.waitForSleepers(1);
    }

    // One worker cycle: the pause ends, the worker sends what is queued and sleeps again.
    void cycle() {
        clock.advance(100ms);
        clock.waitForSleepers(1);
    }

    // report_release, moving the clock through its grace pause and the worker's last cycle.
    void release() {
        auto done = std::async(std::launch::async, [] { reporter::report_release(); });
        while (done.wait_for(1ms) != std::future_status::ready) clock.advance(100ms);
    }

    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
};

TEST_F(Reporter, QueuedReportsGoOutInOrderInOneCycle) {
    support::RequestRecorder recorder;
    set_server("127.0.0.1", recorder.port());
    init();
    reporter::report("/vnoV/ptv?value=A");
    reporter::report("/vnoV/ptv?value=B");
    std::string c = "/vnoV/ptv?value=C";
    reporter::report(c.c_str());
    c[0] = 'X';  // the caller's buffer is its own again at once
    reporter::report(nullptr);
    EXPECT_EQ(reporter::reporter_peer::queued_jobs(reactor()), 3u);

    cycle();
    EXPECT_EQ(reporter::reporter_peer::queued_jobs(reactor()), 0u);
    auto const requests = recorder.waitForRequests(3);
    EXPECT_EQ(targets_of(requests),
              (std::vector<std::string>{"/vnoV/ptv?value=A", "/vnoV/ptv?value=B", "/vnoV/ptv?value=C"}));
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].rfind("GET /vnoV/ptv?value=A HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("Host: 127.0.0.1"), std::string::npos) << requests[0];
}

// With nothing queued the worker sleeps: the clock moving on brings it no cycle (its
// waits are counted); a report wakes it and goes out without the clock moving.
TEST_F(Reporter, IdleWorkerSleepsUntilAReportIsQueued) {
    support::RequestRecorder recorder;
    set_server("127.0.0.1", recorder.port());
    init();  // the first cycle done, in its 100 ms pause
    auto const sleeps = [this] { return reporter::reporter_peer::sleeps(reactor()); };
    std::uint64_t const asleep = sleeps() + 1;
    clock.advance(100ms);  // then asleep for want of a job
    auto const until = std::chrono::steady_clock::now() + 60s;
    while (sleeps() < asleep && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_EQ(sleeps(), asleep);
    for (int i = 0; i < 100; ++i) {
        clock.advance(1s);
        clock.waitForSleepers(1);
    }
    EXPECT_EQ(sleeps(), asleep);

    reporter::report("/vnoV/ptv?value=W");
    EXPECT_EQ(targets_of(recorder.waitForRequests(1)), std::vector<std::string>{"/vnoV/ptv?value=W"});
}

TEST_F(Reporter, ErrorRepliesCountAsSent) {
    for (int status : {404, 500}) {
        SCOPED_TRACE(status);
        support::RequestRecorder recorder(status);
        set_server("127.0.0.1", recorder.port());
        init();
        reporter::report("/vnoV/peer?value=1");
        cycle();
        EXPECT_EQ(reporter::reporter_peer::queued_jobs(reactor()), 0u);
        cycle();
        recorder.waitForRequests(1);  // the one sent, however slow the recorder
        EXPECT_EQ(recorder.waitForRequests(2, 300ms).size(), 1u);
        release();
    }
}

TEST_F(Reporter, UnreachableServerIsTriedOnceAndDroppedOnTheNextPass) {
    // The port is picked free and bound later: in a network namespace of this test's own,
    // nothing else can take it in between.
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    int const port = support::freeTcpPort();
    set_server("127.0.0.1", port);
    init();
    reporter::report("/vnoV/tuner?value=lost");
    cycle();  // refused: kept for one more pass
    EXPECT_EQ(reporter::reporter_peer::queued_jobs(reactor()), 1u);

    // The port answers from now on; the job must not try again.
    support::RequestRecorder recorder(200, port);
    cycle();
    EXPECT_EQ(reporter::reporter_peer::queued_jobs(reactor()), 0u);
    reporter::report("/vnoV/tuner?value=later");
    cycle();
    recorder.waitForRequests(1);  // the one sent, however slow the recorder
    EXPECT_EQ(targets_of(recorder.waitForRequests(2, 500ms)),
              std::vector<std::string>{"/vnoV/tuner?value=later"});
}

TEST_F(Reporter, EncodedValuesArriveAsOneRequestLineAndDecodeExactly) {
    support::RequestRecorder recorder;
    set_server("127.0.0.1", recorder.port());
    auto* info = libvelmora::global_info::get_instance();
    info->updata_mac("0011223344AB");
    std::string const version = "5.2 b&c=d?e";
    info->set_ui_version(version.data(), version.size());
    info->update_net_type(3);
    init();

    std::string const value = std::string("1|a&b=c?d e|line\r\nX-Injected: 1|%41|\xC3\xA9\xFF|+");
    std::string const path = reporter::report_query("peer", value, reporter::report_buffer_task);
    EXPECT_EQ(path.rfind("/vnoV/peer?rprotocol=1&dev=", 0), 0u) << path;
    reporter::report(path.c_str());
    cycle();

    auto const requests = recorder.waitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    std::string const& request = requests[0];
    EXPECT_EQ(request.find("\r\nX-Injected"), std::string::npos) << request;
    std::string const line = request.substr(0, request.find("\r\n"));
    std::string const target = support::requestTarget(request);
    EXPECT_EQ(line, "GET " + target + " HTTP/1.1");
    EXPECT_EQ(target, path);

    std::string const mac_bytes("\x00\x11\x22\x33\x44\xAB", 6);
    std::string const peer_id(info->local_peer_id().data(), 20);
    EXPECT_EQ(decoded_query(target), (query_pairs{{"rprotocol", "1"},
                                                   {"dev", info->get_client_dev_str()},
                                                   {"mac", "0011223344AB"},
                                                   {"ver", version},
                                                   {"nt", "3"},
                                                   {"qudid", libvelmora::utility::id2string(peer_id)},
                                                   {"kver", libvelmora::utility::versionmA()},
                                                   {"value", value}}));
    EXPECT_EQ(libvelmora::utility::hex2string(mac_bytes), "0011223344AB");
}

TEST_F(Reporter, LongPathIsCutOnAWholeEscape) {
    // Each "é" becomes "%C3%A9": shifting the record by one and two bytes lands the
    // cut on every position inside an escape.
    std::string const plain = reporter::report_query("ptv", "", 4096);
    for (std::size_t shift : {0u, 1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(shift);
        std::string value(shift, 'a');
        for (int i = 0; i < 200; ++i) value += "\xC3\xA9";
        for (std::size_t buffer : {reporter::report_buffer_short, reporter::report_buffer_task}) {
            std::string const path = reporter::report_query("ptv", value, buffer);
            ASSERT_LE(path.size(), buffer - 1);
            EXPECT_GE(path.size(), std::min(buffer - 3, plain.size() + shift + 6 * 200));
            EXPECT_EQ(path.compare(0, plain.size(), plain), 0);
            std::size_t const last = path.rfind('%');
            if (last != std::string::npos) {
                EXPECT_LE(last + 3, path.size()) << path;
            }
            // What is left of the record decodes to a prefix of it.
            std::string const decoded = decoded_query(path).back().second;
            EXPECT_EQ(value.compare(0, decoded.size(), decoded), 0);
        }
    }
    EXPECT_EQ(reporter::report_query("ptv", "", 1), "");
}

TEST_F(Reporter, ReportsDuringTheGraceAreSentThoseAfterTheReleaseWaitForTheNextStart) {
    support::RequestRecorder recorder;
    set_server("127.0.0.1", recorder.port());
    init();
    reporter::report_init();  // a second start keeps the one worker
    // A second worker would run its first cycle and sleep beside the first: after one
    // more cycle (a wait on the sleepers, not on time) only one sleeps.
    cycle();
    EXPECT_EQ(clock.sleepers(), 1u);

    // Queued just before the release: the worker sends it during the grace pause.
    reporter::report("/vnoV/ttv?value=grace");
    auto releasing = std::async(std::launch::async, [] { reporter::report_release(); });
    clock.waitForSleepers(2);  // the worker and the releasing thread
    clock.advance(100ms);
    clock.waitForSleepers(2);
    EXPECT_EQ(targets_of(recorder.waitForRequests(1)), std::vector<std::string>{"/vnoV/ttv?value=grace"});
    while (releasing.wait_for(1ms) != std::future_status::ready) clock.advance(100ms);

    // After the release nothing sends.
    reporter::report("/vnoV/ttv?value=after");
    EXPECT_EQ(clock.sleepers(), 0u);
    clock.advance(10s);
    EXPECT_EQ(recorder.waitForRequests(2, 300ms).size(), 1u);
    EXPECT_EQ(reporter::reporter_peer::queued_jobs(reactor()), 1u);

    // A new start runs a worker again, which sends what waited and what follows.
    init();
    reporter::report("/vnoV/ttv?value=restarted");
    cycle();
    EXPECT_EQ(targets_of(recorder.waitForRequests(3)),
              (std::vector<std::string>{"/vnoV/ttv?value=grace", "/vnoV/ttv?value=after",
                                        "/vnoV/ttv?value=restarted"}));
    EXPECT_EQ(reporter::reporter_peer::queued_jobs(reactor()), 0u);
}

TEST_F(Reporter, EmptyHostDropsReportsWithoutConnecting) {
    support::RequestRecorder recorder;
    set_server("", recorder.port());
    init();
    EXPECT_EQ(reporter::reporter_proxy_instance().host(), "");
    reporter::report("/vnoV/agentd?value=1");
    reporter::add_report_job("/vnoV/agentd?value=2", 3);
    EXPECT_EQ(reporter::reporter_peer::queued_jobs(reactor()), 0u);
    cycle();
    EXPECT_TRUE(recorder.waitForRequests(1, 300ms).empty());
}

TEST_F(Reporter, PortSettingFallsBackTo80) {
    auto& store = libvelmora::logger::profile::profile_instance();
    for (auto const& [text, port] : std::vector<std::pair<std::string, int>>{
             {"8080", 8080}, {"65535", 65535}, {"0", 80}, {"65536", 80}, {"80a", 80}, {"", 80}, {"-1", 80}}) {
        store.setString("deployment.statistics_port", text);
        EXPECT_EQ(reporter::statistics_port(), port) << text;
    }
}

}  // namespace
