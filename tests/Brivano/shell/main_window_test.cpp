// The main window and its controller, and the default preferences, without the engine:
// the button group's layout and common highlight, the main menu on a right click of the
// group, closing under MENU_PREFERENCE_EXIT_INFO 1, the full-screen titles of "缩放"
// and "ZEL_WindowDidEndResizeNoti" once per live resize; setUserDefaults on the real
// file.
#include "Brivano/classes/main/ZelMainWindow.hpp"

#include "AppFixture.hpp"
#include "support/platform_ui_peer.hpp"

#include "Brivano/classes/main/AppDelegate.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelDownloadAlert.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"

#include "ui/Application.hpp"
#include "ui/Controls.hpp"
#include "ui/Menu.hpp"
#include "ui/Panels.hpp"
#include "ui/RecentDocuments.hpp"

#include "base/Clock.hpp"
#include "base/MainQueue.hpp"
#include "base/NotificationCenter.hpp"
#include "base/UserDefaults.hpp"
#include "support/TempDir.hpp"

#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <string>
#include <vector>

using namespace platform::ui;
using namespace std::chrono_literals;

// Outside the anonymous namespace: the fixture's test classes have external linkage.
struct MainWindowFixture : brivano_test::AppFixture {
    // Names of the end-of-resize notifications received since SetUp, one entry per post, so a test
    // can check how many came as well as which.
    std::vector<std::string> posted;
    // Keeps its value-initialised state when SetUp skips before registering; TearDown hands it to
    // removeObserver either way.
    platform::NotificationCenter::ObserverToken token{};

    void SetUp() override {
        AppFixture::SetUp();
        // A skip raised in the base SetUp only returns from that function, so without this check
        // the screens would be launched in a skipped test.
        if (IsSkipped()) return;
        launchScreens();
        // Registered after launchScreens, so a notification posted during the launch itself is not
        // counted in posted.
        token = platform::NotificationCenter::defaultCenter().addObserver(
            ZEL_WindowDidEndResizeNoti, [this](const platform::Notification& n) { posted.push_back(n.name); });
    }
    void TearDown() override {
        // The observer captures this fixture, so it has to be gone from the process-wide centre
        // before the fixture is destroyed.
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        AppFixture::TearDown();
    }
    ZelMainWindow& window() { return mainWindow(); }
    // Mouse events and resizes go to the native window rather than to a single widget, so finding
    // the view under the pointer is part of what is tested.
    QWindow* native() { return window().widget()->windowHandle(); }
    // A point of the window (bottom-left points) in Qt's top-left pixels.
    QPoint at(Point p) { return QPoint(int(p.x), int(window().frame().height - p.y)); }
    // The items the open player window played, in order (its play list: each case runs
    // in a process of its own, whose play list starts empty).
    std::vector<platform::ui::player::BaseItemRef> played() {
        // With no player window open the list is empty rather than an error. Otherwise the result
        // is a copy, so a call made earlier does not show later plays.
        if (!app().playerWindow) return {};
        return app().playerWindow->playerViewController->playListTableView->datasource;
    }
};

using MainWindow = MainWindowFixture;

TEST_F(MainWindow, IsKeyCentredAndMovableWithItsButtonGroupAtTheTopLeft) {
    EXPECT_EQ(window().frame().width, 1080);
    // The main screen lays out no lower than 626: the window opens at that height.
    EXPECT_EQ(window().frame().height, 626);
    EXPECT_TRUE(window().isKeyWindow());
    EXPECT_TRUE(window().isMovableByWindowBackground());
    EXPECT_EQ(window().delegate(), app().mainWindowController.get());
    // Coordinates start at the bottom left, so a group at the top has y = 626 - 30 = 596.
    EXPECT_EQ(window().btnsView->frame(), (Rect{0, 596, 72, 30}));
    // 11 below the group's top, 10 from its left, 6 apart, 14 x 14 each.
    EXPECT_EQ(window().closeBtn->frame(), (Rect{10, 5, 14, 14}));
    // The x positions step by a button and a gap: 10 + 14 + 6 = 30 here, then 30 + 14 + 6 = 50 for
    // the zoom button.
    EXPECT_EQ(window().miniBtn->frame(), (Rect{30, 5, 14, 14}));
    EXPECT_EQ(window().zoomBtn->frame(), (Rect{50, 5, 14, 14}));
    // The group keeps its corner when the window grows.
    window().setContentSize({1200, 700});
    // The top edge is kept, so y follows the new height: 700 - 30 = 670.
    EXPECT_EQ(window().btnsView->frame(), (Rect{0, 670, 72, 30}));
}

TEST_F(MainWindow, ThePointerOverTheGroupsAreaHighlightsAllThreeButtons) {
    // Reads the live state on each call, in the order close, minimise, zoom.
    auto lit = [&] {
        return std::vector<bool>{window().closeBtn->isHighlighted(), window().miniBtn->isHighlighted(),
                                 window().zoomBtn->isHighlighted()};
    };
    const std::vector<bool> none{false, false, false}, all{true, true, true};
    // The area: x 10 to 64, y 8 to 24 of the group, whose origin is at 596 in the window.
    const struct {
        Point p;
        std::vector<bool> expected;
    } moves[] = {
        {{5, 614}, none}, {{12, 614}, all}, {{62, 618}, all}, {{66, 614}, none}, {{30, 602}, none}, {{30, 605}, all},
        {{500, 300}, none},
    };
    // The moves are made in sequence on one window, so a "none" after an "all" also checks that
    // the highlight goes out again. In the group's own coordinates, y 602 is 602 - 596 = 6, below
    // the area's 8, while 605 is 9 and inside it; x 66 is past the right edge at 64.
    for (const auto& m : moves) {
        QTest::mouseMove(native(), at(m.p));
        EXPECT_EQ(lit(), m.expected) << m.p.x << "," << m.p.y;
    }
}

TEST_F(MainWindow, ARightClickOnTheGroupPopsTheMainMenuUp) {
    // In the group this is (40, 14), which lies on the minimise button (x 30 to 44, y 5 to 19):
    // the right click must bring up the menu even over a button.
    QTest::mouseClick(native(), Qt::RightButton, {}, at({40, 610}));
    QMenu* shown = platform_ui_peer::shownMenu(*Menu::mainMenu());
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    QStringList titles;
    for (auto* a : shown->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"Brivano", "文件", "窗口"}));
    shown->close();
}

TEST_F(MainWindow, ClosingUnderExitInfo1HidesTheApplicationAndKeepsTheWindow) {
    // setUserDefaults also gives 1 to a missing value; setting it here keeps the test independent
    // of that default.
    platform::UserDefaults::standard().set(MENU_PREFERENCE_EXIT_INFO, platform::JsonValue(1));
    // A second window, to show that the whole application is hidden and not just the window whose
    // button was clicked.
    Window panel({0, 0, 341, 170}, WindowStyleTitled | WindowStyleClosable);
    panel.orderFront();
    // In the group this is (17, 8), inside the close button's frame of x 10 to 24 and y 5 to 19.
    QTest::mouseClick(native(), Qt::LeftButton, {}, at({17, 604})); // the close button
    EXPECT_TRUE(Application::isHidden());
    EXPECT_FALSE(window().isVisible());
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(Application::isTerminating());
    // Both windows must come back without being reopened, which shows that the click hid them and
    // did not close them for good.
    Application::unhide();
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(panel.isVisible());
}

TEST_F(MainWindow, FullScreenRetitlesTheZoomItemAndZoomKeepsItsTitle) {
    ASSERT_TRUE(app().enterFullScreenItem);
    EXPECT_EQ(app().enterFullScreenItem->title(), "缩放");
    app().enterFullScreenItem->perform(); // the main window is key: zoom, no full screen
    EXPECT_TRUE(window().isZoomed());
    EXPECT_FALSE(window().isFullScreen());
    EXPECT_EQ(app().enterFullScreenItem->title(), "缩放");
    std::vector<std::string> titles;
    // The second round matters: after leaving full screen the item reads "进入全屏" and not the "缩放"
    // it started with, and from then on the two full-screen titles alternate.
    for (int i = 0; i < 2; ++i) {
        window().toggleFullScreen();
        titles.push_back(app().enterFullScreenItem->title());
        window().toggleFullScreen();
        titles.push_back(app().enterFullScreenItem->title());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"退出全屏", "进入全屏", "退出全屏", "进入全屏"}));
    // With the player window key, "缩放" toggles its full screen.
    app().openPlayerWindow(brivano::localPlayItem("/home/a/b.mp4"));
    app().enterFullScreenItem->perform();
    EXPECT_TRUE(app().playerWindow->isFullScreen());
    app().enterFullScreenItem->perform();
    EXPECT_FALSE(app().playerWindow->isFullScreen());
    app().playerWindow.reset();
}

TEST_F(MainWindow, EachLiveResizePostsOneEndOfResize) {
    // Starts only once the window is exposed; the ASSERT ends the test if that takes longer than
    // 30 seconds.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(native(), 30000));
    // Sizes above the window's least content size (1080 x 626), which a resize cannot
    // go below.
    for (int size : {1100, 1150}) {
        // Two sizes per round, 1100 then 1110 in the first, with the queue's time advanced only
        // after the second: together they stand for one live resize.
        native()->resize(size, 700);
        // The native resize reaches the window's frame through Qt's events, so the test waits for
        // the frame before it sends the next size.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window().frame().width == size; }, 30000));
        native()->resize(size + 10, 700);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window().frame().width == size + 10; }, 30000));
        // Moves the main queue's time on by a second, which ends this resize; the next round's
        // sizes then count as a new one.
        MainQueueDriver::advance(1s);
    }
    // Four size changes in two bursts give two notifications, not four.
    EXPECT_EQ(posted, (std::vector<std::string>{ZEL_WindowDidEndResizeNoti, ZEL_WindowDidEndResizeNoti}));
}

TEST_F(MainWindow, HandedOverFilesBringTheApplicationBackAndPlayTheFirstInOnePlayerWindow) {
    // Hidden first, so that the checks below prove that opening files brings the application back.
    Application::hide();
    // No files are made for these paths; they are listed as given. Of the three only the first is
    // played, which the list of two at the end confirms.
    app().applicationOpenFiles({"/home/a/1.mp4", "/home/a/2.mp4", "/home/a/3.mp4"});
    EXPECT_FALSE(Application::isHidden());
    EXPECT_TRUE(window().isVisible());
    ASSERT_TRUE(app().playerWindow);
    // Kept only to compare addresses later: a second window would show up as a different pointer.
    ZelPlayerWindow* player = app().playerWindow.get();
    EXPECT_TRUE(player->isKeyWindow());
    app().applicationOpenFiles({"/home/a/4.mkv"});
    app().applicationOpenFiles({}); // a reactivation plays nothing
    EXPECT_EQ(app().playerWindow.get(), player); // reused
    // One item for each call that carried files: 1.mp4 from the first and 4.mkv from the second.
    ASSERT_EQ(played().size(), 2u);
    EXPECT_EQ(played()[0]->full_path, "/home/a/1.mp4");
    EXPECT_EQ(played()[1]->full_path, "/home/a/4.mkv");
    app().playerWindow.reset();
}

namespace {
// A media folder inside the test's own temporary folder (removed with it).
std::filesystem::path mediaFolder(const support::TempDir& scratch) {
    // The space in the folder name makes a file's URL differ from its path through escaping, so
    // the tests can tell which of the two was passed on.
    const auto dir = std::filesystem::path(scratch.path()) / "My Movies";
    std::filesystem::create_directories(dir);
    return dir;
}
// Separators become "--", so that one comparison covers the entries, their order and where the
// separator stands.
std::vector<std::string> titles(const Menu& menu) {
    std::vector<std::string> t;
    for (const auto& item : menu.items()) t.push_back(item->isSeparator() ? "--" : item->title());
    return t;
}
} // namespace

TEST_F(MainWindow, TheRecentSubmenuShowsFivePlaysAnEntryAfreshAndClears) {
    RecentDocuments recent;
    recent.clear();
    // The list was cleared through the test's own object, so the menu has to be rebuilt before it
    // shows that.
    app().loadRecentOpen();
    EXPECT_EQ(titles(*app().recentDocMenu), (std::vector<std::string>{"清除"}));
    const support::TempDir scratch;
    const auto dir = mediaFolder(scratch);
    std::vector<std::string> urls;
    // Seven files, two more than the menu shows. The newest comes first, so v7 to v3 appear and v1
    // and v2 drop out.
    for (int i = 1; i <= 7; ++i) {
        const auto file = dir / ("v" + std::to_string(i) + ".mkv");
        // The temporary stream is closed at the end of the statement, so the file exists on disk
        // before its URL is noted.
        std::ofstream(file) << "x";
        urls.push_back(RecentDocuments::fileURL(file.string()));
        recent.noteNewRecentDocumentURL(urls.back());
    }
    app().loadRecentOpen();
    EXPECT_EQ(titles(*app().recentDocMenu),
              (std::vector<std::string>{"v7.mkv", "v6.mkv", "v5.mkv", "v4.mkv", "v3.mkv", "--", "清除"}));
    // Entry 2 is v5 (after v7 and v6), and its URL is urls[4] because urls starts at v1.
    app().recentDocMenu->items()[2]->perform();
    ASSERT_TRUE(app().playerWindow);
    ASSERT_EQ(played().size(), 1u);
    EXPECT_EQ(played()[0]->full_path, urls[4]); // the URL text, escapes kept
    EXPECT_EQ(played()[0]->file_name, "v5.mkv");
    std::filesystem::remove(dir / "v6.mkv"); // gone since: plays nothing
    // Entry 1 is v6, provided that playing v5 left the menu's order alone. The unchanged count
    // below shows that nothing was added to the play list.
    app().recentDocMenu->items()[1]->perform();
    EXPECT_EQ(played().size(), 1u);
    app().recentDocMenu->itemWithTitle("清除")->perform();
    EXPECT_EQ(titles(*app().recentDocMenu), (std::vector<std::string>{"清除"}));
    // Read through the test's own object, so the stored list must be empty and not just the menu.
    EXPECT_TRUE(recent.urls().empty());
    app().playerWindow.reset();
}

TEST_F(MainWindow, OpenIsASheetOnTheKeyWindowAndCancelChangesNothing) {
    RecentDocuments recent;
    recent.clear();
    app().loadRecentOpen();
    const support::TempDir scratch;
    const auto dir = mediaFolder(scratch);
    std::ofstream(dir / "c.mkv") << "x";
    std::ofstream(dir / "notes.txt") << "x";
    // Goes through the menu item, so its wiring to the open panel is tested too.
    Menu::mainMenu()->itemWithTitle("文件")->submenu()->itemWithTitle("打开")->perform();
    OpenPanel* panel = app().openPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isSheet());
    // The main window is key at this point, so it must be the sheet's parent.
    EXPECT_EQ(platform_ui_peer::dialog(*panel)->windowHandle()->transientParent(), native());
    // Counts the patterns over all filters joined together, however they are grouped: thirteen
    // extensions in total.
    EXPECT_EQ(platform_ui_peer::dialog(*panel)->nameFilters().join(" ").count("*."), 13);
    EXPECT_FALSE(platform_ui_peer::dialog(*panel)->nameFilters().join(" ").contains("*.txt"));
    platform_ui_peer::dialog(*panel)->setDirectory(QString::fromStdString(dir.string()));
    // "fileNameEdit" is the object name Qt gives the name field in its own file dialog; a
    // platform's native dialog has no such child.
    platform_ui_peer::dialog(*panel)
        ->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
        ->setText(QStringLiteral("c.mkv"));
    // QFileDialog declares accept() protected, so it is called through QDialog, where it is
    // public; being virtual, it still runs the file dialog's version.
    static_cast<QDialog*>(platform_ui_peer::dialog(*panel))->accept();
    const std::string url = RecentDocuments::fileURL((dir / "c.mkv").string());
    EXPECT_EQ(recent.urls(), (std::vector<std::string>{url}));
    EXPECT_EQ(titles(*app().recentDocMenu), (std::vector<std::string>{"c.mkv", "--", "清除"}));
    ASSERT_TRUE(app().playerWindow);
    ASSERT_EQ(played().size(), 1u);
    // The item carries the escaped file URL that was also noted as recent, not the plain path.
    EXPECT_EQ(played()[0]->full_path, url);

    // Playing the file opened the player window, so the main window is made key again before the
    // second panel is asked for.
    window().makeKeyWindow();
    app().openDocument();
    static_cast<QDialog*>(platform_ui_peer::dialog(*app().openPanel()))->reject();
    EXPECT_EQ(recent.urls(), (std::vector<std::string>{url}));
    EXPECT_EQ(played().size(), 1u);
    app().playerWindow.reset();
}

TEST_F(MainWindow, TheDiskAlertRunsModalUntilItsButtonOrCloseBoxAndOneAtATime) {
    // By its button; meanwhile a second notification opens nothing and another window
    // of the same delegate closing leaves the run alone.
    std::vector<std::string> seen;
    Window other({0, 0, 100, 100}, WindowStyleTitled | WindowStyleClosable);
    // Both checks are queued before showAlertDisk is called, because that call returns only when
    // the modal run ends; they execute inside the run.
    platform::mainQueue().after(10ms, [&] {
        auto* alert = dynamic_cast<brivano::ZelDownloadAlert*>(app().diskAlert);
        ASSERT_NE(alert, nullptr);
        seen.push_back(alert->title());
        // Only the start of the title is compared, cut to the expected text's length in bytes,
        // since what follows depends on the free space.
        seen.push_back(alert->diskAlertTitle()->attributedStringValue().text.substr(
            0, std::string("磁盘空间不足,剩余").size()));
        seen.push_back(alert->diskAlertSubTitle()->stringValue());
        seen.push_back(alert->closeButton()->attributedTitle().text);
        EXPECT_FALSE(alert->roundView()->isHidden()) << "the disk-full layout";
        EXPECT_EQ(alert->frame().width, 451);
        EXPECT_EQ(alert->frame().height, 148);
        // Asked for again while the alert is up; the later check that the modal depth is 1 shows
        // that no second run was started.
        app().showAlertDisk();
        // The application delegate now hears of this window's closing as well, and must not take
        // it for the alert's.
        other.setDelegate(&app());
        other.orderFront();
        other.close();
    });
    // Due after the checks at 10 ms, so those see the alert still open. Clicking the button is
    // what lets the blocked call below return.
    platform::mainQueue().after(20ms, [&] {
        EXPECT_EQ(Application::modalDepth(), 1u);
        dynamic_cast<brivano::ZelDownloadAlert*>(app().diskAlert)->closeButton()->performClick();
    });
    app().showAlertDisk();
    EXPECT_EQ(seen, (std::vector<std::string>{"提示", "磁盘空间不足,剩余", "请及时清理磁盘后重新开始下载", "关闭"}));
    EXPECT_EQ(app().diskAlert, nullptr);
    EXPECT_EQ(Application::modalDepth(), 0u);
    // Detached so that nothing this window does later, its destruction included, reaches the
    // application delegate.
    other.setDelegate(nullptr);

    // By its close box.
    platform::mainQueue().after(10ms, [&] { app().diskAlert->performClose(); });
    // The second run also shows that the alert can be opened again after the first has ended.
    app().showAlertDisk();
    EXPECT_EQ(app().diskAlert, nullptr);
    EXPECT_EQ(Application::modalDepth(), 0u);
}

TEST(PlayItem, ALocalFileKeepsItsTextAndSplitsNameAndFolder) {
    const struct {
        const char* location;
        const char* name;
        const char* folder;
    } cases[] = {
        {"/Users/a/Movies/b.mp4", "b.mp4", "/Users/a/Movies"},
        {"file:///Users/a/My%20Movies/c.mkv", "c.mkv", "file:///Users/a/My%20Movies"},
        {"/top.avi", "top.avi", ""},
    };
    for (const auto& c : cases) {
        const auto item = brivano::localPlayItem(c.location);
        EXPECT_EQ(item->status, 0);
        // The location is kept as given: a URL is neither decoded nor turned into a path.
        EXPECT_EQ(item->full_path, c.location);
        EXPECT_EQ(item->file_name, c.name) << c.location;
        // The folder is the text before the last slash, without that slash, so "/top.avi" gives an
        // empty folder and the URL keeps its scheme and its %20.
        EXPECT_EQ(item->save_path, c.folder) << c.location;
        EXPECT_EQ(item->file_Id, "");
        EXPECT_EQ(item->play_url, "");
        EXPECT_EQ(item->size, "");
        EXPECT_EQ(item->infoHash, "");
        // The date and time are left unset, unlike the text fields above, which are present but
        // empty.
        EXPECT_FALSE(item->insert_date);
        EXPECT_FALSE(item->insert_time);
    }
}

TEST(Preferences, OnlyAnIntegerStaysEverythingElseGetsItsDefault) {
    auto& defaults = platform::UserDefaults::standard();
    // This order is also the order of the columns in before and after.
    const char* keys[] = {MENU_PREFERENCE_FULLSCREEN_INFO, MENU_PREFERENCE_DOWNLOAD_INFO, MENU_PREFERENCE_EXIT_INFO};
    const struct {
        const char* what;
        // nullopt stands for a key that is removed, not for a stored null.
        std::vector<std::optional<platform::JsonValue>> before;
        std::vector<std::int64_t> after;
    } cases[] = {
        {"empty", {std::nullopt, std::nullopt, std::nullopt}, {0, 1, 1}},
        {"zero kept", {platform::JsonValue(0), platform::JsonValue(0), platform::JsonValue(0)}, {0, 0, 0}},
        {"other integers kept", {platform::JsonValue(7), platform::JsonValue(2), platform::JsonValue(-1)}, {7, 2, -1}},
        {"text and a real replaced", {platform::JsonValue("1"), platform::JsonValue(1.0), platform::JsonValue(true)}, {0, 1, 1}},
    };
    for (const auto& c : cases) {
        // Every case sets or removes all three keys, so nothing carries over from the case before.
        for (int i = 0; i < 3; ++i)
            if (c.before[i])
                defaults.set(keys[i], *c.before[i]);
            else
                defaults.remove(keys[i]);
        AppDelegate::setUserDefaults();
        // A second object opened on the same path sees what was written out, not values held only
        // in the shared object's memory. In the last case the text "1" comes back as 0, the first
        // key's default: text is replaced, not converted.
        platform::UserDefaults file(defaults.path()); // what the file holds
        for (int i = 0; i < 3; ++i) EXPECT_EQ(file.integer(keys[i]), c.after[i]) << c.what << " " << keys[i];
    }
}
