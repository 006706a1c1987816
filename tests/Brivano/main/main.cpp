// Test main of the main screen and the upgrade check: offscreen Qt unless the caller chose a platform,
// and a temporary HOME with its own XDG folders (config, data, cache, runtime), so the standard user defaults (fixed
// at their first use) and the application's files are this run's alone; the project's
// images, with magenta boxes for missing names; SIGTERM and SIGINT blocked as brivano
// blocks them.
#include "Brivano/classes/UI/Common/ImageResources.hpp"
#include "Brivano/classes/main/StopSignals.hpp"
#include "ui/Application.hpp"

#include "DownloadSerivce/ZelDownloadTaskManager.hpp"

#include <QApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    // As brivano does, before any other thread: the application fixture's stop-signal
    // thread alone takes SIGTERM and SIGINT (without one they stay pending).
    StopSignals::block();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const auto home = std::filesystem::temp_directory_path() / ("brivano_main_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    // The one-instance socket's folder: this run's own, private.
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("brivano"));
        brivano::ImageResources::load(brivano::ImageResources::folder(), true);
        rc = RUN_ALL_TESTS();
        // The main window's screen saves the queue order through the download framework,
        // which starts the engine: release it before the process winds down.
        ZelDownloadTaskManager::sharedInstance().release_kernel();
        platform::ui::MainQueueDriver::uninstall();
        // Qt's raster fills run on its global pool: end those threads while the
        // application exists, so none still winds down at the leak check.
        QThreadPool::globalInstance()->waitForDone();
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return rc;
}
