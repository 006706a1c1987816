// What dransel-host reports to the engine, as the interface layer does: the free memory
// in the interface layer's figure and unit (the machine's free bytes in KiB), the
// reports themselves on the virtual clock (network type and free memory at the start,
// the memory every period, the network type on every change, a network report that
// did not arrive sent again), and one report through a running engine's /command that
// the engine takes.
#include "host_reports.hpp"

#include "engine_home.hpp"

#include "libvelmora/engine/velmora_service.hpp"
#include "libvelmora/file_io/cache.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "support/LineRecorder.hpp"

#include "base/Clock.hpp"
#include "base/DeviceFacts.hpp"
#include "support/LoopbackServer.hpp"
#include "support/NetNamespaceChild.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The command of one global parameter, as the host sends it.
std::string global_param_command(int param, std::int64_t value) {
    return dransel_host::global_params_command({{param, value}});
}

// Records every command sent; a sender that refuses while `refuse` is set.
class recording_sender {
public:
    bool send(std::string const& json) {
        std::lock_guard lock(m_);
        sent_.push_back(json);
        cv_.notify_all();
        return !refuse_;
    }
    void refuse(bool value) {
        std::lock_guard lock(m_);
        refuse_ = value;
    }
    // Waits (real time, bounded) until n commands were sent; what was sent.
    std::vector<std::string> wait_for(std::size_t n) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, 20s, [&] { return sent_.size() >= n; });
        return sent_;
    }

    // The n-th command sent (from 1), once sent; "<none>" when it was not within the bound.
    std::string nth(std::size_t n) {
        auto const sent = wait_for(n);
        return sent.size() >= n ? sent[n - 1] : "<none>";
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> sent_;
    bool refuse_ = false;
};

class clock_installed {
public:
    clock_installed() : previous_(&platform::clock()) { platform::setClock(&clock); }
    ~clock_installed() { platform::setClock(previous_); }
    platform::VirtualClock clock;

private:
    platform::Clock* previous_;
};

// The free-memory report of each reading: KiB rounded down, at most 4294967295, the
// unit and bound in which the interface layer sends it.
TEST(host_reports, FreeMemoryIsSentInKibAsTheInterfaceLayerSendsIt) {
    struct row {
        std::uint64_t bytes;
        std::int64_t kib;
    };
    row const rows[] = {
        {0, 0},
        {1023, 0},
        {2048 * 1024 + 1023, 2048},
        {(1ull << 42) - 1, 4294967295},
        {1ull << 42, 4294967295},
        {~0ull, 4294967295},
    };
    for (row const& r : rows) {
        recording_sender sender;
        dransel_host::host_reports::options given;
        given.send = [&](std::string const& json) { return sender.send(json); };
        given.free_memory = [&]() -> std::optional<std::uint64_t> { return r.bytes; };
        given.memory_period = 1h;
        dransel_host::host_reports reports(std::move(given));
        reports.start();
        reports.settle();
        // The start's one command: the network, then the memory.
        EXPECT_EQ(sender.nth(1), dransel_host::global_params_command({{3, 1}, {5, r.kib}})) << r.bytes;
    }
}

// Without a reading given, the host reports the machine's free memory as
// platform::DeviceFacts gives it (the interface layer's source), in KiB: the figure
// sent lies within the drift of two readings taken around it.
TEST(host_reports, TheMachinesFigureIsDeviceFactsFreeMemory) {
    recording_sender sender;
    dransel_host::host_reports::options given;
    given.send = [&](std::string const& json) { return sender.send(json); };
    given.memory_period = 1h;
    auto const before = platform::DeviceFacts::freeMemory();
    ASSERT_TRUE(before);
    std::string sent;
    {
        dransel_host::host_reports reports(std::move(given));
        reports.start();
        reports.settle();
        sent = sender.nth(1);
    }
    auto const after = platform::DeviceFacts::freeMemory();
    ASSERT_TRUE(after);
    // The start's command, the memory after the network: ...{"key_id": 5, "value": <KiB>}]}}
    std::string const key = "{\"key_id\": 5, \"value\": ";
    std::string::size_type const value = sent.find(key);
    ASSERT_NE(value, std::string::npos) << sent;
    EXPECT_EQ(sent.rfind(R"({"cmd": 4, "param": {"global_params": [{"key_id": 3, "value": 1}, )", 0), 0u) << sent;
    double const kib = std::stod(sent.substr(value + key.size()));
    double const low = static_cast<double>(std::min(*before, *after)) / 1024.0;
    double const high = static_cast<double>(std::max(*before, *after)) / 1024.0;
    // Other programs allocate meanwhile: allow 256 MiB of drift beyond the two readings.
    double const drift = 256.0 * 1024.0;
    EXPECT_GE(kib, low - drift) << sent;
    EXPECT_LE(kib, high + drift) << sent;
}

TEST(host_reports, NetworkAndMemoryAtTheStartMemoryEachPeriodNetworkOnEachChange) {
    clock_installed time;
    recording_sender sender;
    std::uint64_t memory = 2048 * 1024;
    dransel_host::host_reports::options given;
    given.send = [&](std::string const& json) { return sender.send(json); };
    given.free_memory = [&]() -> std::optional<std::uint64_t> { return memory; };
    given.reachable = [] { return true; };
    given.memory_period = 5s;
    std::string const up = global_param_command(3, 1);
    std::string const down = global_param_command(3, 3);
    {
        dransel_host::host_reports reports(std::move(given));
        reports.start();
        reports.settle();
        // Both at the start, in one command: the network first.
        EXPECT_EQ(sender.wait_for(1), (std::vector<std::string>{dransel_host::global_params_command({{3, 1}, {5, 2048}})}));
        EXPECT_EQ(dransel_host::global_params_command({{3, 1}, {5, 2048}}),
                  R"({"cmd": 4, "param": {"global_params": [{"key_id": 3, "value": 1}, {"key_id": 5, "value": 2048}]}})");

        // Every period the memory as it is then; nothing before the period is over.
        time.clock.advance(4s);
        reports.settle();
        EXPECT_EQ(sender.wait_for(1).size(), 1u);
        memory = 4096 * 1024;
        reports.settle();
        time.clock.advance(1s);
        EXPECT_EQ(sender.nth(2), global_param_command(5, 4096));

        // A change of the network's answer is reported at once; one that does not reach
        // the engine goes again with the next memory report.
        reports.network_changed(false);
        EXPECT_EQ(sender.nth(3), down);
        sender.refuse(true);
        reports.network_changed(true);
        EXPECT_EQ(sender.nth(4), up);
        sender.refuse(false);
        reports.settle();
        time.clock.advance(5s);
        auto const sent = sender.wait_for(6);
        ASSERT_EQ(sent.size(), 6u);
        EXPECT_EQ(sent[4], up);
        EXPECT_EQ(sent[5], global_param_command(5, 4096));
        // The clock moves on only once that report is done (a fire missed while the
        // queue is busy is skipped, not caught up).
        reports.settle();
        time.clock.advance(5s);
        EXPECT_EQ(sender.nth(7), global_param_command(5, 4096)) << "the network went once more";
    }
}

TEST(host_reports, UnreachableAtTheStartAndNoMemoryReading) {
    recording_sender sender;
    dransel_host::host_reports::options given;
    given.send = [&](std::string const& json) { return sender.send(json); };
    given.free_memory = [] { return std::optional<std::uint64_t>(); };
    given.reachable = [] { return false; };
    given.memory_period = 1h;
    dransel_host::host_reports reports(std::move(given));
    reports.start();
    reports.settle();
    EXPECT_EQ(sender.wait_for(1), (std::vector<std::string>{global_param_command(3, 3)}));
}

// Without an engine to take it the command is not sent, and the reason is logged once
// however often the report is tried. In a network namespace of its own, as the next
// test: there a port nobody listens on stays so, where other tests' servers (engines
// look for a port from 9909) could otherwise take it meanwhile.
TEST(host_reports, ACommandNobodyTakesFailsWithTheReasonLoggedOnce) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    int const port = support::freeTcpPort();
    libvelmora::logger::testing::line_recorder recorder;
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(dransel_host::post_engine_command(port, global_param_command(3, 3)));
    std::vector<std::string> lines;
    for (auto const& [module, text] : recorder.lines())
        if (module == 7) lines.push_back(text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("|host_reports|post_engine_command|error=Poco::Net::ConnectionRefusedException", 0), 0u)
        << lines[0];
}

// The command reaches a running engine through its local web server and is carried
// out: the network type and the free memory the engine holds follow it.
TEST(host_reports, ACommandThroughTheLocalWebServerSetsTheEnginesNetworkType) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    engine_test::engine_home();
    ASSERT_EQ(initialize_velmora_service(engine_test::loopback_init()), 0);
    int const port = engine_test::wait_for_web_server_port();
    ASSERT_NE(port, 0);
    auto* const info = libvelmora::global_info::get_instance();
    for (int type : {3, 1}) {
        EXPECT_TRUE(dransel_host::post_engine_command(port, global_param_command(3, type)));
        EXPECT_EQ(info->net_type(), type);
    }
    // The start's command, both parameters at once, is taken whole.
    EXPECT_TRUE(dransel_host::post_engine_command(port, dransel_host::global_params_command({{3, 3}, {5, 4096}})));
    EXPECT_EQ(info->net_type(), 3);
    EXPECT_EQ(libvelmora::file_io::cache::instance().get_current_free_memory(), 4096u * 1024u);
    release_velmora_service();
    EXPECT_FALSE(dransel_host::post_engine_command(port, global_param_command(3, 1))) << "no server after the stop";
}

}  // namespace
