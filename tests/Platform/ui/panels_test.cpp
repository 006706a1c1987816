// Open and save panels answer through a modal session on the virtual clock.
#include "ui/Panels.hpp"

#include "ui/Application.hpp"
#include "ui/Window.hpp"

#include "base/Clock.hpp"
#include "base/MainQueue.hpp"

#include "support/platform_ui_peer.hpp"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <unistd.h>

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
        auto* name = platform_ui_peer::dialog(open)->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QStringLiteral("a.torrent"));
        static_cast<QDialog*>(platform_ui_peer::dialog(open))->accept();
    });
    EXPECT_EQ(open.runModal(), ModalResponseOK);
    EXPECT_TRUE(queueRan);
    ASSERT_EQ(open.urls().size(), 1u);
    EXPECT_EQ(std::filesystem::path(open.urls()[0]).filename(), "a.torrent");

    SavePanel save;
    save.setDirectory(folder.string());
    save.setNameFieldStringValue("b.txt");
    platform::mainQueue().after(10ms, [&] { static_cast<QDialog*>(platform_ui_peer::dialog(save))->accept(); });
    EXPECT_EQ(save.runModal(), ModalResponseOK);
    EXPECT_EQ(std::filesystem::path(save.url()).filename(), "b.txt");

    platform::mainQueue().after(10ms, [&] { static_cast<QDialog*>(platform_ui_peer::dialog(save))->reject(); });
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
    auto* newFolder = platform_ui_peer::dialog(open)->findChild<QWidget*>(QStringLiteral("newFolderButton"));
    ASSERT_NE(newFolder, nullptr);
    EXPECT_TRUE(open.canCreateDirectories());
    open.setCanCreateDirectories(false);
    EXPECT_FALSE(open.canCreateDirectories());
    EXPECT_FALSE(newFolder->isEnabled());
    open.setCanCreateDirectories(true);
    EXPECT_TRUE(newFolder->isEnabled());

    platform::mainQueue().after(10ms, [&] {
        // The user opens "inner" and takes it.
        platform_ui_peer::dialog(open)->setDirectory(QString::fromStdString((folder / "inner").string()));
        static_cast<QDialog*>(platform_ui_peer::dialog(open))->accept();
    });
    EXPECT_EQ(open.runModal(), ModalResponseOK);
    ASSERT_EQ(open.urls().size(), 1u);
    EXPECT_EQ(std::filesystem::path(open.urls()[0]).filename(), "inner");
    std::filesystem::remove_all(folder);
}

// With Qt's Chinese translation installed (as brivano does at start) the stock dialogs
// speak the interface's language: the folder chooser's and the file chooser's titles and
// buttons. Installing it again changes nothing.
TEST(Panels, StockDialogsSpeakChineseOnceQtsTranslationIsInstalled) {
    ASSERT_TRUE(Application::installQtTranslations("zh_CN"));
    EXPECT_TRUE(Application::installQtTranslations("zh_CN"));
    struct Case {
        bool folders;
        const char* title;
        std::vector<std::string> buttons;
    } cases[] = {
        {true, "查找目录", {"选择(&C)", "取消"}},
        {false, "打开", {"打开(&O)", "取消"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        OpenPanel open;
        open.setCanChooseFiles(!c.folders);
        open.setCanChooseDirectories(c.folders);
        EXPECT_EQ(platform_ui_peer::dialog(open)->windowTitle().toStdString(), c.title);
        std::vector<std::string> buttons;
        for (auto* b : platform_ui_peer::dialog(open)->findChildren<QPushButton*>())
            buttons.push_back(b->text().toStdString());
        for (const auto& want : c.buttons)
            EXPECT_NE(std::find(buttons.begin(), buttons.end(), want), buttons.end()) << want;
    }
}

// Typing a path into the name field opens the list of completions, a window of its own.
// It goes with the panel, whichever way the panel ends (chosen or cancelled), instead of
// staying over the window below.
TEST(Panels, TheCompletionListGoesWithThePanel) {
    const auto folder = std::filesystem::temp_directory_path() / ("platform_ui_completions_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "alpha");
    std::filesystem::create_directories(folder / "alps");
    Window host({100, 100, 500, 400}, WindowStyleBorderless);
    host.makeKeyAndOrderFront();
    // Types "al" into the name field and waits for the list (the folder is read on Qt's
    // file system thread).
    auto typeAndWaitForTheList = [&](OpenPanel& open) -> QWidget* {
        auto* name = platform_ui_peer::dialog(open)->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        EXPECT_NE(name, nullptr);
        if (!name || !name->completer()) return nullptr;
        platform_ui_peer::dialog(open)->activateWindow();
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("al"));
        QCompleter* completer = name->completer();
        // The completions come once Qt's file system thread has read the folder; the
        // list then opens as it does on the next key.
        EXPECT_TRUE(QTest::qWaitFor([&] { return completer->completionCount() >= 2; }, 30000)) << "no completions";
        completer->complete();
        QWidget* list = completer->popup();
        EXPECT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 30000)) << "no completions shown";
        return list;
    };
    struct Case {
        const char* what;
        std::function<void(OpenPanel&)> end;
    } cases[] = {
        {"chosen", [](OpenPanel& open) { platform_ui_peer::dialog(open)->QDialog::accept(); }},
        {"cancelled", [](OpenPanel& open) { static_cast<QDialog*>(platform_ui_peer::dialog(open))->reject(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenPanel open;
        open.setCanChooseFiles(false);
        open.setCanChooseDirectories(true);
        open.setDirectory(folder.string());
        std::optional<long> answer;
        open.beginSheetModalForWindow(&host, [&](long response) { answer = response; });
        QWidget* list = typeAndWaitForTheList(open);
        ASSERT_NE(list, nullptr);
        c.end(open);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 5000));
        if (open.isSheet()) static_cast<QDialog*>(platform_ui_peer::dialog(open))->reject();
    }
    std::filesystem::remove_all(folder);
}
