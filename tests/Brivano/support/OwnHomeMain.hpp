// The body of the application's test mains: SIGTERM and SIGINT blocked as brivano
// blocks them (the application fixture's stop-signal thread takes them); offscreen Qt
// unless the caller chose a platform; a temporary HOME with its own XDG (config, data,
// cache, runtime) and Documents folders, so the standard user defaults (fixed at their
// first use), the database and the application's files are this run's alone, and whose
// engine settings keep UPnP off (an engine started here, in process or as a brivano
// child, sends nothing beyond loopback); the project's images, with magenta boxes for
// missing names. The folder goes when the tests end. A run started with
// BRIVANO_TEST_HOME set (a test that relaunches the application as a child of its own)
// takes that folder instead and leaves it in place.
#pragma once

#include "Brivano/classes/UI/Common/ImageResources.hpp"
#include "Brivano/classes/main/StopSignals.hpp"
#include "Corbelle/store/PathKeyedStoreList.hpp"
#include "support/TempDir.hpp"
#include "ui/Application.hpp"

#include <QApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

namespace brivano::testing {

// Blocks the stop signals, chooses offscreen Qt and makes `home` the run's HOME with
// its XDG and Documents folders and engine settings (see above). Call it before any
// other thread starts, so every thread inherits the blocked mask.
inline void enterOwnHome(const std::filesystem::path& home) {
    StopSignals::block();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::filesystem::create_directories(home / "Documents");
    setenv("HOME", home.c_str(), 1);
    support::engineHomeWithoutUpnp(home.string());
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (home / "Documents").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    // The one-instance socket's folder: this run's own, private.
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
}

// `beforeQuit` runs after the tests while the application still exists (for example to
// release an engine the tests started).
inline int runTestsWithOwnHome(int argc, char** argv, const std::string& prefix,
                               const std::function<void()>& beforeQuit = {}) {
    const char* given = std::getenv("BRIVANO_TEST_HOME");
    const bool ownFolder = !(given && *given);
    const auto home = ownFolder ? std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))
                                : std::filesystem::path(given);
    enterOwnHome(home);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("brivano"));
        ImageResources::load(ImageResources::folder(), true);
        rc = RUN_ALL_TESTS();
        if (beforeQuit) beforeQuit();
        platform::ui::MainQueueDriver::uninstall();
        // Qt's raster fills run on its global pool: end those threads while the
        // application exists, so none still winds down at the leak check.
        QThreadPool::globalInstance()->waitForDone();
    }
    // The play list's and history's store writes run on queues of their own: a test
    // may end with some still queued, and one running while the folder goes would stop
    // its removal halfway (a folder emptied, then a journal made in it).
    corbelle::waitForSharedListWrites();
    std::error_code ignored;
    if (ownFolder) std::filesystem::remove_all(home, ignored);
    return rc;
}

} // namespace brivano::testing
