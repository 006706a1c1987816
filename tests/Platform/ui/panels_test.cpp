// Open and save panels answer through a modal session on the virtual clock.
#include "ui/Panels.hpp"

#include "ui/Application.hpp"

#include "base/Clock.hpp"
#include "base/MainQueue.hpp"

#include <QFileDialog>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace platform::ui;
using namespace std::chrono_literals;

TEST(Panels, OpenChoosesAFileSaveNamesOneAndCancelAnswersCancel) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    const auto folder = std::filesystem::temp_directory_path() / ("platform_ui_panels_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "a.torrent";
    std::ofstream(file) << "d4:infoe";

    OpenPanel open;
    open.setDirectory(folder.string());
    open.setAllowedFileTypes({"torrent"});
    bool queueRan = false;
    platform::mainQueue().after(50ms, [&] {
        queueRan = true;
        // The user types the name into the dialog's name field.
        auto* name = open.dialog()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QStringLiteral("a.torrent"));
        static_cast<QDialog*>(open.dialog())->accept();
    });
    EXPECT_EQ(open.runModal(), ModalResponseOK);
    EXPECT_TRUE(queueRan);
    ASSERT_EQ(open.urls().size(), 1u);
    EXPECT_EQ(std::filesystem::path(open.urls()[0]).filename(), "a.torrent");

    SavePanel save;
    save.setDirectory(folder.string());
    save.setNameFieldStringValue("b.txt");
    platform::mainQueue().after(10ms, [&] { static_cast<QDialog*>(save.dialog())->accept(); });
    EXPECT_EQ(save.runModal(), ModalResponseOK);
    EXPECT_EQ(std::filesystem::path(save.url()).filename(), "b.txt");

    platform::mainQueue().after(10ms, [&] { static_cast<QDialog*>(save.dialog())->reject(); });
    EXPECT_EQ(save.runModal(), ModalResponseCancel);
    EXPECT_TRUE(save.url().empty());
    std::filesystem::remove_all(folder);
}

// A folder chooser that may make folders: its new-folder control follows the setting,
// and a chosen folder comes back as the answer.
TEST(Panels, FolderChooserOffersANewFolderOnlyWhenAllowed) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    const auto folder = std::filesystem::temp_directory_path() / ("platform_ui_folders_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "inner");

    OpenPanel open;
    open.setCanChooseFiles(false);
    open.setCanChooseDirectories(true);
    open.setDirectory(folder.string());
    auto* newFolder = open.dialog()->findChild<QWidget*>(QStringLiteral("newFolderButton"));
    ASSERT_NE(newFolder, nullptr);
    EXPECT_TRUE(open.canCreateDirectories());
    open.setCanCreateDirectories(false);
    EXPECT_FALSE(open.canCreateDirectories());
    EXPECT_FALSE(newFolder->isEnabled());
    open.setCanCreateDirectories(true);
    EXPECT_TRUE(newFolder->isEnabled());

    platform::mainQueue().after(10ms, [&] {
        // The user opens "inner" and takes it.
        open.dialog()->setDirectory(QString::fromStdString((folder / "inner").string()));
        static_cast<QDialog*>(open.dialog())->accept();
    });
    EXPECT_EQ(open.runModal(), ModalResponseOK);
    ASSERT_EQ(open.urls().size(), 1u);
    EXPECT_EQ(std::filesystem::path(open.urls()[0]).filename(), "inner");
    std::filesystem::remove_all(folder);
}
