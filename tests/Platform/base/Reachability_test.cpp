// Reachability inside private network namespaces: what a namespace's links and routes
// allow, how quickly an unresolvable name gives up, and the monitor following a link
// that goes down and comes back.
#include "base/Reachability.hpp"

#include "base/SerialQueue.hpp"

#include "support/NetNamespaceChild.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

const char* const kLoopbackOnly = "ip link set lo up";

// lo up, and a second link "rc0" holding 10.1.2.3/24, up (a dummy interface, or one
// end of a veth pair where dummy interfaces are unavailable).
const char* const kLoopbackAndLink =
    "ip link set lo up"
    " && { ip link add rc0 type dummy 2>/dev/null"
    "      || { ip link add rc0 type veth peer name rc1 && ip link set rc1 up; }; }"
    " && ip addr add 10.1.2.3/24 dev rc0"
    " && ip link set rc0 up";

void run(const std::string& command) {
    int rc = -1;
    const std::string output = support::runCommand(command + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << command << ": " << output;
}

// Where the kernel has no dummy links the set-up makes a veth pair, whose end gets its
// carrier a moment after it is set up (and again after a down and up): waits (bounded)
// until the host on that link answers as reachable.
bool waitUntilReachable(const char* host) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!Reachability::isReachable(host) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    return Reachability::isReachable(host);
}

TEST(Reachability, WithOnlyLoopbackOnlyLocalAddressesAreReachable) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(kLoopbackOnly);

    EXPECT_TRUE(Reachability::isReachable("127.0.0.1"));
    EXPECT_TRUE(Reachability::isReachable("127.8.9.10"));
    EXPECT_TRUE(Reachability::isReachable("localhost"));
    EXPECT_FALSE(Reachability::isReachable("10.1.2.9"));
    EXPECT_FALSE(Reachability::isReachable("192.0.2.1"));
    EXPECT_FALSE(Reachability::isReachable("2001:db8::1"));
    EXPECT_FALSE(Reachability::isReachable(""));
    EXPECT_FALSE(Reachability::isReachable("not a host name"));
}

TEST(Reachability, WithLoopbackDownNothingIsReachable) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("true");
    EXPECT_FALSE(Reachability::isReachable("127.0.0.1"));
}

TEST(Reachability, UnresolvableNamesAnswerFalseInTime) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(kLoopbackOnly);

    // The namespace has no route to any name server, and placeholders are never looked up.
    for (const char* host : {"www.velmora-probe.example", "www.velmora.invalid", "INVALID.", "nowhere"}) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(Reachability::isReachable(host)) << host;
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, Reachability::kResolveLimit + 500ms) << host;
    }
}

TEST(Reachability, AnUpLinkMakesItsNetworkReachable) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(kLoopbackAndLink);

    EXPECT_TRUE(waitUntilReachable("10.1.2.9"));
    EXPECT_TRUE(Reachability::isReachable("10.1.2.3"));
    EXPECT_TRUE(Reachability::isReachable("127.0.0.1"));
    EXPECT_FALSE(Reachability::isReachable("10.1.3.9")) << "no default route";

    run("ip link set rc0 down");
    EXPECT_FALSE(Reachability::isReachable("10.1.2.9"));
    run("ip link set rc0 up");
    EXPECT_TRUE(waitUntilReachable("10.1.2.9"));

    // A blackhole route does not count.
    run("ip route add blackhole 10.1.4.0/24");
    EXPECT_FALSE(Reachability::isReachable("10.1.4.1"));
}

// Collects a monitor's answers as its listener receives them.
class Answers {
public:
    void add(bool reachable) {
        std::lock_guard lock(mutex_);
        answers_.push_back(reachable);
        changed_.notify_all();
    }
    // Waits (real time, bounded) until n answers are in.
    bool waitFor(std::size_t n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return answers_.size() >= n; });
    }
    std::vector<bool> get() {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> answers_;
};

TEST(ReachabilityMonitor, TellsTheListenerOnceForEachChange) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(kLoopbackAndLink);
    ASSERT_TRUE(waitUntilReachable("10.1.2.9")) << "the link never came up";

    SerialQueue queue("reachability-listener");
    Answers answers;
    bool onQueue = true;
    auto monitor = ReachabilityMonitor::create("10.1.2.9");
    ASSERT_NE(monitor, nullptr);
    monitor->setListener(
        [&](bool reachable) {
            onQueue = onQueue && queue.isCurrent();
            answers.add(reachable);
        },
        [&queue](std::function<void()> block) { queue.async(std::move(block)); });
    EXPECT_TRUE(monitor->start());
    EXPECT_TRUE(monitor->lastAnswer());

    // Events that do not change the answer call nothing.
    run("ip addr add 10.9.9.9/32 dev lo");
    run("ip link set rc0 down");
    ASSERT_TRUE(answers.waitFor(1));
    run("ip link set rc0 up");
    ASSERT_TRUE(answers.waitFor(2));
    run("ip addr add 10.9.9.10/32 dev lo");
    std::this_thread::sleep_for(300ms);  // room for a wrong extra call to show up
    monitor.reset();
    queue.sync([] {});

    EXPECT_EQ(answers.get(), (std::vector<bool>{false, true}));
    EXPECT_TRUE(onQueue);
}

TEST(ReachabilityMonitor, AMonitorForAnUnreachableHostStartsFalseAndStopsPromptly) {
    auto monitor = ReachabilityMonitor::create("www.velmora.invalid");
    ASSERT_NE(monitor, nullptr);
    bool called = false;
    monitor->setListener([&](bool) { called = true; }, {});
    EXPECT_FALSE(monitor->start());
    EXPECT_FALSE(monitor->start()) << "a second start changes nothing";
    EXPECT_FALSE(monitor->isReachable());
    const auto started = std::chrono::steady_clock::now();
    monitor.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace platform
