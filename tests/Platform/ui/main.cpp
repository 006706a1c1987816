// Test main of the windowing layer: offscreen Qt unless the caller chose a platform
// (test discovery runs this binary at build time, without a display).
#include "ui/Application.hpp"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    const int rc = RUN_ALL_TESTS();
    platform::ui::MainQueueDriver::uninstall();
    return rc;
}
