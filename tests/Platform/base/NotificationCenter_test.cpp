// The notification centre: matching by name and sender, synchronous and main-queue
// delivery, and removal that holds even for deliveries already queued.
#include "base/NotificationCenter.hpp"

#include <gtest/gtest.h>

#include <thread>

using platform::Notification;
using platform::NotificationCenter;

// Exercises how notifications travel from a post to the registered observers. post runs the
// matching callbacks on the calling thread before it returns, while postOnMain leaves the work to
// the MainQueue given to the centre, so nothing happens until the owner drives that queue. Removal
// takes effect at delivery time, even for a delivery already queued or under way. Callbacks
// capture test locals by reference, so those must outlive the registration.
TEST(NotificationCenter, PostCallsMatchingObserversOnThePostingThreadWithThePayload) {
    platform::MainQueue queue;
    NotificationCenter center(queue);
    int senderA = 0, senderB = 0; // their addresses identify two senders
    std::vector<std::string> calls;
    center.addObserver("Progress", [&](const Notification& n) { calls.push_back("any sender"); });
    // With a sender given, the observer hears only posts carrying that same address. The observer
    // above gave none and hears any sender, and a post with a null sender reaches only observers
    // of that kind.
    center.addObserver("Progress", [&](const Notification& n) { calls.push_back("from A"); }, &senderA);
    center.addObserver("Other", [&](const Notification& n) { calls.push_back("other"); });

    struct Row {
        const char* name;
        const void* sender;
        std::vector<std::string> expected;
    } rows[] = {
        {"Progress", &senderA, {"any sender", "from A"}},
        {"Progress", &senderB, {"any sender"}},
        {"Progress", nullptr, {"any sender"}},
        {"Other", &senderA, {"other"}},
        {"progress", nullptr, {}},
        {"Unknown", nullptr, {}},
    };
    for (const Row& row : rows) {
        calls.clear();
        center.post(row.name, row.sender);
        EXPECT_EQ(calls, row.expected) << row.name;
    }

    std::thread::id deliveredOn;
    std::string payload;
    center.addObserver("Payload", [&](const Notification& n) {
        deliveredOn = std::this_thread::get_id();
        // any_cast needs the exact stored type, which is why the post below wraps its text in
        // std::string; a bare literal would be stored as const char* and the cast would throw.
        payload = std::any_cast<std::string>(n.userInfo.at("text")) +
                  std::to_string(std::any_cast<int>(n.userInfo.at("count")));
        EXPECT_EQ(n.sender, &senderB);
    });
    std::thread poster([&] {
        center.post("Payload", &senderB, {{"text", std::string("n=")}, {"count", 3}});
        // Already holding this thread's id right after post shows that the callback ran here and
        // had finished, not that it was queued.
        EXPECT_EQ(deliveredOn, std::this_thread::get_id());
    });
    poster.join();
    EXPECT_EQ(payload, "n=3");
}

TEST(NotificationCenter, PostOnMainSkipsAnObserverRemovedBeforeTheDrain) {
    platform::MainQueue queue;
    NotificationCenter center(queue);
    int removedCalls = 0;
    std::vector<std::thread::id> keptCalls;
    const auto removed = center.addObserver("Done", [&](const Notification&) { ++removedCalls; });
    center.addObserver("Done", [&](const Notification&) { keptCalls.push_back(std::this_thread::get_id()); });

    std::thread poster([&] { center.postOnMain("Done"); });
    poster.join();
    EXPECT_TRUE(keptCalls.empty()); // nothing before the main queue runs
    center.removeObserver(removed);
    center.removeObserver(removed); // a second removal is ignored
    // Two observers were registered at the time of the post, yet one block is expected: a post
    // queues a single delivery, not one per observer.
    EXPECT_EQ(queue.runUntilIdle(), 1u);

    EXPECT_EQ(removedCalls, 0);
    ASSERT_EQ(keptCalls.size(), 1u);
    EXPECT_EQ(keptCalls[0], std::this_thread::get_id()); // the queue's owner
}

TEST(NotificationCenter, ObserverRemovedDuringADeliveryIsNotCalledByIt) {
    platform::MainQueue queue;
    NotificationCenter center(queue);
    std::vector<std::string> calls;
    // Declared before the callbacks because the first one captures both by reference. It reads
    // them only when it runs, after both registrations have filled them in.
    NotificationCenter::ObserverToken second = 0, self = 0;
    self = center.addObserver("Tick", [&](const Notification&) {
        calls.push_back("first");
        center.removeObserver(second);
        center.removeObserver(self);
    });
    second = center.addObserver("Tick", [&](const Notification&) { calls.push_back("second"); });
    center.post("Tick");
    // Both observers are gone by now, so this post must add nothing and the list keeps its single
    // "first".
    center.post("Tick");
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
}

TEST(NotificationCenter, QueuedDeliveryOutlivingItsCentreDeliversNothing) {
    platform::MainQueue queue;
    int calls = 0;
    {
        // The queue is declared outside this scope, so the queued block outlives the centre and is
        // drained only after its destruction.
        NotificationCenter center(queue);
        center.addObserver("Late", [&](const Notification&) { ++calls; });
        center.postOnMain("Late");
    }
    queue.runUntilIdle();
    EXPECT_EQ(calls, 0);
}

TEST(NotificationCenter, DefaultCenterDeliversThroughTheProcessMainQueue) {
    auto& center = NotificationCenter::defaultCenter();
    EXPECT_EQ(&center, &NotificationCenter::defaultCenter());
    int calls = 0;
    const auto token = center.addObserver("DefaultCenterTest", [&](const Notification& n) {
        EXPECT_TRUE(platform::mainQueue().isCurrent());
        ++calls;
    });
    std::thread poster([&] { center.postOnMain("DefaultCenterTest"); });
    poster.join();
    platform::mainQueue().runUntilIdle();
    // The default centre lives on after this test, so an observer left behind would hold a
    // dangling reference to the local count.
    center.removeObserver(token);
    EXPECT_EQ(calls, 1);
}
