// Test main of the shell under a window manager: each process starts a virtual X display
// of its own with openbox managing it (support::XDisplay) before the application object
// connects to it, then runs the cases with a home of their own. The cases of the suite
// NoWindowManager (run in a process each, as every case of the fixture is, by a filter
// that names that suite) get a display that no window manager manages. Listing the
// cases (test discovery at build time) needs no display.
#include "OwnHomeMain.hpp"
#include "WindowManagerDisplay.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

// Under AddressSanitizer on a real X server: the X11 platform's D-Bus library keeps one
// buffer to exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
    bool listing = false, bare = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
        bare = bare || std::strncmp(argv[i], "--gtest_filter=NoWindowManager.", 31) == 0;
    }
    std::optional<support::XDisplay> display;
    if (!listing) {
        // Xvfb and openbox are installed by the set-up script: without them the run fails.
        try {
            display.emplace(bare ? support::XDisplay::Manager::None : support::XDisplay::Manager::Openbox);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "no display managed by openbox: %s\n", e.what());
            return 1;
        }
        display->apply();
        brivano_test::managedDisplay = &*display;
    }
    return brivano::testing::runTestsWithOwnHome(argc, argv, "brivano_wm_");
}
