// Test main of the programs on the real browser view: the Qt WebEngine view installed
// as the web views' factory (scripted cases install their own), with Qt WebEngine's
// needs (the OpenGL contexts shared before the application object exists, software
// compositing with no GPU process) around the application tests' own home and
// offscreen Qt. BRIVANO_TEST_HOME_PREFIX names the program's home folder.
#include "OwnHomeMain.hpp"

#include "ui/web/engine/QtWebView.hpp"

#include <QCoreApplication>

#include <cstdlib>

#ifndef BRIVANO_TEST_HOME_PREFIX
#error "BRIVANO_TEST_HOME_PREFIX names the program's home folder"
#endif

// Under AddressSanitizer: Qt WebEngine's Chromium frees some objects through a base
// class of a smaller size (its own code, built without the sanitizer).
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
// What Chromium's own threads still hold when the process ends is not the page's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\nleak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Result pages get Qt WebEngine views.
    platform::ui::web::useQtWebView();
    return brivano::testing::runTestsWithOwnHome(argc, argv, BRIVANO_TEST_HOME_PREFIX);
}
