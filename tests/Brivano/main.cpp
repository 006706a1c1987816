// Test main of the common controls: offscreen Qt unless the caller chose a platform
// (test discovery runs this binary at build time, without a display), and the
// project's images loaded with magenta boxes standing in for missing names.
#include "Brivano/classes/UI/Common/ImageResources.hpp"
#include "ui/Application.hpp"

#include "support/TempDir.hpp"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt's runtime folder: without XDG_RUNTIME_DIR Qt makes "runtime-<user>" in the
    // temporary folder and leaves it there. This run's own, private, removed at the end.
    const support::TempDir runtime;
    const support::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path());
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    brivano::ImageResources::load(brivano::ImageResources::folder(), true);
    const int rc = RUN_ALL_TESTS();
    platform::ui::MainQueueDriver::uninstall();
    return rc;
}
