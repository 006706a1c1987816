// weakly(): a callback reaches its owner only while the owner lives, whatever owns it
// (a Lifetime, a std::shared_ptr, Qt), never keeps it alive, and is skipped when it
// runs on the owner's thread after the owner went.
#include "ui/Weakly.hpp"

#include "base/MainQueue.hpp"
#include "base/WorkerThread.hpp"

#include <QObject>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using platform::ui::Lifetime;
using platform::ui::weakly;

namespace {

// A screen that neither Qt nor a shared pointer owns. Its destructor ends its life
// first, then lets a part go that calls back as it goes.
struct Screen : Lifetime {
    std::vector<std::string>* log;
    std::function<void()> partGoing;
    explicit Screen(std::vector<std::string>* l) : log(l) {}
    Screen(const Screen&) = default;
    ~Screen() {
        endLifetime();
        if (partGoing) partGoing();
        log->push_back("screen gone");
    }
};

struct Shared : std::enable_shared_from_this<Shared> {
    std::vector<std::string>* log;
    explicit Shared(std::vector<std::string>* l) : log(l) {}
    ~Shared() { log->push_back("shared gone"); }
};

struct Widget : QObject {
    std::vector<std::string>* log;
    explicit Widget(std::vector<std::string>* l, QObject* parent = nullptr) : QObject(parent), log(l) {}
    ~Widget() override { log->push_back("widget gone"); }
};

std::size_t drainMainQueue() { return platform::mainQueue().runUntilIdle(); }

} // namespace

TEST(Weakly, LifetimeOwnerIsReachedUntilItsLifeEnds) {
    std::vector<std::string> log;
    auto screen = std::make_unique<Screen>(&log);
    auto call = weakly(screen.get(), [](Screen& s, int n) { s.log->push_back("called " + std::to_string(n)); });
    call(1);
    // A callback the destructor sets off after endLifetime() is skipped too.
    screen->partGoing = [call] { call(2); };
    screen.reset();
    call(3);
    EXPECT_EQ(log, (std::vector<std::string>{"called 1", "screen gone"}));
}

TEST(Weakly, LifetimeOfACopyIsItsOwn) {
    std::vector<std::string> log;
    Screen original(&log);
    auto copy = std::make_unique<Screen>(original);
    auto toOriginal = weakly(&original, [](Screen& s) { s.log->push_back("original"); });
    auto toCopy = weakly(copy.get(), [](Screen& s) { s.log->push_back("copy"); });
    copy.reset();
    toOriginal();
    toCopy();
    EXPECT_EQ(log, (std::vector<std::string>{"screen gone", "original"}));
}

TEST(Weakly, SharedOwnerIsNotKeptAliveAndIsHeldDuringACall) {
    std::vector<std::string> log;
    auto owner = std::make_shared<Shared>(&log);
    std::shared_ptr<Shared>* last = &owner;
    auto call = weakly(owner.get(), [last](Shared& s) {
        last->reset(); // the owner drops its last reference during the call
        s.log->push_back("still here in the call");
    });
    EXPECT_EQ(owner.use_count(), 1); // the callback holds no reference
    call();
    EXPECT_EQ(log, (std::vector<std::string>{"still here in the call", "shared gone"}));
    call(); // gone: skipped
    EXPECT_EQ(log.size(), 2u);

    // Held callbacks never delay the owner's end.
    auto other = std::make_shared<Shared>(&log);
    const auto held = weakly(other.get(), [](Shared& s) { s.log->push_back("other called"); });
    other.reset();
    EXPECT_EQ(log.back(), "shared gone");
    held();
    EXPECT_EQ(log.back(), "shared gone");
}

TEST(Weakly, QObjectOwnerIsReachedUntilQtDeletesIt) {
    std::vector<std::string> log;
    auto* parent = new QObject;
    auto* child = new Widget(&log, parent);
    auto call = weakly(child, [](Widget& w) { w.log->push_back("child called"); });
    call();
    delete parent; // Qt deletes the child with its parent
    call();
    EXPECT_EQ(log, (std::vector<std::string>{"child called", "widget gone"}));
}

TEST(Weakly, ACallbackWithAResultGivesTheEmptyValueOnceTheOwnerIsGone) {
    std::vector<std::string> log;
    auto* widget = new Widget(&log);
    auto count = weakly(widget, [](Widget&) { return 7L; });
    auto handled = weakly(widget, [](Widget&, const std::string&) { return true; });
    auto self = weakly(widget, [](Widget& w) { return &w; });
    EXPECT_EQ(count(), 7L);
    EXPECT_TRUE(handled("insertNewline:"));
    EXPECT_EQ(self(), widget);
    delete widget;
    EXPECT_EQ(count(), 0L);
    EXPECT_FALSE(handled("insertNewline:"));
    EXPECT_EQ(self(), nullptr);
}

// The callbacks queued on the main queue (the owners' thread) run while their owners
// live and are skipped when each kind of owner went before the queue ran them.
TEST(Weakly, QueuedCallbackRunsOnlyWhileItsOwnerLives) {
    drainMainQueue();
    std::vector<std::string> log;
    auto screen = std::make_unique<Screen>(&log);
    auto shared = std::make_shared<Shared>(&log);
    auto* widget = new Widget(&log);
    const auto post = [&] {
        platform::mainQueue().async(weakly(screen.get(), [](Screen& s) { s.log->push_back("screen called"); }));
        platform::mainQueue().async(weakly(shared.get(), [](Shared& s) { s.log->push_back("shared called"); }));
        platform::mainQueue().async(weakly(widget, [](Widget& w) { w.log->push_back("widget called"); }));
    };
    post();
    drainMainQueue();
    EXPECT_EQ(log, (std::vector<std::string>{"screen called", "shared called", "widget called"}));

    log.clear();
    post();
    screen.reset();
    shared.reset();
    delete widget;
    drainMainQueue();
    EXPECT_EQ(log, (std::vector<std::string>{"screen gone", "shared gone", "widget gone"}));
}

// A completion that arrives on a worker's thread copies the callback there and posts it
// to the main queue; the owner goes on the main thread before the queue runs it.
TEST(Weakly, CallbackCopiedOnAnotherThreadIsSkippedAfterTheOwnerWent) {
    drainMainQueue();
    std::vector<std::string> log;
    for (bool ownerGoesFirst : {false, true}) {
        SCOPED_TRACE(ownerGoesFirst ? "owner gone first" : "owner alive");
        log.clear();
        auto screen = std::make_unique<Screen>(&log);
        auto shared = std::make_shared<Shared>(&log);
        const auto toScreen = weakly(screen.get(), [](Screen& s) { s.log->push_back("screen called"); });
        const auto toShared = weakly(shared.get(), [](Shared& s) { s.log->push_back("shared called"); });
        platform::WorkerThread worker("weakly-test");
        ASSERT_TRUE(worker.start([toScreen, toShared] {
            platform::mainQueue().async(toScreen);
            platform::mainQueue().async(toShared);
        }));
        worker.join();
        if (ownerGoesFirst) {
            screen.reset();
            shared.reset();
        }
        drainMainQueue();
        if (ownerGoesFirst)
            EXPECT_EQ(log, (std::vector<std::string>{"screen gone", "shared gone"}));
        else
            EXPECT_EQ(log, (std::vector<std::string>{"screen called", "shared called"}));
    }
}
