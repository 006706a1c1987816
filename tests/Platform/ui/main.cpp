// Test main of the windowing layer: offscreen Qt unless the caller chose a platform
// (test discovery runs this binary at build time, without a display).
#include "ui/Application.hpp"

#include "support/TempDir.hpp"

#include <QApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <cstdlib>

// Under AddressSanitizer, on a real X server (the Xvfb runs): the X11 platform's D-Bus
// library keeps one buffer to exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt's runtime folder: without XDG_RUNTIME_DIR Qt makes "runtime-<user>" in the
    // temporary folder and leaves it there. This run's own, private, removed at the end.
    const support::TempDir runtime;
    const support::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path());
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    const int rc = RUN_ALL_TESTS();
    platform::ui::MainQueueDriver::uninstall();
    // The raster engine fills large areas on Qt's global thread pool, whose threads stay
    // idle for 30 s. Ending and joining them here, while the application still exists,
    // frees their per-thread data before the leak check at exit; otherwise a pool thread
    // still winding down then (a loaded machine) leaves its data unreleased.
    QThreadPool::globalInstance()->waitForDone();
    return rc;
}
