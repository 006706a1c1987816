// Screenshot checks against PNG goldens, for every screen's tests: an image matches
// its golden when both have the same size and at most a small share of pixels differ
// by more than a few levels in a channel (text edges move slightly between font
// builds; the layout may not move at all). With PLATFORM_UI_UPDATE_GOLDEN set in the
// environment the golden is rewritten from the image first. A mismatch writes the
// image beside the test's working folder as "golden-actual/<golden name>" to look at.
// The goldens are drawn with the fonts the set-up script installs at the versions
// pinned here; pinnedFontsInstalled() says so when they are not.
#pragma once

#include <QImage>
#include <gtest/gtest.h>

#include <string>

namespace support {

struct GoldenTolerance {
    int channel = 24;              // levels a channel may differ by
    double differingShare = 0.005; // share of pixels allowed to differ by more
};

// `goldenPath` relative to the source tree (VELMORA_SOURCE_DIR) unless absolute.
::testing::AssertionResult matchesGolden(const QImage& image, const std::string& goldenPath,
                                         GoldenTolerance tolerance = {});

// The fonts goldens are drawn with: fonts-dejavu-core and fonts-wqy-microhei at the
// Debian 12 versions, and both families known to Qt.
::testing::AssertionResult pinnedFontsInstalled();

} // namespace support
