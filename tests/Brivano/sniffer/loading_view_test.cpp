// The sniffer loading view on the virtual clock: its place in the panel's content
// area, the twelve seconds of a searching state counted from its last start, the
// frames it plays (also with some missing), stops that are not the end, and its two
// looks against goldens.
#include "Brivano/classes/UI/Search/Views/ZelSnifferLoadingView.hpp"

#include "Brivano/classes/UI/Common/ZelLabel.hpp"

#include "SnifferWidgetsSupport.hpp"

#include "support/Golden.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace brivano;
using namespace platform::ui;
using brivano_test::SnifferClock;

namespace {

enum class Look { searching, noResult };

// The look the view shows now: text, picture underneath and whether frames play.
void expectLook(ZelSnifferLoadingView& v, Look look, const std::string& when) {
    SCOPED_TRACE(when);
    const bool searching = look == Look::searching;
    EXPECT_EQ(v.centerTitle()->stringValue(), searching ? "正在搜索资源..." : "Sorry,没有找到可用资源");
    EXPECT_EQ(v.imageView()->animationForKey("imageAnimation") != nullptr, searching);
    if (!searching) {
        EXPECT_EQ(v.imageView()->image().pixels(), Image::named("ic_sniffer_noresult").pixels());
        EXPECT_EQ(v.imageView()->shownImage().pixels(), Image::named("ic_sniffer_noresult").pixels());
    }
    EXPECT_FALSE(v.isHidden());
}

} // namespace

TEST(SnifferLoadingView, PlacesPictureAndTextFromItsSizeAtCreation) {
    const struct {
        Size size;
        Rect picture, text;
    } cases[] = {
        {{322, 504}, {61, 189, 200, 200}, {0, 135, 322, 20}}, // the panel's content area
        {{400, 400}, {100, 85, 200, 200}, {0, 31, 400, 20}},
    };
    for (const auto& c : cases) {
        ZelSnifferLoadingView v({0, 0, c.size.width, c.size.height});
        EXPECT_EQ(v.imageView()->frame(), c.picture);
        EXPECT_EQ(v.centerTitle()->frame(), c.text);
        EXPECT_EQ(v.imageView()->superview(), &v);
        EXPECT_EQ(v.centerTitle()->superview(), &v);
        // Before any state: the still picture and the searching text, nothing playing.
        EXPECT_EQ(v.imageView()->image().pixels(), Image::named("ic_sniffer_loading").pixels());
        EXPECT_EQ(v.centerTitle()->stringValue(), "正在搜索资源...");
        EXPECT_TRUE(v.imageView()->animationKeys().empty());
    }
    // Both keep their place in the middle when the panel is resized: all four margins
    // flexible, none of the sizes.
    ZelSnifferLoadingView v({0, 0, 322, 504});
    const unsigned margins = ViewMinXMargin | ViewMaxXMargin | ViewMinYMargin | ViewMaxYMargin;
    EXPECT_EQ(v.imageView()->autoresizingMask(), margins);
    EXPECT_EQ(v.centerTitle()->autoresizingMask(), margins);
    v.setFrameSize({422, 604});
    EXPECT_EQ(v.imageView()->frame().x, 111);
    EXPECT_EQ(v.centerTitle()->frame().x, 50);
    EXPECT_EQ(v.imageView()->frame().width, 200);
}

// Searching ends by itself 12 s after its last start; no result before that, and a
// no-result state the caller set stays.
TEST(SnifferLoadingView, SearchingTurnsToNoResultTwelveSecondsAfterItsLastStart) {
    struct Step {
        double at;   // seconds
        bool isFail; // the argument of showLoadingIsFail
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        double noResultAt; // when no result shows by itself
    } cases[] = {
        {"one start", {{0, false}}, 12},
        {"starts 5 s apart", {{0, false}, {5, false}}, 17},
        {"three starts", {{0, false}, {5, false}, {11.5, false}}, 23.5},
        {"no result set, then searching again", {{0, false}, {2, true}, {4, false}}, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SnifferClock clock;
        ZelSnifferLoadingView v({0, 0, 322, 504});
        v.setHidden(true);
        for (const Step& step : c.steps) {
            clock.at(std::chrono::duration<double>(step.at));
            v.showLoadingIsFail(step.isFail);
            expectLook(v, step.isFail ? Look::noResult : Look::searching, "as set");
        }
        clock.at(std::chrono::duration<double>(c.noResultAt - 0.001));
        expectLook(v, Look::searching, "just before the end");
        clock.at(std::chrono::duration<double>(c.noResultAt));
        expectLook(v, Look::noResult, "at the end");
        clock.at(std::chrono::duration<double>(c.noResultAt + 30));
        expectLook(v, Look::noResult, "long after");
    }
}

// Each second the picture runs once through the frames that exist, in their order.
TEST(SnifferLoadingView, PlaysTheFramesThatExistInOrder) {
    const struct {
        const char* name;
        std::vector<int> missing;
    } cases[] = {
        {"all nineteen", {}},
        {"3 and 7 missing", {3, 7}},
        {"the first and the last missing", {0, 18}},
    };
    const auto names = brivano_test::numberedNames("", 0, 18);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, Image>> kept;
        for (int n : c.missing) {
            kept.emplace_back(std::to_string(n), Image::named(std::to_string(n)));
            Image::registerNamed(std::to_string(n), Image());
        }
        std::vector<std::string> expected;
        for (int n = 0; n <= 18; ++n)
            if (std::find(c.missing.begin(), c.missing.end(), n) == c.missing.end()) expected.push_back(std::to_string(n));

        SnifferClock clock;
        ZelSnifferLoadingView v({0, 0, 322, 504});
        for (auto& [name, image] : kept) Image::registerNamed(name, image);
        v.showLoadingIsFail(false);
        // The middle of each frame's share of a second, in the first and in a later pass.
        for (double pass : {0.0, 7.0}) {
            std::vector<std::string> seen;
            for (std::size_t k = 0; k < expected.size(); ++k) {
                clock.at(std::chrono::duration<double>(pass + (double(k) + 0.5) / double(expected.size())));
                seen.push_back(brivano_test::whichImage(v.imageView()->shownImage(), names));
            }
            EXPECT_EQ(seen, expected) << "pass at " << pass << " s";
        }
        // The picture underneath is still the one it had.
        EXPECT_EQ(v.imageView()->image().pixels(), Image::named("ic_sniffer_loading").pixels());
    }
}

// Only a run that reached its end turns the view to no result: a run removed by
// someone else (its stop reported later) changes nothing.
TEST(SnifferLoadingView, ARemovedRunChangesNothing) {
    SnifferClock clock;
    ZelSnifferLoadingView v({0, 0, 322, 504});
    v.showLoadingIsFail(false);
    clock.at(std::chrono::seconds(3));
    v.imageView()->removeAllAnimations();
    clock.at(std::chrono::seconds(3)); // the stop report arrives
    EXPECT_EQ(v.centerTitle()->stringValue(), "正在搜索资源...");
    EXPECT_EQ(v.imageView()->image().pixels(), Image::named("ic_sniffer_loading").pixels());
    clock.at(std::chrono::seconds(30));
    EXPECT_EQ(v.centerTitle()->stringValue(), "正在搜索资源...") << "no run, no end";

    // A restart removes the running one: its late report must not end the new run.
    v.showLoadingIsFail(false);
    clock.at(std::chrono::seconds(35));
    v.showLoadingIsFail(false);
    clock.at(std::chrono::seconds(35));
    expectLook(v, Look::searching, "after the restart's removal was reported");
    clock.at(std::chrono::duration<double>(46.999));
    expectLook(v, Look::searching, "before the new run's end");
    clock.at(std::chrono::seconds(47));
    expectLook(v, Look::noResult, "the new run's end");
}

// Back from no result to searching: frames play above the searching text over the
// no-result picture, which stays underneath.
TEST(SnifferLoadingView, SearchingAgainPlaysOverTheNoResultPicture) {
    SnifferClock clock;
    ZelSnifferLoadingView v({0, 0, 322, 504});
    v.showLoadingIsFail(true);
    v.showLoadingIsFail(false);
    clock.at(std::chrono::duration<double>(0.5 / 19));
    EXPECT_EQ(v.centerTitle()->stringValue(), "正在搜索资源...");
    EXPECT_EQ(v.imageView()->image().pixels(), Image::named("ic_sniffer_noresult").pixels());
    EXPECT_EQ(brivano_test::whichImage(v.imageView()->shownImage(), {"0"}), "0");
}

TEST(SnifferLoadingView, LooksLikeItsGoldens) {
    ASSERT_TRUE(support::pinnedFontsInstalled());
    SnifferClock clock;
    View back({0, 0, 322, 504});
    back.setWantsLayer(true);
    back.setBackgroundColor(Color::white());
    auto* v = new ZelSnifferLoadingView({0, 0, 322, 504});
    back.addSubview(v);
    EXPECT_TRUE(support::matchesGolden(brivano_test::drawnOverWhite(back),
                                       "tests/Brivano/sniffer/golden/loading_initial.png"));
    v->showLoadingIsFail(false);
    clock.at(std::chrono::duration<double>(5 + 6.5 / 19)); // frame "6"
    EXPECT_TRUE(support::matchesGolden(brivano_test::drawnOverWhite(back),
                                       "tests/Brivano/sniffer/golden/loading_searching.png"));
    clock.at(std::chrono::seconds(12));
    EXPECT_TRUE(support::matchesGolden(brivano_test::drawnOverWhite(back),
                                       "tests/Brivano/sniffer/golden/loading_no_result.png"));
}
