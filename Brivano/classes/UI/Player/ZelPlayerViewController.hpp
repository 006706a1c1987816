// The controller of the player window: it owns the player of the current playback,
// the play item being played and the one before, the timers and the views of the
// player screen, and it is the player's delegate. Its view is a black 1080 x 622 view
// whose lowest subview is the content view of a borderless, transparent video window
// ordered under the player window (the player draws there); the screen's controls lie
// above it. `play` switches to `fileName`, saving the watch position of the item that
// was playing; `recordHistory` saves that position.
//
// Players come from the services record's maker: the libmpv player in the program, a
// fake in tests.
// Threads: main thread only; the player's callbacks arrive on any thread and are moved
// to the main queue, holding the controller weakly. Each player of `play` reports
// through a forwarder of its own, so a callback still queued from a player that has
// since been replaced (or dropped after a failure) is dropped, not run against the
// current one.
//
// Player events (the five callbacks on the main queue): the loading, error and replay
// overlays and the message toast, the next play-list entry at the end of playback, and
// the usage reports (start, failure, stall, subtitle) through the reporter.
//
// The control bar (ZelPlayerViewControllerBar.cpp): the bar along the bottom with its
// buttons, time labels and sliders, the play-list tab at the right edge, the mouse
// layer over the video; play and pause, the next item, the time refresh, seeking,
// volume and mute, the keys, showing and hiding the bar, full screen and the end of a
// live resize.
//
// The play-list panel (ZelPlayerViewControllerPlayList.cpp): the list that slides in
// from the right edge, with its clear and add buttons.
//
// Subtitles (ZelPlayerViewControllerSubtitle.cpp): the lookup of the playing file's
// subtitles 2 s after each start, the automatic load of the first one, the hint, and
// the subtitle table kept for the whole window.
//
// Settings and the right-click menu (ZelPlayerViewControllerSettings.cpp): the
// subtitle panel's and the settings popover's places with the picture and sound
// panels beside it, which panels close which, the aspect ratio and channel layout
// chosen, and the right-click menu with its backdrop and side panels.
#pragma once

#include "Brivano/classes/UI/Player/ZelPlayListTableView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerControlViews.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerErrorView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerNames.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerOtherSettingView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerPicSettingView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerReplayView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerRightClickSubtitleView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerScreenHost.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerServices.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerSoundSettingView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerSubListData.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerSubtitleTableView.hpp"

#include "ui/View.hpp"
#include "ui/ViewController.hpp"
#include "ui/Weakly.hpp"
#include "ui/Window.hpp"
#include "ui/player/BaseItem.hpp"
#include "ui/player/KMacPlayerInterface.hpp"

#include "base/NotificationCenter.hpp"
#include "base/Timer.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corbelle {
class KXReport;
}
namespace brivano {
class ZelBaseButton;
class ZelBaseTextField;
class ZelLabel;
}
namespace platform::ui {
class OpenPanel;
class ScrollView;
class Slider;
struct Constraint;
}

// Views of the player screen built by the control bar, panels and overlays.
class ZelPlayerVolumeSlider;
class ZelPlayerSubtitleTableView;
class ZelPlayerLoadingView;
class ZelPlayerRightClickView;

class ZelPlayerViewController : public platform::ui::ViewController,
                                public platform::ui::player::KMacPlayerdelegate,
                                public ZelPlayerErrorViewDelegate,
                                public ZelPlayerReplayViewDelegate,
                                public ZelPlayerMouseControlViewDelegate,
                                public ZelPlayerSubtitleHost,
                                public ZelPlayerRightClickBackgroundViewDelegate,
                                public ZelPlayerRightClickMenuHost,
                                public ZelPlayerOtherSettingViewDelegate,
                                public ZelPlayerPicSettingViewDelegate,
                                public ZelPlayerSoundSettingViewDelegate,
                                public ZelPlayListTableViewDelegate,
                                public std::enable_shared_from_this<ZelPlayerViewController> {
public:
    using Player = platform::ui::player::KMacPlayerInterface;
    using BaseItemRef = platform::ui::player::BaseItemRef;

    // The play-list panel's width and its gap to the right edge while it is open.
    static constexpr double kPlayListWidth = 250;
    static constexpr double kPlayListGap = 12;

    // The screen of one player window, with the shell's services that window was handed.
    explicit ZelPlayerViewController(ZelPlayerServices services);
    ~ZelPlayerViewController() override;

    // Now in milliseconds since 1970, on the process clock.
    static double nowMilliseconds();

    // Stored properties, in declaration order, with their start values.
    std::optional<platform::Timer> playTimer;
    platform::ui::Window* playerWindow = nullptr; // weak: the player window, which owns this controller
    std::unique_ptr<platform::ui::Window> playerSubWindow;
    std::shared_ptr<Player> player;
    BaseItemRef fileName;
    BaseItemRef oldPlayItem;
    std::optional<std::string> subtitleName;
    ZelPlayerBottomView* bottomView = nullptr;
    brivano::ZelBaseButton* playBtn = nullptr;
    brivano::ZelBaseButton* nextBtn = nullptr;
    std::optional<bool> isPlaying;
    std::optional<bool> isNext;
    brivano::ZelLabel* currentPlayTimeLabel = nullptr;
    brivano::ZelLabel* durationTimeLabel = nullptr;
    brivano::ZelBaseButton* soundBtn = nullptr;
    brivano::ZelBaseButton* listBtn = nullptr;
    brivano::ZelBaseButton* fullScreenBtn = nullptr;
    brivano::ZelBaseButton* subtitleBtn = nullptr;
    ZelPlayerVolumeSlider* volumeSlider = nullptr;
    std::optional<float> volumeData;
    std::optional<bool> isMute;
    brivano::ZelBaseTextField* volumeLabel = nullptr;
    platform::ui::Slider* playSlider = nullptr;
    brivano::ZelBaseTextField* subtitleErrorView = nullptr;
    ZelPlayerSubtitleTableView* tableView = nullptr;
    platform::ui::ScrollView* tableViewScrollView = nullptr;
    std::optional<bool> subtitleViewHidden;
    platform::ui::View* playListView = nullptr;
    ZelPlayListTableView* playListTableView = nullptr;
    platform::ui::ScrollView* playListScrollView = nullptr;
    brivano::ZelBaseButton* playDeleteBtn = nullptr;
    brivano::ZelBaseButton* hiddenBtn = nullptr;
    std::optional<bool> hiddenListView;
    std::shared_ptr<platform::ui::Constraint> playListViewConstraints;
    std::shared_ptr<platform::ui::Constraint> playListScrollViewConstraints;
    std::shared_ptr<platform::ui::Constraint> hiddenBtnConstraints;
    std::optional<int> hiddernBtnTrack;
    ZelPlayerOtherSettingView* otherSettingView = nullptr;
    ZelPlayerPicSettingView* picSettingView = nullptr;
    ZelPlayerSoundSettingView* soundSettingView = nullptr;
    std::optional<bool> hiddenSettingView;
    ZelPlayerErrorView* errorView = nullptr;
    ZelPlayerReplayView* replayVIew = nullptr;
    std::shared_ptr<platform::ui::TrackingArea> trackingArea;
    bool fullScreenInd = false;
    bool needResizeScreen = false;
    ZelPlayerLoadingView* loadingView = nullptr;
    bool firstPLay = true;
    double startBufferTime = 0;
    double endBufferTime = 0;
    std::string taskType = "file";
    bool seekStuck = false;
    double stuckStartBufferTime = 0;
    double stuckEndBufferTime = 0;
    bool stuckInd = false;
    int subtitleReportTime = 200;
    std::string fileID;
    std::string sName;
    std::string sid;
    bool rightClicking = false;
    ZelPlayerRightClickView* rightClickRootView = nullptr;
    ZelPlayerRightClickBackgroundView* rightClickBackgroundView = nullptr;
    ZelPlayerPicSettingView* rightClickPictureView = nullptr;
    ZelPlayerSoundSettingView* rightClickSoundView = nullptr;

    // View set-up: volume start values, the black view with the video window's content
    // view under everything, the screen's views, the first playback, the two repeating
    // timers.
    void loadView() override;
    // Tracking over the view, the full-screen preference, the child window 0.5 s later.
    void viewDidLoad() override;
    // Orders the video window under the player window, moving with it.
    void addchildWindow();
    // The video window takes the player window's frame (it lies right under it: a
    // window system without a compositor shows it, transparent or not, wherever the
    // player window does not cover it). Full screen entered or left and the end of a
    // live resize each call it, as does addchildWindow.
    void fitVideoWindow();
    void startTimer();
    void stopTimer();
    void updateOldPlayItem() { oldPlayItem = fileName; }
    void enterFullScreenAgain();

    // Playback of `fileName` (callers set oldPlayItem and fileName first).
    void play();
    // Saves the watch position of oldPlayItem from the running player.
    void recordHistory();

    // The window's close action: the stall report, the watch position, the player
    // stopped and dropped, the video window closed; then the timers stop and the
    // observers go, so a closed player sends no later reports.
    void closePlayback();
    // The window was closed (its close action follows 0.2 s later): from now on nothing
    // of this controller starts a playback or hands an item on: an end of the media
    // queued meanwhile plays no next entry, the play list opens nothing.
    void windowClosed() { windowClosed_ = true; }
    bool isWindowClosed() const { return windowClosed_; }

    // The player's callbacks (any thread): each moves to the main queue. Called on the
    // controller itself they are taken as the current player's.
    void onPlayBuffering() override;
    void onPlayBufferOK() override;
    void onPlayFinished() override;
    void onPlayFailed(int code) override;
    void onSubtitleFinished(bool ok) override;

    // What the callbacks do on the main queue.
    // Buffering began: the loading overlay (when hidden) and the stall clock.
    virtual void playBuffering();
    // Buffering ended: loading hidden, play resumed when playing, the stall report,
    // and at the first one of an item the start report.
    virtual void playBufferOK();
    // The end of the media: the next entry when there is one, else the replay overlay
    // over a stopped bar: the play glyph, the time refresh stopped (the clock keeps the
    // item's length, which the player forgets once its media has ended), the subtitle
    // panel and the settings closed. The next playback starts playing again.
    virtual void playFinished();
    // The failure report, the player stopped and dropped, the reason, the error overlay
    // 0.5 s later.
    virtual void playFailed(int code);
    // A subtitle file that did not load: the toast "字幕加载失败".
    virtual void subtitleFinished(bool ok);

    // The overlays and the toast.
    void showErrorView();
    void showClickErrorView() override;
    void hideSubtitleErrorView();
    // The reason text of a failure code ("未知错误" for codes of no named kind).
    static std::string failureReason(int code);
    // Replays the current item (the error and replay overlays' buttons).
    void errorReplay() override;
    void endReplay() override;
    // The next-entry rule: the first entry after the play list's current row whose
    // status is 1 or 3 plays; none (or no current row): `isNext` false and the replay
    // overlay. Nothing unless `isNext`.
    void nextBtnClick();

    // Usage reports.
    // The stall report of an open pause after an item's start, with `errorCode`
    // ("0" buffering ended, "1" a new item or the window's close); always closes it.
    virtual void reportStuck(const std::string& errorCode);
    // The one-second subtitle tick: counts playing seconds since a subtitle loaded and
    // reports at exactly 180.
    virtual void reportSubtitleCount();
    void reportSubtitle();
    // The values the start, failure and stall reports share.
    struct PlaybackValues {
        std::string infoHash, fileName, extension, videoCodec, audioCodec, bitRate, taskType;
    };
    PlaybackValues playbackValues() const;
    // The part of a file name after its last "." ("" without one).
    static std::string extensionOf(const std::string& fileName);
    // A bit rate as the reports write it: 15 significant digits, ".0" on whole numbers;
    // 0 for none or a value not above 0.
    static std::string bitRateText(double bitRate);

    // The overlay rows of the screen's layout (the other rows come with their panels).
    void loadErrorView();
    void loadReplayView();
    void loadSubtitleErrorView();
    void loadLoadingView();

    // ---- subtitles (ZelPlayerViewControllerSubtitle.cpp) ----
    // The lookup of the playing item's subtitles (GET "/v2/btsync/subtitlelist" on the
    // search API host, "SearchApiHost"): "cl", "name" (the file name percent-encoded
    // for a URL query, the client encoding it once more), "filecode" (a local file's
    // code, or the engine's id of the task file of that name). The reply applies only
    // while the playback that asked is still the current one.
    virtual void requestSubTitle();
    // A reply's list for the current playback: the automatic load of the first entry
    // when "autoload" is "1", the table's list, the hint (not while the error overlay
    // shows). A failed lookup empties the table's list.
    void applySubtitleList(const ZelPlayerSubListData& data);
    void clearSubtitleList();
    // The subtitle panel: the table in its 180 x 232 scroll view, 75 above the view's
    // bottom and 248 left of its right edge, closed (both names do the same).
    void loadSubtitleView() { loadSubtitleTableView(); }
    void loadSubtitleTableView();
    // The number of the current playback (each play() counts one).
    std::uint64_t playbackNumber() const { return playbackNumber_; }

    // ---- settings and the right-click menu (ZelPlayerViewControllerSettings.cpp) ----
    // The settings popover (130 x 110, 77 above the bottom, 288 left of the right edge),
    // closed, then the picture (130 x 200) and sound (130 x 155) panels in their shared
    // place 421 left of the right edge, hidden.
    void loadOtherSettingView();
    void loadPicSettingView();
    void loadSoundSettingView();
    // The bar's settings button: the play list and the subtitle panel close; the
    // popover opens with no entry highlighted, or the settings close.
    void otherBtnClick();
    // The bar's subtitle button: the play list and the settings close; the subtitle
    // panel opens (its list reloaded) or closes.
    void subtitleBtnClick();
    // The subtitle table's delegate after a choice: closes the open panel as the
    // subtitle button does.
    void hiddenSubtitleView() override;
    // The popover's entry under the pointer: 1 the picture panel, else the sound panel,
    // shown and refreshed, the other hidden.
    void showSubSttingView(int which) override;
    // An aspect ratio chosen: sent to the player, the settings closed, the window one
    // point narrower (above 1080) or wider so that the picture is laid out again, and
    // the right-click menu closed.
    void picParaSetting(double ratio) override;
    // A channel layout chosen (1 left, 2 right, 3 stereo): sent to the player, the
    // settings and the right-click menu closed.
    void soundParaSetting(std::int32_t layout) override;
    // Closes the settings: the flag, the popover and both panels hidden.
    void hideSettingViews();

    // The right-click menu: opened at a point of the view (window coordinates) after
    // the panels close; built with its backdrop, subtitle list and side panels; closed
    // by removing them all (closing a closed menu only clears `rightClicking`).
    void createRightClickRootView(double x, double y);
    void cancelRightClickView() override;
    // What the subtitle lists and the right-click menu ask of the screen
    // (ZelPlayerScreenHost.hpp): the player, the subtitle panel (`tableView`), whether
    // the menu is open (`rightClicking`), a chosen subtitle (`subtitleReportTime`,
    // `sName`, `sid`), and the menu's side panels shown or hidden.
    std::shared_ptr<Player> currentPlayer() const override { return player; }
    ZelPlayerSubtitleTableView* subtitlePanel() const override { return tableView; }
    bool rightClickMenuOpen() const override { return rightClicking; }
    void subtitleChosen(int reportTime, const std::string& name, const std::string& id) override;
    void showRightClickSide(ZelPlayerRightClickSide side, bool shown) override;

    // ---- the play-list panel (ZelPlayerViewControllerPlayList.cpp) ----
    // The panel at the right edge, closed, then its title, clear and add buttons, line
    // and table, in this order.
    void loadPlayList();
    void loadPlayListLabel();
    void loadPlayDeleteBtn();
    void loadPlayAddBtn();
    void loadPlayListLine();
    void loadPlayListTable();
    // Re-anchors the panel, its table and the tab to `hiddenListView` (0.25 s after a
    // slide): the panel and the table +250 closed, -12 open; the tab 0 or -262.
    virtual void adjustFrame();
    // The bar's play-list button: the subtitle panel and the settings close, then the
    // panel slides as the tab makes it.
    virtual void listBtnClick();
    // The clear button follows the play list: enabled (index 0) with entries,
    // disabled (index 1) without.
    virtual void refreshDeleteBtn();
    // Clears the whole play list (playback goes on) and tells the watch history.
    void playDeleteBtnClick();
    // The open panel as a sheet on the key window (one of the 13 video types); the
    // chosen file plays at once and an open panel closes. Cancel changes nothing.
    void playAddBtnClick() override;
    // The open panel of the last playAddBtnClick (tests drive it).
    platform::ui::OpenPanel* openPanel() const { return openPanel_.get(); }

    // ---- the control bar ----
    // The mouse layer over the whole view, its delegate this controller.
    void loadMouseControlView();
    // The bar and its contents, in this order (later ones lie above).
    void loadBottomBar();
    void loadBackgroundImage();
    void loadPlayBtn();
    void loadNextBtn();
    void loadPlayTime();
    void loadDurationTime();
    void loadOtherBtn();
    void loadSubtitleBtn();
    void loadSoundBtn();
    void loadListBtn();
    void loadFullScreenBtn();
    void loadPlaySlider();
    // The tracking rectangle over the view and the hidden play-list tab.
    void loadHiddenBtn();
    // The volume slider and its label, showing the start level (0 when muted).
    void loadVolumeSlider();
    // The ten-second tick: hides the bar and the tab when no panel is open.
    void hiddenBottomView();
    // Shows or hides the bar and the tab together, the subtitles moving with the bar.
    void showBottomBar(bool shown);
    // Subtitles sit above the bar while it is up, at the player's own place otherwise.
    void keepSubtitlesClearOfBar();
    static constexpr double kBottomBarHeight = 65;

    // Play and pause: the flag, the button's image and the player (when there is one).
    void playBtnClick();
    // Whether a later play-list entry can play (status 1 or 3), and the next button's look.
    void updateNextBtn();
    // The one-second refresh of the time labels, the slider and its buffered part.
    void onPlayTimer();
    // The slider's value times the duration, marked as a seek for the stall report.
    void seekTime(platform::ui::Slider* sender);

    // Volume: the slider's action (also shows the label), the wheel (line delta; one
    // notch is 0.01; nothing without a player), the sound button (mute and unmute).
    void changeVolume(platform::ui::Slider* sender);
    void scrollWheelAction(double deltaY) override;
    void soundBtnClick();
    // Sets the level everywhere it shows and is kept: volumeData, the stored level, the
    // player, the slider, the label's text, the icon and the mute flag and key.
    void applyVolume(float level);

    // The mouse layer: a click toggles playback and closes the panels (with the
    // right-click menu open it only closes the menu); a double click also toggles
    // full screen. A right click closes the panels and opens the right-click menu.
    void leftMouseClicked(int clickCount) override;
    void rightMouseClicked(double x, double y) override;
    // Closes the play list, the subtitle panel and the settings that are open.
    void closePanels();
    // Closes the subtitle panel and the settings when open.
    void closeSubtitleAndSettings();

    // Full screen: the button (after closing the right-click menu, 0.2 s later) and
    // the toggle itself; nothing without the window.
    void fullScreenBtnClick() override;
    void changeFullScreen();
    // The player window's notifications (others' are ignored).
    void enterFullScreen(const platform::Notification& n);
    void exitFullScreen(const platform::Notification& n);
    void resizeScreen(const platform::Notification& n);

    // The bar and the tab show on a move and hide when the pointer leaves the view.
    void mouseMoved(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;
    // Space toggles playback, the arrows jump 20 s; Escape closes the right-click menu
    // when it is open, else the open panels (the play list, the subtitle panel, the
    // settings) and, with none open, goes up the chain (the window leaves full screen);
    // other keys go up the chain.
    void keyDown(const platform::ui::Event& e) override;
    // Opens or closes the play-list panel (closing the subtitle panel and the settings
    // first): the panel and the tab slide in 0.25 s, adjustFrame 0.25 s after.
    void leftBarHiddenBtnClicked();

    ZelPlayerMouseControlView* mouseControlView = nullptr;

private:
    ZelPlayerServices services_;
    class PlayerEvents;
    // A new forwarder of `p`'s callbacks to this controller.
    std::shared_ptr<platform::ui::player::KMacPlayerdelegate> eventsFor(const std::shared_ptr<Player>& p);
    // A hidden hint of the screen: centred white text of size 12 on `background`, a
    // thin light border with rounded corners, no bezel (the toast, the volume label).
    static brivano::ZelBaseTextField* makeHint(platform::ui::Rect frame, const char* name, platform::ui::Color background,
                                               const std::string& text);
    // The toast: `text` at `width`, centred, hidden 3 s later (earlier hides stay).
    void showToast(const std::string& text, double width);
    // A new player for a playback, from the services' maker (the program's own without one).
    std::shared_ptr<Player> makePlayer() const;
    // The services' reporter (null without one: no report is sent).
    corbelle::KXReport* reporter() const;

    // Percent-decodes `text` whole; the text unchanged when it does not decode.
    static std::string decodedOrSame(const std::string& text);
    // The file URL of the task file named like the item, from the engine's file list.
    std::string taskPlayUrl(const platform::ui::player::BaseItem& item) const;

    std::optional<platform::Timer> hiddenBottomTimer_;
    std::optional<platform::Timer> subtitleCountTimer_;
    std::vector<platform::NotificationCenter::ObserverToken> observers_;
    // The current player's forwarder (the player holds it weakly).
    std::shared_ptr<platform::ui::player::KMacPlayerdelegate> playerEvents_;
    // The error overlay's delayed show of the last failure; a new playback cancels it.
    std::optional<platform::Timer> errorViewTimer_;
    // The play-list panel's open panel while it is up.
    std::shared_ptr<platform::ui::OpenPanel> openPanel_;
    // Counts the playbacks: a subtitle reply applies only to the one that asked.
    std::uint64_t playbackNumber_ = 0;
    // The current item has played to its end with no next entry (the replay overlay).
    bool playedToEnd_ = false;
    // Sets isPlaying and the play button's glyph to match (pause while playing).
    void showPlayState(bool playing);
    bool windowClosed_ = false;
};
