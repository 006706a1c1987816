// Test main of the download rows: offscreen Qt unless the caller chose a platform, a
// temporary HOME with its own XDG folders (the standard user defaults are fixed at
// their first use, and the task lists' database lives there), and the project's
// images with magenta boxes for missing names.
#include "Brivano/classes/UI/Common/ImageResources.hpp"
#include "ui/Application.hpp"

#include <QApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const auto home = std::filesystem::temp_directory_path() / ("brivano_rows_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "Documents");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (home / "Documents").c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("brivano"));
        brivano::ImageResources::load(brivano::ImageResources::folder(), true);
        rc = RUN_ALL_TESTS();
        platform::ui::MainQueueDriver::uninstall();
        QThreadPool::globalInstance()->waitForDone();
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return rc;
}
