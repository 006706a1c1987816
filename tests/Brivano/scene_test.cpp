// The controls scene against its golden, and the same bytes on a second build.
#include "ControlsScene.hpp"

#include "support/Golden.hpp"

#include <gtest/gtest.h>

using namespace brivano::testing;

TEST(ControlsScene, MatchesItsGoldenWithinToleranceAndIsByteIdenticalOverTwoRuns) {
    ASSERT_TRUE(support::pinnedFontsInstalled());
    auto scene = buildControlsScene();
    const QImage first = screenshot(*scene);
    auto again = buildControlsScene();
    const QImage second = screenshot(*again);
    ASSERT_EQ(first.size(), QSize(820, 340));
    EXPECT_TRUE(first == second);
    EXPECT_TRUE(support::matchesGolden(first, "tests/Brivano/golden/controls.png"));
}
