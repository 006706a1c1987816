// The player's settings popover with its picture and sound panels, the subtitle
// panel's place, which panels close which, and the right-click menu, on the
// application's screens with the recording player on the virtual clock: pointer moves
// and clicks through the window, the stored choices, the calls the player gets, the
// window's width, and goldens of the popover and the menu.
#include "PlayerSettingsSupport.hpp"
#include "support/platform_ui_peer.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelBaseButton.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerRightClickSubtitleView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"

#include "ui/Panels.hpp"
#include "ui/TableView.hpp"

#include "support/Golden.hpp"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace platform::ui;
using namespace std::chrono_literals;
using platform::ui::player::FakeKMacPlayer;

namespace {

struct PlayerSettingsFixture : brivano_test::SettingsFixture {
    void SetUp() override {
        SettingsFixture::SetUp();
        if (IsSkipped()) return;
        forgetChoices();
        launchScreens();
        installFakePlayers();
    }
    FakeKMacPlayer& fake() { return *fakes.back(); }
    // Opens a file; its buffering ends at once, so that the loading overlay is gone.
    void open(const std::string& name) {
        app().openPlayerWindow(brivano::localPlayItem(makeFile(name)));
        settle();
        c().onPlayBufferOK();
        settle();
    }
    std::vector<std::string> callsSince(std::size_t from) {
        const auto& all = fake().calls();
        return {all.begin() + long(std::min(from, all.size())), all.end()};
    }
    static bool shown(const View* v) { return v && !v->isHidden(); }
    static std::optional<std::string> stored(const char* key) { return platform::UserDefaults::standard().string(key); }
    static std::vector<bool> ticks(std::initializer_list<const View*> marks) {
        std::vector<bool> out;
        for (const View* m : marks) out.push_back(shown(m));
        return out;
    }
    std::vector<bool> pictureTicks(const ZelPlayerPicSettingView& v) {
        return ticks({v.firstImageView, v.secondImageView, v.thirdImageView, v.forthImageView});
    }
    std::vector<bool> soundTicks(const ZelPlayerSoundSettingView& v) {
        return ticks({v.firstImageView, v.secondImageView, v.thirdImageView});
    }
    // Whether the settings are closed in every part: the flag and all three views.
    bool settingsClosed() {
        auto& p = c();
        return p.hiddenSettingView == true && !shown(p.otherSettingView) && !shown(p.picSettingView) &&
               !shown(p.soundSettingView);
    }
    // The settings opened by their button and the entry under the pointer.
    void openPanel(bool picture) {
        clickSettings();
        moveTo(window(), picture ? pictureEntry() : soundEntry());
    }
    // The right-click menu's views, and whether they are all gone.
    bool menuClosed() {
        auto& p = c();
        return !p.rightClicking && !p.rightClickRootView && !p.rightClickBackgroundView && !p.rightClickPictureView &&
               !p.rightClickSoundView;
    }
};
using PlayerSettings = PlayerSettingsFixture;

} // namespace

// The popover, the picture and sound panels beside it and the subtitle panel in their
// places at 1080 x 622 and after the window grows, all closed; the stacking between
// the bar and the overlays.
TEST_F(PlayerSettings, ThePanelsSitAboveTheBarAndFollowTheRightEdge) {
    open("places.mp4");
    auto& p = c();
    struct Row {
        const View* v;
        Rect at1080, at1200;
    };
    const Row rows[] = {
        {p.otherSettingView, {662, 77, 130, 110}, {782, 77, 130, 110}},
        {p.picSettingView, {529, 77, 130, 200}, {649, 77, 130, 200}},
        {p.soundSettingView, {529, 77, 130, 155}, {649, 77, 130, 155}},
        {p.tableViewScrollView, {652, 75, 180, 232}, {772, 75, 180, 232}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.v->frame(), r.at1080) << r.v->objectName().toStdString();
        EXPECT_TRUE(r.v->isHidden()) << r.v->objectName().toStdString();
    }
    window().setContentSize({1200, 700});
    settle();
    for (const auto& r : rows) EXPECT_EQ(r.v->frame(), r.at1200) << r.v->objectName().toStdString();
    EXPECT_EQ(p.hiddenSettingView, true);
    EXPECT_EQ(p.subtitleViewHidden, true);
    const auto& order = p.view()->subviews();
    auto at = [&](const View* v) { return std::find(order.begin(), order.end(), v) - order.begin(); };
    EXPECT_LT(at(p.bottomView), at(p.tableViewScrollView));
    EXPECT_LT(at(p.tableViewScrollView), at(p.otherSettingView));
    EXPECT_LT(at(p.otherSettingView), at(p.picSettingView));
    EXPECT_LT(at(p.picSettingView), at(p.soundSettingView));
    EXPECT_LT(at(p.soundSettingView), at(p.errorView));
}

// Which panels close which: each action from each starting state (nothing open, the
// play list, the subtitle panel or the settings open) closes, toggles or keeps the play
// list, the subtitle panel and the settings.
TEST_F(PlayerSettings, EachActionClosesTogglesOrKeepsEachPanel) {
    open("closing.mp4");
    auto& p = c();
    enum Effect { Close, Toggle, Stay };
    struct Open {
        bool list, subtitle, settings;
        bool operator==(const Open&) const = default;
    };
    auto state = [&] {
        const bool list = p.hiddenListView == false;
        EXPECT_EQ(list, p.playListView->frame().x != p.view()->frame().width);
        const bool subtitle = p.subtitleViewHidden == false;
        EXPECT_EQ(subtitle, shown(p.tableViewScrollView));
        const bool settings = p.hiddenSettingView == false;
        EXPECT_EQ(settings, shown(p.otherSettingView));
        if (!settings) EXPECT_FALSE(shown(p.picSettingView) || shown(p.soundSettingView));
        return Open{list, subtitle, settings};
    };
    const struct {
        const char* name;
        std::function<void()> act;
        Effect list, subtitle, settings;
    } actions[] = {
        {"click on the video", [&] { click(window(), {300, 400}); }, Close, Close, Close},
        {"right click on the video", [&] { rightClick(window(), {300, 400}); }, Close, Close, Close},
        {"settings button", [&] { clickSettings(); }, Close, Close, Toggle},
        {"subtitle button", [&] { showBar(); click(*p.subtitleBtn); }, Close, Toggle, Close},
        {"play-list button", [&] { showBar(); click(*p.listBtn); }, Toggle, Close, Close},
        {"tab button", [&] { showBar(); click(*p.hiddenBtn); }, Toggle, Close, Close},
        {"aspect ratio chosen", [&] { p.picSettingView->thirdBtnClick(); }, Stay, Stay, Close},
        {"channel layout chosen", [&] { p.soundSettingView->secondBtnClick(); }, Stay, Stay, Close},
    };
    const struct {
        const char* name;
        std::function<void()> open;
        Open before;
    } starts[] = {
        {"nothing open", [] {}, {false, false, false}},
        {"play list open", [&] { p.leftBarHiddenBtnClicked(); }, {true, false, false}},
        {"subtitle panel open", [&] { p.subtitleBtnClick(); }, {false, true, false}},
        {"settings open", [&] { p.otherBtnClick(); }, {false, false, true}},
    };
    auto apply = [](Effect e, bool was) { return e == Close ? false : e == Toggle ? !was : was; };
    for (const auto& a : actions)
        for (const auto& s : starts) {
            SCOPED_TRACE(std::string(a.name) + " with " + s.name);
            p.cancelRightClickView();
            p.closePanels();
            advance(1s);
            s.open();
            advance(1s);
            ASSERT_EQ(state(), s.before);
            a.act();
            advance(1s);
            EXPECT_EQ(state(), (Open{apply(a.list, s.before.list), apply(a.subtitle, s.before.subtitle),
                                     apply(a.settings, s.before.settings)}));
        }
}

// The popover: it opens with no entry highlighted; the pointer on "画面" highlights it
// and shows the picture panel, on "声音" moves both; leaving keeps them; a click adds
// nothing; closing hides all three and reopening highlights nothing. The subtitle panel
// reloads at each showing only.
TEST_F(PlayerSettings, ThePopoverFollowsThePointerAndOpensPlain) {
    open("popover.mp4");
    auto& p = c();
    auto* menu = p.otherSettingView;
    const Color blue = brivano::rgbColor(0, 153, 255), white = Color::white();
    struct Look {
        bool pictureLit, soundLit;
        Color pictureText, soundText;
        bool picturePanel, soundPanel;
        bool operator==(const Look&) const = default;
    };
    auto look = [&] {
        return Look{shown(menu->pictureBackground), shown(menu->soundBackground), menu->pictureLabel->textColor(),
                    menu->soundLabel->textColor(),     shown(p.picSettingView), shown(p.soundSettingView)};
    };
    const Look plain{false, false, white, white, false, false};
    const Look picture{true, false, blue, white, true, false};
    const Look sound{false, true, white, blue, false, true};

    clickSettings();
    EXPECT_TRUE(shown(menu));
    EXPECT_EQ(p.hiddenSettingView, false);
    EXPECT_EQ(look(), plain);
    const struct {
        const char* step;
        std::function<void()> act;
        Look after;
    } steps[] = {
        {"onto 画面", [&] { moveTo(window(), pictureEntry()); }, picture},
        {"onto 声音", [&] { moveTo(window(), soundEntry()); }, sound},
        {"off the popover", [&] { moveTo(window(), {300, 400}); }, sound},
        {"back onto 画面", [&] { moveTo(window(), pictureEntry()); }, picture},
        {"a click on 画面", [&] { click(window(), pictureEntry()); }, picture},
    };
    const std::size_t calls = fake().calls().size();
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(look(), s.after) << s.step;
        EXPECT_TRUE(shown(menu)) << s.step;
    }
    EXPECT_EQ(fake().calls().size(), calls) << "nothing reaches the player";
    advance(1s);
    clickSettings();
    EXPECT_TRUE(settingsClosed());
    advance(1s);
    clickSettings();
    EXPECT_EQ(look(), plain) << "reopened with no highlight";

    // The subtitle panel: its list is reloaded each time it shows, not when it hides.
    fake().tracks = {"eng"};
    advance(1s);
    showBar();
    click(*p.subtitleBtn);
    EXPECT_TRUE(settingsClosed());
    EXPECT_EQ(p.tableView->numberOfRows(), 3);
    fake().tracks = {"eng", "chi"};
    advance(1s);
    click(*p.subtitleBtn);
    EXPECT_EQ(p.subtitleViewHidden, true);
    EXPECT_EQ(p.tableView->numberOfRows(), 3);
    advance(1s);
    click(*p.subtitleBtn);
    EXPECT_EQ(p.tableView->numberOfRows(), 4);
}

// The picture panel through the popover: each row stores its digit, moves the tick,
// sends its ratio, closes the settings and nudges the window's width (1080 and 1081 in
// turn); the ticked row again sends again; the label is white after the click under
// the pointer. A stored text of no row ticks nothing and stays until a choice; a wider
// window shrinks by a point; without a player or a delegate a choice still stores.
TEST_F(PlayerSettings, ThePictureRowsStoreSendAndCloseTheSettings) {
    open("picture.mp4");
    auto& p = c();
    auto* panel = p.picSettingView;
    EXPECT_EQ(pictureTicks(*panel), (std::vector<bool>{true, false, false, false})) << "nothing stored: 默认";
    const struct {
        int row;
        const char* stored;
        const char* sent;
        double width;
    } rows[] = {
        {2, "3", "setDisplayRatio:1.33333", 1081}, {1, "2", "setDisplayRatio:1.77778", 1080},
        {3, "4", "setDisplayRatio:2.35", 1081},    {3, "4", "setDisplayRatio:2.35", 1080},
        {0, "1", "setDisplayRatio:0", 1081},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        advance(1s);
        openPanel(true);
        ASSERT_TRUE(shown(panel));
        const std::size_t from = fake().calls().size();
        moveTo(window(), pictureRow(r.row));
        brivano::ZelLabel* labels[] = {panel->firstLabel, panel->secondLabel, panel->thirdLabel, panel->forthLabel};
        EXPECT_EQ(labels[r.row]->textColor(), brivano::rgbColor(0, 153, 255)) << "blue under the pointer";
        click(window(), pictureRow(r.row));
        EXPECT_EQ(stored(kZelPlayerDisplayRatioKey), r.stored);
        std::vector<bool> expected(4, false);
        expected[std::size_t(r.row)] = true;
        EXPECT_EQ(pictureTicks(*panel), expected);
        EXPECT_EQ(callsSince(from), std::vector<std::string>{r.sent});
        EXPECT_TRUE(settingsClosed());
        EXPECT_EQ(window().frame().width, r.width);
        EXPECT_EQ(labels[r.row]->textColor(), Color::white()) << "white after the click";
    }

    // A stored text of no row: no tick, and nothing is rewritten by showing the panel.
    platform::UserDefaults::standard().set(kZelPlayerDisplayRatioKey, platform::JsonValue(std::string("x")));
    advance(1s);
    openPanel(true);
    EXPECT_EQ(pictureTicks(*panel), std::vector<bool>(4, false));
    EXPECT_EQ(stored(kZelPlayerDisplayRatioKey), "x");

    // A wider window shrinks by a point at each choice; without a player the choice is
    // stored and the settings close.
    window().setContentSize({1200, 700});
    p.player.reset();
    for (const double width : {1199.0, 1198.0}) {
        p.picSettingView->secondBtnClick();
        EXPECT_EQ(window().frame().width, width);
    }
    EXPECT_EQ(stored(kZelPlayerDisplayRatioKey), "2");
    EXPECT_TRUE(settingsClosed());

    // A panel without a delegate stores and ticks.
    ZelPlayerPicSettingView loose({0, 0, 130, 200});
    loose.forthBtnClick();
    EXPECT_EQ(stored(kZelPlayerDisplayRatioKey), "4");
    EXPECT_EQ(pictureTicks(loose), (std::vector<bool>{false, false, false, true}));
}

// The sound panel through the popover: fresh, stereo is ticked and the first playback
// sent 3; each row stores and sends its layout (left 1, right 2, stereo 3: the stored
// digit is the number sent), closes the settings and keeps the window; the label stays
// white under the pointer after the click; the next playback is set up with the stored layout. A stored text of no row ticks nothing and
// sets no layout at the next start.
TEST_F(PlayerSettings, TheSoundRowsStoreAndSendTheLayoutThatPlaybackApplies) {
    open("sound.mp4");
    auto& p = c();
    auto* panel = p.soundSettingView;
    auto layoutCalls = [&] {
        std::vector<std::string> out;
        for (const auto& call : fake().calls())
            if (call.rfind("setAudioChannelLayout:", 0) == 0) out.push_back(call);
        return out;
    };
    EXPECT_EQ(layoutCalls(), std::vector<std::string>{"setAudioChannelLayout:3"});
    EXPECT_EQ(soundTicks(*panel), (std::vector<bool>{true, false, false}));
    const struct {
        int row;
        const char* stored;
        const char* sent;
    } rows[] = {{1, "1", "setAudioChannelLayout:1"}, {2, "2", "setAudioChannelLayout:2"},
                {2, "2", "setAudioChannelLayout:2"}, {0, "3", "setAudioChannelLayout:3"}};
    int played = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        advance(1s);
        openPanel(false);
        ASSERT_TRUE(shown(panel));
        const std::size_t from = fake().calls().size();
        click(window(), soundRow(r.row));
        EXPECT_EQ(stored(kZelPlayerChannelLayoutKey), r.stored);
        std::vector<bool> expected(3, false);
        expected[std::size_t(r.row)] = true;
        EXPECT_EQ(soundTicks(*panel), expected);
        EXPECT_EQ(callsSince(from), std::vector<std::string>{r.sent});
        EXPECT_TRUE(settingsClosed());
        EXPECT_EQ(window().frame().width, 1080);
        brivano::ZelLabel* labels[] = {panel->firstLabel, panel->secondLabel, panel->thirdLabel};
        EXPECT_EQ(labels[r.row]->textColor(), Color::white()) << "white under the pointer after the click";
        // The next playback is set up with it.
        open("sound" + std::to_string(++played) + ".mp4");
        EXPECT_EQ(layoutCalls(), std::vector<std::string>{r.sent});
    }

    platform::UserDefaults::standard().set(kZelPlayerChannelLayoutKey, platform::JsonValue(std::string("x")));
    panel->refresh();
    EXPECT_EQ(soundTicks(*panel), std::vector<bool>(3, false));
    open("sound_x.mp4");
    EXPECT_TRUE(layoutCalls().empty());

    ZelPlayerSoundSettingView loose({0, 0, 130, 155});
    loose.thirdBtnClick();
    EXPECT_EQ(stored(kZelPlayerChannelLayoutKey), "2");
    EXPECT_EQ(soundTicks(loose), (std::vector<bool>{false, false, true}));
}

// The menu's place for a point of the view (W wide): right of the point with 132 of
// room, else left; on the point's top with 228 below it, else on the bottom; the side
// panels on the right with 180 of room beside the menu, else on the left; the panels'
// tops level with their rows, resting on the bottom below that. Backdrop, menu,
// picture and sound panels lie on top in that order, the panels and the list hidden.
TEST_F(PlayerSettings, TheMenuAndItsPanelsArePlacedByThePoint) {
    open("place.mp4");
    auto& p = c();
    const struct {
        double W, x, y;
        Rect menu;
        double side, pictureY, soundY;
    } rows[] = {
        {1080, 948, 400, {948, 172, 132, 228}, 818, 144.5, 145.5},   // 132 of room: right
        {1080.5, 949, 400, {817, 172, 132, 228}, 687, 144.5, 145.5}, // 131.5: left
        {1080, 300.9, 228.9, {300, 0, 132, 228}, 432, 0, 0},         // truncated; 228: bottom
        {1080, 300, 229, {300, 1, 132, 228}, 432, 0, 0},
        {1080, 768, 400, {768, 172, 132, 228}, 900, 144.5, 145.5},   // 180 beside: right
        {1080, 769, 400, {769, 172, 132, 228}, 639, 144.5, 145.5},   // 179: left
        {1080, 800, 400, {800, 172, 132, 228}, 670, 144.5, 145.5},   // 148: left though 130 fit
        {1080, 300, 254, {300, 26, 132, 228}, 432, 0, 0},
        {1080, 300, 255, {300, 27, 132, 228}, 432, 0, 0.5},
        {1080, 300, 256, {300, 28, 132, 228}, 432, 0.5, 1.5},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.W) + " " + std::to_string(r.x) + "," + std::to_string(r.y));
        p.view()->setFrame({0, 0, r.W, 622});
        p.rightMouseClicked(r.x, r.y);
        ASSERT_TRUE(p.rightClicking && p.rightClickRootView && p.rightClickBackgroundView && p.rightClickPictureView &&
                    p.rightClickSoundView);
        EXPECT_EQ(p.rightClickRootView->frame(), r.menu);
        auto* backdrop = p.rightClickBackgroundView;
        EXPECT_EQ(backdrop->frame(), (Rect{0, 0, r.W, 622}));
        EXPECT_EQ(backdrop->x, r.menu.x);
        EXPECT_EQ(backdrop->y, r.menu.y);
        EXPECT_EQ(backdrop->sizeX, r.W);
        EXPECT_EQ(backdrop->sizeY, 622);
        EXPECT_EQ(p.rightClickPictureView->frame(), (Rect{r.side, r.pictureY, 130, 200}));
        EXPECT_EQ(p.rightClickSoundView->frame(), (Rect{r.side, r.soundY, 130, 155}));
        EXPECT_EQ(backdrop->rightClickSubtitleTableView->frame().x < r.menu.x, r.side < r.menu.x)
            << "the list on the panels' side";
        const auto& order = p.view()->subviews();
        ASSERT_GE(order.size(), 4u);
        EXPECT_EQ(std::vector<View*>(order.end() - 4, order.end()),
                  (std::vector<View*>{backdrop, p.rightClickRootView, p.rightClickPictureView, p.rightClickSoundView}));
        for (const View* v : {static_cast<const View*>(p.rightClickPictureView),
                              static_cast<const View*>(p.rightClickSoundView),
                              static_cast<const View*>(backdrop->rightClickSubtitleTableView),
                              static_cast<const View*>(backdrop->rightClickSubtitleHeaderView)})
            EXPECT_TRUE(v->isHidden());
    }
    p.cancelRightClickView();
    EXPECT_TRUE(menuClosed());
}

// The menu's life: the full-screen text chosen at opening; reopening starts afresh;
// the play list slides away first; closing clears the four views, again only the flag;
// the full-screen row closes and toggles 0.2 s later; the open-file row closes and
// shows the chooser; a press on the backdrop closes; a right click while open does not
// reach the controller; a channel chosen in the side panel applies and closes.
TEST_F(PlayerSettings, TheMenuOpensAfreshAndEachWayOutClosesIt) {
    open("life.mp4");
    auto& p = c();
    const Point at{300, 528}, menu{300, 300};

    // The text follows full screen at opening only.
    p.fullScreenInd = true;
    rightClick(window(), at);
    EXPECT_EQ(p.rightClickRootView->fullScreenLabel->stringValue(), "退出全屏");
    p.fullScreenInd = false;
    EXPECT_EQ(p.rightClickRootView->fullScreenLabel->stringValue(), "退出全屏");

    // Reopening: the old views leave the tree, no highlight carries over.
    moveTo(window(), menuRow(menu, 2)); // "声音"
    EXPECT_TRUE(shown(p.rightClickSoundView));
    moveTo(window(), {700, 500}); // leaving keeps the highlight
    EXPECT_TRUE(shown(p.rightClickSoundView));
    EXPECT_TRUE(shown(p.rightClickRootView->soundBackground));
    const std::size_t children = p.view()->subviews().size();
    auto* oldMenu = p.rightClickRootView;
    p.rightMouseClicked(at.x, at.y);
    EXPECT_NE(p.rightClickRootView, oldMenu);
    EXPECT_EQ(p.view()->subviews().size(), children);
    EXPECT_EQ(p.rightClickRootView->fullScreenLabel->stringValue(), "进入全屏");
    EXPECT_FALSE(shown(p.rightClickRootView->soundBackground));
    EXPECT_FALSE(shown(p.rightClickSoundView));

    // A right click while open goes to the backdrop: the same menu stays.
    oldMenu = p.rightClickRootView;
    rightClick(window(), {700, 500});
    EXPECT_EQ(p.rightClickRootView, oldMenu);

    // A press on the backdrop closes; closing twice only clears the flag again.
    click(window(), {700, 500});
    EXPECT_TRUE(menuClosed());
    p.rightClicking = true;
    p.cancelRightClickView();
    EXPECT_TRUE(menuClosed());
    advance(1s);

    // The play list out slides away first.
    p.leftBarHiddenBtnClicked();
    advance(1s);
    rightClick(window(), at);
    EXPECT_EQ(p.hiddenListView, true);
    EXPECT_EQ(p.playListView->frame().x, 1080);
    EXPECT_TRUE(p.rightClicking);

    // The full-screen row: closed now, full screen 0.2 s later.
    click(window(), menuRow(menu, 0));
    EXPECT_TRUE(menuClosed());
    EXPECT_FALSE(window().isFullScreen());
    advance(200ms);
    EXPECT_TRUE(window().isFullScreen());
    window().toggleFullScreen();
    advance(1s);

    // The open-file row: closed, then the chooser.
    rightClick(window(), at);
    click(window(), menuRow(menu, 4));
    EXPECT_TRUE(menuClosed());
    ASSERT_TRUE(p.openPanel());
    static_cast<QDialog*>(platform_ui_peer::dialog(*p.openPanel()))->reject();
    settle();
    advance(1s);

    // A channel chosen in the side panel with the menu open: applied and closed.
    rightClick(window(), at);
    moveTo(window(), menuRow(menu, 2));
    const Rect sound = p.rightClickSoundView->frame();
    const std::size_t from = fake().calls().size();
    click(window(), panelRow(sound, 1)); // "左声道"
    EXPECT_EQ(callsSince(from), std::vector<std::string>{"setAudioChannelLayout:1"});
    EXPECT_EQ(stored(kZelPlayerChannelLayoutKey), "1");
    EXPECT_TRUE(menuClosed());
}

// Escape, pressed where the window system sends keys, closes the menu as a press on
// its backdrop does: with a row and its side panel highlighted, with the play list
// slid away by the opening, and in full screen, which the key then leaves alone; the
// next Escape goes on as before (full screen left).
TEST_F(PlayerSettings, EscapeClosesTheMenuAsItsBackdropDoes) {
    open("escape.mp4");
    auto& p = c();
    const Point at{300, 528}, menu{300, 300};
    const auto nothing = [] {};
    const struct {
        const char* name;
        std::function<void()> setUp;    // before the right click
        std::function<void()> before;   // with the menu open, before the key
        bool fullScreen;
    } cases[] = {
        {"plain", nothing, nothing, false},
        {"the sound row highlighted", nothing, [&] { moveTo(window(), menuRow(menu, 2)); }, false},
        {"after the play list slid away",
         [&] {
             p.leftBarHiddenBtnClicked();
             advance(1s);
         },
         nothing, false},
        {"in full screen", nothing, nothing, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        k.setUp();
        if (k.fullScreen) {
            p.fullScreenBtnClick();
            advance(1s);
            ASSERT_TRUE(window().isFullScreen());
        }
        rightClick(window(), at);
        ASSERT_TRUE(p.rightClicking);
        k.before();
        ASSERT_TRUE(keyToFocusedWindow(keycode::Escape));
        EXPECT_TRUE(menuClosed());
        EXPECT_EQ(window().isFullScreen(), k.fullScreen) << "the key that closed the menu did no more";
        if (k.fullScreen) {
            ASSERT_TRUE(keyToFocusedWindow(keycode::Escape));
            EXPECT_FALSE(window().isFullScreen());
            advance(1s);
        }
    }
}

// A right click near the bottom-right corner opens the menu to the left, resting on
// the bottom; "声音", then "左声道": stored in the defaults file, sent, the menu closed;
// the next playback is set up with it.
TEST_F(PlayerSettings, ALeftChannelFromTheMenuNearTheCornerReachesTheNextPlayback) {
    open("corner.mp4");
    auto& p = c();
    rightClick(window(), {1070, 100});
    ASSERT_TRUE(p.rightClickRootView);
    EXPECT_EQ(p.rightClickRootView->frame(), (Rect{938, 0, 132, 228}));
    moveTo(window(), menuRow({938, 0}, 2));
    ASSERT_TRUE(shown(p.rightClickSoundView));
    EXPECT_EQ(p.rightClickSoundView->frame(), (Rect{808, 0, 130, 155}));
    const std::size_t from = fake().calls().size();
    click(window(), panelRow(p.rightClickSoundView->frame(), 1));
    EXPECT_EQ(callsSince(from), std::vector<std::string>{"setAudioChannelLayout:1"});
    EXPECT_TRUE(menuClosed());
    platform::UserDefaults file(platform::UserDefaults::standard().path());
    EXPECT_EQ(file.string(kZelPlayerChannelLayoutKey), "1");
    open("corner2.mp4");
    const auto& calls = fake().calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setAudioChannelLayout:1"), 1);
}

// The look: the popover with each entry highlighted and its panel beside it; the menu
// with each row highlighted and its side panel or list.
TEST_F(PlayerSettings, ThePopoverAndTheMenuLook) {
    ASSERT_TRUE(support::pinnedFontsInstalled());
    open("look.mp4");
    auto& p = c();
    auto strip = [](const std::vector<QImage>& parts) {
        int width = 0, height = 0;
        for (const auto& part : parts) {
            width += part.width();
            height = std::max(height, part.height());
        }
        QImage out(width, height, QImage::Format_ARGB32);
        out.fill(Qt::white);
        QPainter painter(&out);
        int x = 0;
        for (const auto& part : parts) {
            painter.drawImage(x, 0, part);
            x += part.width();
        }
        return out;
    };
    clickSettings();
    std::vector<QImage> popover;
    for (const Point entry : {pictureEntry(), soundEntry()}) {
        moveTo(window(), entry);
        popover.push_back(crop({529, 77, 263, 200}));
    }
    EXPECT_TRUE(support::matchesGolden(strip(popover), "tests/Brivano/player_settings/golden/popover.png"));

    p.otherBtnClick();
    rightClick(window(), {300, 528});
    std::vector<QImage> menu;
    for (int row = 0; row < 5; ++row) {
        moveTo(window(), menuRow({300, 300}, row));
        menu.push_back(crop({300, 152, 312, 376}));
    }
    EXPECT_TRUE(support::matchesGolden(strip(menu), "tests/Brivano/player_settings/golden/menu.png"));
    p.cancelRightClickView();
}
