// Test main of the web view: offscreen Qt with software compositing (no GPU process),
// and the OpenGL contexts shared, which Qt WebEngine needs set before the application
// object exists. The browser's sandbox is the fixture's business (see
// qt_web_view_test.cpp).
#include "ui/web/engine/QtWebView.hpp"

#include "support/TempDir.hpp"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

// Under AddressSanitizer: Qt WebEngine's Chromium frees some objects through a base
// class of a smaller size (its own code, built without the sanitizer, deletes them);
// the check would stop the program at the first page released.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
// Under LeakSanitizer: what Chromium and fontconfig keep to the end of the process
// (the browser's threads and caches are not torn down at exit).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    // Qt's runtime folder: without XDG_RUNTIME_DIR Qt makes "runtime-<user>" in the
    // temporary folder and leaves it there. This run's own, private, removed at the end.
    const support::TempDir runtime;
    const support::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path());
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    platform::ui::web::useQtWebView();
    return RUN_ALL_TESTS();
}
