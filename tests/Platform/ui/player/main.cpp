// Test main of the player class: offscreen Qt unless the caller chose a platform (test
// discovery runs this binary at build time, without a display; the OpenGL run sets
// "xcb" under Xvfb). The video views need the application object.
#include "support/TempDir.hpp"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

// Under AddressSanitizer: the X11 platform's D-Bus library keeps one buffer to exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
// Under ThreadSanitizer: FFmpeg's threaded decoders synchronise through atomics in code
// built without the sanitizer, which it reports as races inside those libraries.
extern "C" const char* __tsan_default_suppressions() { return "race:libavcodec.so\nrace:libavutil.so\n"; }

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt's runtime folder: without XDG_RUNTIME_DIR Qt makes "runtime-<user>" in the
    // temporary folder and leaves it there. This run's own, private, removed at the end.
    const support::TempDir runtime;
    const support::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path());
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
