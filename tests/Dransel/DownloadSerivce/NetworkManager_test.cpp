// The network listener and the report sender: the URL encoding as a server receives
// it, reports to a server that is down or failing (sent once, never again), and the
// listener following the default route inside a private network namespace, from the
// status it starts from.
#include "DownloadSerivce/NetworkManager.hpp"

#include "support/LoopbackServer.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/RequestRecorder.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(NetworkManager, EncodesTheWholeUrlWithTheQuerySet) {
    const std::pair<std::string, std::string> cases[] = {
        {"1|3|2|40", "1%7C3%7C2%7C40"},
        {"50% done", "50%25%20done"},
        {"http://h:1/p/q?a=b&c=d:e@f", "http://h:1/p/q?a=b&c=d:e@f"},
        {"-._~!$&'()*+,;=", "-._~!$&'()*+,;="},
        {"\"#<>[]\\^`{}", "%22%23%3C%3E%5B%5D%5C%5E%60%7B%7D"},
        {"caf\xC3\xA9\n", "caf%C3%A9%0A"},
        {std::string("a\0b", 3), "a%00b"},
    };
    for (auto const& [raw, encoded] : cases) EXPECT_EQ(NetworkManager::encodeForQuery(raw), encoded) << raw;
}

TEST(NetworkManager, AReportArrivesOnceWithItsBarsAndPercentSignsEscaped) {
    support::RequestRecorder server(500);
    std::string const base = "http://127.0.0.1:" + std::to_string(server.port());
    NetworkManager::reportKernel(base + "/vnoV/proxy_communicate?mac=0A1B&value=1|3|50% x");
    // A failing answer is not retried: the next report is the second request.
    NetworkManager::reportKernel(base + "/after?value=next");
    auto const requests = server.waitForRequests(2);
    ASSERT_EQ(requests.size(), 2u);
    std::vector<std::string> targets;
    for (auto const& r : requests) targets.push_back(support::requestTarget(r));
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets[0], "/after?value=next");
    EXPECT_EQ(targets[1], "/vnoV/proxy_communicate?mac=0A1B&value=1%7C3%7C50%25%20x");
    EXPECT_EQ(requests[0].rfind("GET ", 0), 0u);
}

TEST(NetworkManager, AReportToAServerThatIsDownIsDropped) {
    int const closed = support::freeTcpPort();
    NetworkManager::reportKernel("http://127.0.0.1:" + std::to_string(closed) + "/vnoV/proxy_communicate?value=1|1|0|0");
    NetworkManager::reportKernel("not a url at all");
    NetworkManager::reportKernel("");
    // Later reports still go out.
    support::RequestRecorder server;
    NetworkManager::reportKernel("http://127.0.0.1:" + std::to_string(server.port()) + "/later");
    auto const requests = server.waitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(support::requestTarget(requests[0]), "/later");
}

// Collects the listener's answers.
class Answers {
public:
    void add(bool reachable) {
        std::lock_guard lock(mutex_);
        answers_.push_back(reachable);
        changed_.notify_all();
    }
    bool waitFor(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return answers_.size() >= n; });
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

void run(std::string const& command) {
    int rc = -1;
    std::string const output = support::runCommand(command + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << command << ": " << output;
}

TEST(NetworkManager, TheListenerFollowsTheDefaultRoute) {
    std::string const addDefault = std::string("ip route add default via 192.0.2.254 dev ") + support::kDummyInterface;
    if (!support::inNetNamespaceChild())
        return support::runCurrentTestInNetNamespace(std::string(support::kLoopbackAndDummySetup) + " && " +
                                                     addDefault);

    EXPECT_TRUE(NetworkManager::IsAvailible());
    Answers answers;
    auto manager = std::make_unique<NetworkManager>();
    ASSERT_NE(manager->manager(), nullptr);
    manager->listenAlter([&](bool reachable) { answers.add(reachable); });

    // The status it starts from comes at once, before any change.
    ASSERT_TRUE(answers.waitFor(1));
    run("ip route del default");
    ASSERT_TRUE(answers.waitFor(2));
    EXPECT_FALSE(NetworkManager::IsAvailible());
    run(addDefault);
    ASSERT_TRUE(answers.waitFor(3));
    EXPECT_TRUE(NetworkManager::IsAvailible());
    manager.reset();   // stops the monitor's thread
    EXPECT_EQ(answers.get(), (std::vector<bool>{true, false, true}));
}

}  // namespace
