// Reachability inside private network namespaces: what a namespace's links and routes
// allow, how quickly an unresolvable name gives up, and the monitor following a link
// that goes down and comes back; and, with a stand-in resolver, a name lookup that
// hangs.
#include "base/Reachability.hpp"

#include "base/Clock.hpp"
#include "base/SerialQueue.hpp"

#include "support/NetNamespaceChild.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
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

// A stand-in for getaddrinfo: every name resolves to 127.0.0.1, but the lookup of a
// held name blocks until it is released. Counts the lookups that reached it, by name.
class HeldResolver {
public:
    explicit HeldResolver(std::set<std::string> held) : state_(std::make_shared<State>()) {
        state_->held = std::move(held);
        previous_ = Reachability::installNameResolver([state = state_](const std::string& host) {
            std::unique_lock lock(state->mutex);
            ++state->lookups[host];
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->held.count(host) == 0; });
            return std::vector<std::string>{"127.0.0.1"};
        });
    }
    ~HeldResolver() {
        {
            std::lock_guard lock(state_->mutex);
            state_->held.clear();
            state_->changed.notify_all();
        }
        Reachability::installNameResolver(std::move(previous_));
    }

    void release(const std::string& host) {
        std::lock_guard lock(state_->mutex);
        state_->held.erase(host);
        state_->changed.notify_all();
    }
    int lookups(const std::string& host) {
        std::lock_guard lock(state_->mutex);
        return state_->lookups[host];
    }
    // Waits (real time, bounded) until a lookup of `host` has reached the stand-in.
    bool waitForLookup(const std::string& host) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, 30s, [&] { return state_->lookups[host] > 0; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::set<std::string> held;
        std::map<std::string, int> lookups;
    };
    std::shared_ptr<State> state_;
    Reachability::NameResolver previous_;
};

std::future<bool> askInBackground(const char* host) {
    return std::async(std::launch::async, [host] { return Reachability::isReachable(host); });
}

// A lookup that hangs: its caller gives up at the limit; a name asked for meanwhile is
// still looked up at once; and asking for the hanging name again (as the monitor does
// after every burst of network events) waits for the lookup already running rather
// than queueing another, so the answer it brings serves that later question.
TEST(Reachability, ALookupThatHangsHoldsUpNoOtherNameAndIsNotQueuedAgain) {
    VirtualClock clock;
    ScopedClock useClock(clock);
    HeldResolver resolver({"hangs.test"});

    auto first = askInBackground("hangs.test");
    ASSERT_TRUE(resolver.waitForLookup("hangs.test"));
    clock.waitForSleepers(1);
    clock.advance(Reachability::kResolveLimit);
    EXPECT_FALSE(first.get()) << "no answer within the limit";

    auto again = askInBackground("hangs.test");
    clock.waitForSleepers(1);

    auto other = askInBackground("other.test");
    if (other.wait_for(30s) != std::future_status::ready) {
        clock.advance(Reachability::kResolveLimit);  // lets the waiting callers go
        resolver.release("hangs.test");
        FAIL() << "the other name waited behind the hanging lookup";
    }
    EXPECT_TRUE(other.get());

    resolver.release("hangs.test");
    EXPECT_TRUE(again.get()) << "the later question takes the running lookup's answer";
    EXPECT_EQ(resolver.lookups("hangs.test"), 1);
    EXPECT_EQ(resolver.lookups("other.test"), 1);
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

// A status listener hears the status the monitor starts from at once (before any
// event), then each change; a host with no route starts "not reachable".
TEST(ReachabilityMonitor, AStatusListenerHearsTheStartingStatusFirst) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(kLoopbackAndLink);
    ASSERT_TRUE(waitUntilReachable("10.1.2.9")) << "the link never came up";

    SerialQueue queue("reachability-listener");
    auto queued = [&queue](std::function<void()> block) { queue.async(std::move(block)); };
    Answers onLink, offLink;
    std::vector<Reachability::Status> statuses;
    auto monitor = ReachabilityMonitor::create("10.1.2.9");
    auto unrouted = ReachabilityMonitor::create("10.1.3.9");
    ASSERT_TRUE(monitor && unrouted);
    monitor->setStatusListener(
        [&](Reachability::Status s) {
            statuses.push_back(s);
            onLink.add(s == Reachability::Status::reachable);
        },
        queued);
    unrouted->setStatusListener([&](Reachability::Status s) { offLink.add(s == Reachability::Status::reachable); },
                                queued);
    EXPECT_TRUE(monitor->start());
    EXPECT_FALSE(unrouted->start());
    ASSERT_TRUE(onLink.waitFor(1));
    ASSERT_TRUE(offLink.waitFor(1));

    run("ip link set rc0 down");
    ASSERT_TRUE(onLink.waitFor(2));
    run("ip link set rc0 up");
    ASSERT_TRUE(onLink.waitFor(3));
    monitor.reset();
    unrouted.reset();
    queue.sync([] {});

    EXPECT_EQ(onLink.get(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(statuses.front(), Reachability::Status::reachable);
    EXPECT_EQ(statuses.at(1), Reachability::Status::notReachable);
    EXPECT_EQ(offLink.get(), (std::vector<bool>{false}));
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
