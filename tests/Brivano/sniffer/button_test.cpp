// The sniff button on the virtual clock: the entry slide and the frame run that starts
// by itself 0.9 s after creation, starts and stops of the run (a start while it runs,
// a stop and an immediate start whose old stop report comes later, a search longer
// than the run), no frames at all, the click, the frames' clear right edge, and the
// button at rest and mid-run against goldens.
#include "Brivano/classes/UI/Search/Views/ZelSnifferButton.hpp"

#include "Brivano/classes/UI/Common/ZelCornerView.hpp"

#include "ui/Animation.hpp"

#include "SnifferWidgetsSupport.hpp"

#include "support/Golden.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace brivano;
using namespace platform::ui;
using brivano_test::SnifferClock;
using seconds = std::chrono::duration<double>;

namespace {

// The end of a run started at `start`: 0.7 s times the 32-bit cycle count of 12 / 0.7.
double runEnd(double start) { return start + 0.7 * double(static_cast<float>(12 / 0.7)); }

std::string shownFrame(ZelSnifferButton& b) {
    return brivano_test::whichImage(b.leftImgView()->shownImage(), brivano_test::numberedNames("sniffer", 1, 16));
}

} // namespace

TEST(SnifferButton, SlidesApartThenStartsItsFrameRunAfterNineTenths) {
    SnifferClock clock;
    ZelSnifferButton b({0, 0, 70, 30});
    // The tree: label first, the tab with the icon above it; all end frames at once.
    ASSERT_EQ(b.subviews().size(), 2u);
    EXPECT_EQ(b.subviews()[0], b.rightImgView());
    EXPECT_EQ(b.subviews()[1], b.leftView());
    EXPECT_EQ(b.leftImgView()->superview(), b.leftView());
    EXPECT_FALSE(b.leftView()->layerStyle().masksToBounds);
    EXPECT_EQ(b.title(), "    ");
    EXPECT_FALSE(b.isBordered());
    EXPECT_EQ(b.leftView()->frame(), (Rect{-6, 1, 40, 28}));
    EXPECT_EQ(b.rightImgView()->frame(), (Rect{27, 5, 40, 20}));
    EXPECT_EQ(b.leftImgView()->frame(), (Rect{14, 0, 28, 28}));
    EXPECT_EQ(b.leftImgView()->image().pixels(), Image::named("sniffer1").pixels());
    EXPECT_EQ(b.rightImgView()->image().pixels(), Image::named("ic_search_sniffer").pixels());

    // What shows: from the creation frames, over 0.8 s.
    const struct {
        double at;
        std::optional<Rect> tab, label; // presentation frames (none: the model's)
    } slide[] = {
        {0.0, Rect{2, 1, 42, 28}, Rect{2, 5, 40, 20}},
        {0.4, Rect{-2, 1, 41, 28}, Rect{14.5, 5, 40, 20}}, // about half way (ease in, ease out)
        {0.8, std::nullopt, std::nullopt},
    };
    for (const auto& s : slide) {
        clock.at(seconds(s.at));
        SCOPED_TRACE(s.at);
        const auto tab = b.leftView()->presentationFrame(), label = b.rightImgView()->presentationFrame();
        ASSERT_EQ(tab.has_value(), s.tab.has_value());
        ASSERT_EQ(label.has_value(), s.label.has_value());
        if (s.tab) {
            // The presentation moves on 60 Hz ticks: within one tick of the curve.
            EXPECT_NEAR(tab->x, s.tab->x, 0.5);
            EXPECT_NEAR(tab->width, s.tab->width, 0.1);
            EXPECT_NEAR(label->x, s.label->x, 1.5);
        }
    }
    clock.at(seconds(0.899));
    EXPECT_FALSE(b.isLoading);
    EXPECT_TRUE(b.leftImgView()->animationKeys().empty());
    clock.at(seconds(0.9));
    EXPECT_TRUE(b.isLoading);
    const auto run = b.leftImgView()->animationForKey("imageAnimation");
    ASSERT_TRUE(run);

    // Sixteen frames every 0.7 s, in order.
    for (double cycleStart : {0.9, 0.9 + 7 * 0.7}) {
        std::vector<std::string> seen, expected = brivano_test::numberedNames("sniffer", 1, 16);
        for (int k = 0; k < 16; ++k) {
            clock.at(seconds(cycleStart + (k + 0.5) * 0.7 / 16));
            seen.push_back(shownFrame(b));
        }
        EXPECT_EQ(seen, expected) << "cycle from " << cycleStart;
    }
    clock.at(seconds(runEnd(0.9) - 0.001));
    EXPECT_TRUE(b.isLoading);
    EXPECT_EQ(b.leftImgView()->animationForKey("imageAnimation"), run);
    clock.at(seconds(runEnd(0.9)));
    EXPECT_FALSE(b.isLoading) << "the run ends by itself after 12 s";
    EXPECT_TRUE(b.leftImgView()->animationKeys().empty());
    EXPECT_EQ(b.leftImgView()->shownImage().pixels(), Image::named("sniffer1").pixels());
}

// Starts and stops on the clock, from the run that began at 0.9 s: whether a run is
// on, which one, and when it ends.
TEST(SnifferButton, StartsAndStopsFollowOneRunAtATime) {
    enum class Op { start, stop };
    struct Step {
        double at;
        std::vector<Op> ops; // done one after another in the same turn
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        bool newRun;              // whether the run at the end is another than the first
        std::optional<double> end; // when the last run ends (none: nothing runs)
    } cases[] = {
        {"a second start is ignored", {{5, {Op::start}}}, false, runEnd(0.9)},
        {"two starts in a row", {{5, {Op::start, Op::start}}}, false, runEnd(0.9)},
        {"a stop", {{3, {Op::stop}}}, false, std::nullopt},
        {"a stop and a start at once", {{3, {Op::stop, Op::start}}}, true, runEnd(3)},
        {"a stop and a start, then a start", {{3, {Op::stop, Op::start}}, {4, {Op::start}}}, true, runEnd(3)},
        {"a stop, a start, a stop", {{3, {Op::stop, Op::start, Op::stop}}}, true, std::nullopt},
        {"a search longer than the run, then a start", {{13, {Op::start}}}, true, runEnd(13)},
        {"a stop while idle", {{13, {Op::stop}}, {14, {Op::start}}}, true, runEnd(14)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SnifferClock clock;
        ZelSnifferButton b({0, 0, 70, 30});
        clock.at(seconds(0.9));
        const auto first = b.leftImgView()->animationForKey("imageAnimation");
        ASSERT_TRUE(first);
        bool on = true;
        for (const Step& step : c.steps) {
            clock.at(seconds(step.at));
            for (Op op : step.ops) {
                if (op == Op::start) {
                    b.loadingAnimation();
                    on = true;
                } else {
                    b.stopLoadingAnimation();
                    on = false;
                }
            }
            clock.at(seconds(step.at)); // the stop reports of removed runs arrive
            EXPECT_EQ(b.isLoading, on) << "after the step at " << step.at;
            EXPECT_EQ(b.leftImgView()->animationForKey("imageAnimation") != nullptr, on);
        }
        const auto last = b.leftImgView()->animationForKey("imageAnimation");
        if (!c.end) {
            clock.at(seconds(40));
            EXPECT_FALSE(b.isLoading);
            EXPECT_FALSE(last);
            continue;
        }
        ASSERT_TRUE(last);
        EXPECT_EQ(last != first, c.newRun);
        clock.at(seconds(*c.end - 0.001));
        EXPECT_TRUE(b.isLoading);
        EXPECT_EQ(b.leftImgView()->animationForKey("imageAnimation"), last);
        clock.at(seconds(*c.end));
        EXPECT_FALSE(b.isLoading);
        EXPECT_FALSE(b.leftImgView()->animationForKey("imageAnimation"));
    }
}

TEST(SnifferButton, WithoutFramesAStartStillCountsAsLoading) {
    std::vector<std::pair<std::string, Image>> kept;
    for (const auto& name : brivano_test::numberedNames("sniffer", 1, 16)) {
        kept.emplace_back(name, Image::named(name));
        Image::registerNamed(name, Image());
    }
    SnifferClock clock;
    ZelSnifferButton b({0, 0, 70, 30});
    for (auto& [name, image] : kept) Image::registerNamed(name, image);
    EXPECT_TRUE(b.imageArray.empty());
    clock.at(seconds(0.9));
    EXPECT_TRUE(b.isLoading);
    clock.at(seconds(runEnd(0.9)));
    EXPECT_FALSE(b.isLoading);
}

TEST(SnifferButton, AClickSendsItsAction) {
    SnifferClock clock;
    ZelSnifferButton b({0, 0, 70, 30});
    int folds = 0;
    b.addTargetAndAction([&](View* sender) {
        EXPECT_EQ(sender, &b);
        ++folds;
    });
    b.performClick();
    EXPECT_EQ(folds, 1);
}

// The icon overhangs its 40-point tab by 2 points, which are clipped here: every frame
// (and the still icon) leaves them clear.
TEST(SnifferButton, FramesKeepTheirRightTwoPointsClear) {
    for (const auto& name : brivano_test::numberedNames("sniffer", 1, 16)) {
        const QImage pixels = Image::named(name).pixels().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(pixels.width(), 28) << name;
        bool clear = true, drawn = false;
        for (int y = 0; y < pixels.height(); ++y) {
            for (int x = 0; x < pixels.width(); ++x) {
                const int alpha = qAlpha(pixels.pixel(x, y));
                if (x >= 26) clear = clear && alpha == 0;
                else drawn = drawn || alpha > 0;
            }
        }
        EXPECT_TRUE(clear) << name;
        EXPECT_TRUE(drawn) << name;
    }
}

TEST(SnifferButton, LooksLikeItsGoldens) {
    SnifferClock clock;
    View bar({0, 0, 90, 40});
    bar.setWantsLayer(true);
    bar.setBackgroundColor(Color::white());
    auto* b = new ZelSnifferButton({10, 5, 70, 30});
    bar.addSubview(b);
    clock.at(seconds(0.85)); // slid apart, not yet running
    EXPECT_TRUE(support::matchesGolden(brivano_test::drawnOverWhite(bar), "tests/Brivano/sniffer/golden/button_rest.png"));
    clock.at(seconds(0.9 + 2 * 0.7 + 8.5 * 0.7 / 16)); // frame "sniffer9" of the third cycle
    ASSERT_EQ(shownFrame(*b), "sniffer9");
    EXPECT_TRUE(support::matchesGolden(brivano_test::drawnOverWhite(bar), "tests/Brivano/sniffer/golden/button_running.png"));
    b->stopLoadingAnimation();
    clock.at(seconds(5));
    EXPECT_TRUE(support::matchesGolden(brivano_test::drawnOverWhite(bar), "tests/Brivano/sniffer/golden/button_rest.png"))
        << "stopped mid-run: at rest again";
}
