// Subviews added and removed through the animator: the tree changes at once, the
// screen fades over the default 0.25 s of the virtual clock.
#include "ui/ViewAnimator.hpp"

#include "ui/Animation.hpp"
#include "ui/Application.hpp"
#include "ui/View.hpp"

#include "base/Clock.hpp"
#include "base/MainQueue.hpp"

#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace platform::ui;
using namespace std::chrono_literals;

struct AnimatorClock : ::testing::Test {
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    void TearDown() override { platform::mainQueue().runUntilIdle(); }
    static bool inSubviews(const View& parent, const View* child) {
        return std::find(parent.subviews().begin(), parent.subviews().end(), child) != parent.subviews().end();
    }
    // The widgets a fading removal leaves over the parent (Qt children that are no subviews).
    static int stillPictures(const View& parent) {
        int n = 0;
        for (QObject* o : parent.children()) {
            auto* v = dynamic_cast<View*>(o);
            if (v && !inSubviews(parent, v)) ++n;
        }
        return n;
    }
};

TEST_F(AnimatorClock, AddedSubviewJoinsAtOnceAndFadesInOverTheDefaultTime) {
    View parent({0, 0, 200, 100});
    auto* child = new View({10, 10, 50, 50});
    animatorAddSubview(&parent, child);
    EXPECT_TRUE(inSubviews(parent, child));
    EXPECT_EQ(child->superview(), &parent);
    EXPECT_EQ(child->alphaValue(), 1.0); // the model value is untouched
    ASSERT_TRUE(child->presentationOpacity());
    EXPECT_EQ(*child->presentationOpacity(), 0.0);
    MainQueueDriver::advance(125ms);
    ASSERT_TRUE(child->presentationOpacity());
    EXPECT_GT(*child->presentationOpacity(), 0.2);
    EXPECT_LT(*child->presentationOpacity(), 0.9);
    MainQueueDriver::advance(125ms);
    EXPECT_FALSE(child->presentationOpacity()); // ends at exactly 0.25 s, showing the model
    EXPECT_FALSE(child->animationForKey(kAnimatorFadeKey));
}

TEST_F(AnimatorClock, RemovedSubviewLeavesTheTreeAtOnceAndItsPictureFadesOut) {
    View parent({0, 0, 200, 100});
    auto* child = new View({10, 10, 50, 50});
    child->setWantsLayer(true);
    child->setBackgroundColor(Color::rgb255(0, 153, 255));
    parent.addSubview(child);
    animatorRemoveFromSuperview(child);
    EXPECT_FALSE(inSubviews(parent, child));
    EXPECT_EQ(child->superview(), nullptr);
    ASSERT_EQ(stillPictures(parent), 1);
    View* still = nullptr;
    for (QObject* o : parent.children())
        if (auto* v = dynamic_cast<View*>(o)) still = v;
    ASSERT_TRUE(still);
    EXPECT_EQ(still->geometry(), QRect(10, 40, 50, 50)); // where the child was (top-left pixels)
    EXPECT_TRUE(still->testAttribute(Qt::WA_TransparentForMouseEvents));
    MainQueueDriver::advance(125ms);
    ASSERT_TRUE(still->presentationOpacity());
    EXPECT_GT(*still->presentationOpacity(), 0.1);
    EXPECT_LT(*still->presentationOpacity(), 0.8);
    MainQueueDriver::advance(125ms);
    platform::mainQueue().runUntilIdle();
    EXPECT_EQ(stillPictures(parent), 0);
    // The removed view belongs to the caller and can come back (with a new fade).
    animatorAddSubview(&parent, child);
    EXPECT_TRUE(inSubviews(parent, child));
    MainQueueDriver::advance(250ms);
}

TEST_F(AnimatorClock, RemovalCasesWithoutAPicture) {
    View parent({0, 0, 200, 100});
    // No superview: nothing happens.
    View loose({0, 0, 10, 10});
    animatorRemoveFromSuperview(&loose);
    EXPECT_EQ(stillPictures(parent), 0);
    // A hidden view leaves at once without a picture; so does one removed mid-fade-in,
    // whose fade stops.
    auto* hidden = new View({0, 0, 10, 10});
    hidden->setHidden(true);
    parent.addSubview(hidden);
    animatorRemoveFromSuperview(hidden);
    EXPECT_EQ(stillPictures(parent), 0);
    delete hidden;
    auto* fading = new View({0, 0, 10, 10});
    animatorAddSubview(&parent, fading);
    MainQueueDriver::advance(100ms);
    animatorRemoveFromSuperview(fading);
    EXPECT_FALSE(fading->animationForKey(kAnimatorFadeKey) && fading->animationForKey(kAnimatorFadeKey)->isRunning());
    EXPECT_FALSE(fading->presentationOpacity());
    EXPECT_EQ(stillPictures(parent), 1);
    delete fading;
    // The parent going first takes the fading picture with it.
    {
        auto owner = std::make_unique<View>(Rect{0, 0, 100, 100});
        auto* child = new View({0, 0, 20, 20});
        owner->addSubview(child);
        animatorRemoveFromSuperview(child);
        delete child;
        owner.reset();
        MainQueueDriver::advance(300ms);
        platform::mainQueue().runUntilIdle();
    }
}
