// The preferences and about panels through the menu commands: one panel at a time as a
// child of the key window, the check boxes on the real defaults file, the version text,
// and "软件更新" posting before the panel closes.
#include "Brivano/classes/main/ZelPanels.hpp"

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"
#include "Brivano/classes/main/AppDelegate.hpp"
#include "Brivano/classes/main/ZelMainWindow.hpp"

#include "ui/Application.hpp"
#include "ui/Menu.hpp"

#include "base/Clock.hpp"
#include "base/MainQueue.hpp"
#include "base/NotificationCenter.hpp"
#include "base/UserDefaults.hpp"

#include "AppFixture.hpp"
#include "support/Golden.hpp"

#include <QImage>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

using namespace platform::ui;

// Outside the anonymous namespace: the fixture's test classes have external linkage.
struct PanelFixture : brivano_test::AppFixture {
    // A skip raised in the base SetUp only ends that function, so the skipped state is checked
    // before any screen is launched.
    void SetUp() override {
        AppFixture::SetUp();
        if (!IsSkipped()) launchScreens();
    }
    Window& main() { return mainWindow(); }
    // Finds the panel by its dynamic type among the main window's children and gives null when
    // none matches, so callers assert on the result before using it. The pointer is borrowed from
    // the window.
    template <class Panel>
    Panel* shown() {
        for (Window* w : main().childWindows())
            if (auto* p = dynamic_cast<Panel*>(w)) return p;
        return nullptr;
    }
    // Looks the item up by its exact title in the submenu titled "Brivano". Both lookups are
    // dereferenced directly, so the title must name an existing item.
    MenuItem& command(const char* title) { return *Menu::mainMenu()->itemWithTitle("Brivano")->submenu()->itemWithTitle(title); }
};

using Panels = PanelFixture;

TEST_F(Panels, OnePanelAtATimeAnotherAfterClosingAndTheMainWindowKeyAgain) {
    command("偏好设置").perform();
    auto* prefs = shown<ZelPreferencePanel>();
    ASSERT_NE(prefs, nullptr);
    EXPECT_EQ(prefs->title(), "偏好设置");
    EXPECT_EQ(prefs->frame().width, 450);
    EXPECT_EQ(prefs->frame().height, 135);
    EXPECT_TRUE(prefs->isKeyWindow());
    EXPECT_TRUE(prefs->isMovableByWindowBackground());
    EXPECT_TRUE(app().IsPanelOpen());
    // With the preferences still open, neither the other panel's command nor a repeat of the same
    // one may add a child window; the count below stays at 1.
    command("关于Brivano").perform();
    command("偏好设置").perform();
    EXPECT_EQ(main().childWindows().size(), 1u);

    prefs->performClose(); // its close box
    EXPECT_TRUE(main().isKeyWindow());
    EXPECT_TRUE(main().childWindows().empty());
    // Lets anything still waiting on the main queue run before the next panel is asked for; prefs
    // is not used after this.
    platform::mainQueue().runUntilIdle();
    command("关于Brivano").perform();
    auto* about = shown<ZelAboutAppPanel>();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->frame().width, 341);
    EXPECT_EQ(about->frame().height, 170);
    EXPECT_EQ(about->title(), "");
}

TEST_F(Panels, PreferencesShowTheStoredValuesAndWriteEachClickAtOnce) {
    auto& defaults = platform::UserDefaults::standard();
    // The keys must be absent before the defaults are set, or values left in the file would decide
    // the states expected below.
    for (const char* key : {MENU_PREFERENCE_FULLSCREEN_INFO, MENU_PREFERENCE_DOWNLOAD_INFO, MENU_PREFERENCE_EXIT_INFO})
        defaults.remove(key);
    AppDelegate::setUserDefaults(); // a fresh installation
    command("偏好设置").perform();
    auto* prefs = shown<ZelPreferencePanel>();
    ASSERT_NE(prefs, nullptr);
    // boxes and keys run in parallel: index 0 is the full screen box, the one expected to start
    // off, while 1 and 2 start on.
    Button* boxes[] = {prefs->fullScreenBtn, prefs->downLoadSettingBtn, prefs->exitBtn};
    const char* keys[] = {MENU_PREFERENCE_FULLSCREEN_INFO, MENU_PREFERENCE_DOWNLOAD_INFO, MENU_PREFERENCE_EXIT_INFO};
    const QImage on = Image::named("select_true.png").pixels(), off = Image::named("select_false.png").pixels();
    // Two null images compare equal, so without this check a missing picture could let the pixel
    // comparisons pass.
    ASSERT_FALSE(on.isNull());
    EXPECT_EQ(prefs->fullScreenBtn->state(), 0);
    EXPECT_EQ(prefs->downLoadSettingBtn->state(), 1);
    EXPECT_EQ(prefs->exitBtn->state(), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(boxes[i]->image().pixels(), i == 0 ? off : on) << keys[i];
    EXPECT_EQ(prefs->fullScreenBtn->frame(), (Rect{33, 96, 14, 14}));

    QWindow* native = prefs->widget()->windowHandle();
    // One click flips each box from its starting state: index 0 goes from 0 to 1, the other two
    // from 1 to 0.
    for (int i = 0; i < 3; ++i) {
        // The point (7, 7) is the middle of a 14 by 14 box, mapped to panel coordinates because
        // the click goes to the panel's native window.
        QTest::mouseClick(native, Qt::LeftButton, {}, boxes[i]->mapTo(prefs->widget(), QPoint(7, 7)));
        const int expected = i == 0 ? 1 : 0;
        EXPECT_EQ(boxes[i]->state(), expected) << keys[i];
        EXPECT_EQ(boxes[i]->image().pixels(), expected ? on : off) << keys[i];
        // A second object on the same path reads what was stored, independently of the instance
        // the panel writes through.
        platform::UserDefaults file(defaults.path()); // in the file at once
        EXPECT_EQ(file.integer(keys[i]), expected) << keys[i];
    }
}

TEST_F(Panels, AboutShowsTheVersionAndUpdatePostsBeforeClosing) {
    command("关于Brivano").perform();
    auto* about = shown<ZelAboutAppPanel>();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->nameLabel->stringValue(), "Brivano");
    EXPECT_EQ(about->versionLabel->stringValue(), "版本：1.0.1.1");
    EXPECT_EQ(about->logoView->image().width(), 64);
    EXPECT_EQ(about->upGradeBtn->frame(), (Rect{134, 15, 72, 22}));
    bool openWhenPosted = false;
    int posts = 0;
    // The observer samples the panel state during the post itself, which is what proves the order.
    // It captures locals by reference, so it is removed before they go out of scope.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(UPGRADE_ZELABOUTAPPPANEL, [&](const platform::Notification&) {
        ++posts;
        openWhenPosted = app().IsPanelOpen();
    });
    // Clicks the middle of the 72 by 22 button. No queue is run before the checks, so both the
    // post and the closing must happen while the click is handled.
    QTest::mouseClick(about->widget()->windowHandle(), Qt::LeftButton, {},
                      about->upGradeBtn->mapTo(about->widget(), QPoint(36, 11)));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(openWhenPosted);
    EXPECT_FALSE(app().IsPanelOpen());
    EXPECT_TRUE(main().isKeyWindow());
}

TEST_F(Panels, TheMainWindowAndBothPanelsMatchTheirGoldens) {
    // Text is part of the pictures, so other fonts would change the pixels; the test stops here
    // without the pinned ones.
    ASSERT_TRUE(support::pinnedFontsInstalled());
    auto& defaults = platform::UserDefaults::standard();
    // The preferences picture includes the check boxes, so their stored values are reset first.
    for (const char* key : {MENU_PREFERENCE_FULLSCREEN_INFO, MENU_PREFERENCE_DOWNLOAD_INFO, MENU_PREFERENCE_EXIT_INFO})
        defaults.remove(key);
    AppDelegate::setUserDefaults();
    // The main window key, its buttons lit by the pointer over their group.
    auto* mw = app().mainWindowController->window();
    mw->trackPointer({30, 605});
    EXPECT_TRUE(support::matchesGolden(shot(main()), "tests/Brivano/shell/golden/main_window.png"));
    mw->trackPointer({500, 300});
    command("偏好设置").perform();
    auto* prefs = shown<ZelPreferencePanel>();
    ASSERT_NE(prefs, nullptr);
    EXPECT_TRUE(support::matchesGolden(shot(*prefs), "tests/Brivano/shell/golden/preferences.png"));
    // The about panel cannot open while the preferences are up, so they are closed and the queue
    // drained first.
    prefs->performClose();
    platform::mainQueue().runUntilIdle();
    command("关于Brivano").perform();
    auto* about = shown<ZelAboutAppPanel>();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(support::matchesGolden(shot(*about), "tests/Brivano/shell/golden/about.png"));
}
