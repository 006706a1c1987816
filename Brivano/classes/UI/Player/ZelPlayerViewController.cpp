// The player controller: view set-up, playback and watch positions.
#include "Brivano/classes/UI/Player/ZelPlayerViewController.hpp"

#include "Brivano/classes/UI/Common/ZelBaseTextField.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerLoadingView.hpp"

#include "Corbelle/store/ZelPlayHistoryManager.hpp"
#include "Corbelle/store/ZelPlayListManager.hpp"

#include "ui/player/KMacPlayer.hpp"

#include "base/MainQueue.hpp"
#include "base/UserDefaults.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <utility>
#include <ctime>
#include <sys/stat.h>

using namespace platform::ui;
using namespace std::chrono_literals;

namespace {

// The program's player: libmpv with sound, the video drawn as the machine allows.
std::shared_ptr<platform::ui::player::KMacPlayerInterface> programPlayer() {
    return std::make_shared<platform::ui::player::KMacPlayer>(
        platform::ui::player::KMacPlayer::Options{.nullOutput = false, .untimed = false, .render = {}});
}

// The decimal text of a double as a watch position: the shortest form that reads back
// as the same value, a whole number keeping ".0".
std::string doubleText(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// The whole text read as a double (decimal point, no locale); none when it is not one.
std::optional<double> parseDouble(const std::string& text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

ZelPlayerViewController::ZelPlayerViewController(ZelPlayerServices services) : services_(std::move(services)) {}

ZelPlayerViewController::~ZelPlayerViewController() {
    for (auto token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    if (playTimer) playTimer->cancel();
    if (hiddenBottomTimer_) hiddenBottomTimer_->cancel();
    if (subtitleCountTimer_) subtitleCountTimer_->cancel();
    if (player) player->stop();
}

std::shared_ptr<ZelPlayerViewController::Player> ZelPlayerViewController::makePlayer() const {
    return services_.makePlayer ? services_.makePlayer() : programPlayer();
}

double ZelPlayerViewController::nowMilliseconds() {
    const auto now = platform::clock().wallNow().time_since_epoch();
    return double(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) / 1000.0;
}

std::string ZelPlayerViewController::decodedOrSame(const std::string& text) {
    return platform::ui::player::percentDecoded(text).value_or(text);
}

void ZelPlayerViewController::loadView() {
    // 1-2: the shared notifications.
    auto& centre = platform::NotificationCenter::defaultCenter();
    for (const char* name : {REFRESHHISTORYPLAYLISTNOTIFICATION, REFRESHHISTORYPLAYLISTNOTIFICATION2})
        observers_.push_back(centre.addObserver(name, [this](const platform::Notification&) { refreshDeleteBtn(); }));

    // 3: volume start values.
    auto& defaults = platform::UserDefaults::standard();
    if (defaults.string(kZelPlayerMuteKey) == std::optional<std::string>("1")) {
        volumeData = 0.0f;
        isMute = true;
    } else if (auto stored = defaults.real(kZelPlayerVolumeKey)) {
        volumeData = float(*stored);
        isMute = *volumeData < 0.005f;
    } else {
        volumeData = 0.49f;
        isMute = false;
        defaults.set(kZelPlayerVolumeKey, platform::JsonValue(0.49));
        defaults.set(kZelPlayerMuteKey, platform::JsonValue(std::string("0")));
        defaults.synchronize();
    }

    // 4: the black view.
    auto* root = new View({0, 0, 1080, 622});
    root->setWantsLayer(true);
    root->setBackgroundColor(Color::black());
    setView(root);

    // 5: the transparent, borderless video window.
    const Rect rect = playerWindow ? playerWindow->frame() : Rect{0, 0, 1080, 622};
    playerSubWindow = std::make_unique<Window>(rect, WindowStyleBorderless);
    playerSubWindow->center();
    playerSubWindow->setAlphaValue(0);

    // 6: its content view under everything, filling the view, never below 1080 x 622.
    View* video = playerSubWindow->contentView();
    root->addSubview(video, View::Order::Below, nullptr);
    root->setTranslatesAutoresizingMaskIntoConstraints(false);
    video->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addConstraints({
        Constraint::equal(video, LayoutAttribute::Top, root, LayoutAttribute::Top),
        Constraint::equal(video, LayoutAttribute::Bottom, root, LayoutAttribute::Bottom),
        Constraint::equal(video, LayoutAttribute::Leading, root, LayoutAttribute::Leading),
        Constraint::equal(video, LayoutAttribute::Trailing, root, LayoutAttribute::Trailing),
        Constraint::fixed(video, LayoutAttribute::Width, 1080, LayoutRelation::GreaterOrEqual),
        Constraint::fixed(video, LayoutAttribute::Height, 622, LayoutRelation::GreaterOrEqual),
    });
    // The window follows its content's least size, as the constraints ask.
    if (playerWindow) playerWindow->setMinSize({1080, 622});

    // 7: the screen's views, in their stacking order.
    hiddenListView = true;
    subtitleViewHidden = true;
    loadMouseControlView();
    loadBottomBar();
    loadSubtitleView();
    loadOtherSettingView();
    loadErrorView();
    loadReplayView();
    loadHiddenBtn();
    loadPlayList();
    loadVolumeSlider();
    loadSubtitleErrorView();
    loadLoadingView();
    // The player window's full screen and the end of its live resizes.
    const std::pair<const char*, void (ZelPlayerViewController::*)(const platform::Notification&)> windowEvents[] = {
        {notification::WindowDidEnterFullScreen, &ZelPlayerViewController::enterFullScreen},
        {notification::WindowDidExitFullScreen, &ZelPlayerViewController::exitFullScreen},
        {notification::WindowDidEndLiveResize, &ZelPlayerViewController::resizeScreen},
    };
    for (const auto& event : windowEvents) {
        const auto handler = event.second;
        observers_.push_back(
            centre.addObserver(event.first, [this, handler](const platform::Notification& n) { (this->*handler)(n); }));
    }

    // 8: the first playback.
    oldPlayItem = fileName;
    play();

    // 9: the control bar's auto-hide and the subtitle report, on the main run loop.
    hiddenBottomTimer_ =
        platform::mainQueue().repeat(10s, weakly(this, [](ZelPlayerViewController& self) { self.hiddenBottomView(); }));
    subtitleCountTimer_ = platform::mainQueue().repeat(
        1s, weakly(this, [](ZelPlayerViewController& self) { self.reportSubtitleCount(); }));
}

void ZelPlayerViewController::viewDidLoad() {
    trackingArea = std::make_shared<TrackingArea>(view()->bounds(), TrackingMouseMoved | TrackingActiveInKeyWindow, this);
    view()->addTrackingArea(trackingArea);
    if (services_.fullScreenAtStart && services_.fullScreenAtStart())
        platform::mainQueue().after(500ms,
                                    weakly(this, [](ZelPlayerViewController& self) { self.fullScreenBtnClick(); }));
    platform::mainQueue().after(500ms, weakly(this, [](ZelPlayerViewController& self) { self.addchildWindow(); }));
}

void ZelPlayerViewController::addchildWindow() {
    if (!playerWindow || !playerSubWindow) return;
    fitVideoWindow();
    playerWindow->addChildWindow(playerSubWindow.get(), WindowOrdering::Below);
}

void ZelPlayerViewController::fitVideoWindow() {
    if (playerWindow && playerSubWindow) playerSubWindow->setFrame(playerWindow->frame());
}

void ZelPlayerViewController::startTimer() {
    if (playTimer) return;
    playTimer =
        platform::mainQueue().repeat(1s, weakly(this, [](ZelPlayerViewController& self) { self.onPlayTimer(); }));
}

void ZelPlayerViewController::stopTimer() {
    if (playTimer) playTimer->cancel();
    playTimer.reset();
}

void ZelPlayerViewController::enterFullScreenAgain() {
    if (!needResizeScreen) return;
    needResizeScreen = false;
    if (rightClicking) {
        cancelRightClickView();
        platform::mainQueue().after(200ms,
                                    weakly(this, [](ZelPlayerViewController& self) { self.changeFullScreen(); }));
    } else if (playerWindow) {
        playerWindow->toggleFullScreen();
    }
}

std::string ZelPlayerViewController::taskPlayUrl(const platform::ui::player::BaseItem& item) const {
    std::string url;
    if (!services_.queryTaskFiles) return url;
    services_.queryTaskFiles(*item.infoHash, [&](FileList files) {
        for (const auto& file : files) {
            if (!file || file->file_name() != item.file_name) continue;
            if (const auto playUrl = file->play_url()) url = *playUrl;
            break;
        }
    });
    return url;
}

void ZelPlayerViewController::play() {
    if (!fileName) return;
    const BaseItemRef item = fileName;
    reportStuck("1");                                        // 1
    needResizeScreen = fullScreenInd;                        // 2
    for (View* overlay : {static_cast<View*>(errorView), static_cast<View*>(replayVIew),
                          static_cast<View*>(subtitleErrorView)}) // 3
        if (overlay) overlay->setHidden(true);
    // The error overlay of an earlier failure stays away from this playback.
    if (errorViewTimer_) errorViewTimer_->cancel();
    // After an end the bar plays again; the subtitle panel lists the last item's
    // subtitles: it closes.
    if (playedToEnd_) {
        playedToEnd_ = false;
        showPlayState(true);
    }
    if (subtitleViewHidden == false) {
        subtitleViewHidden = true;
        if (tableViewScrollView) tableViewScrollView->setHidden(true);
    }
    recordHistory();                                         // 4

    const std::string fullPath = item->full_path.value_or("");
    auto playList = corbelle::ZelPlayListManager::shareInstance();
    auto history = corbelle::ZelPlayHistoryManager::shareInstance();
    const std::string position = playList->isExsitPlayList(fullPath) ? history->queryPositonTime(fullPath) : ""; // 5
    if (!playList->isExsitPlayList(fullPath)) {              // 6
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char clock[8];
        std::strftime(clock, sizeof clock, "%H:%M", &local);
        playList->addPlayList(fullPath, item->save_path.value_or(""), item->file_name.value_or(""),
                              item->file_Id.value_or(""), item->play_url.value_or(""), item->size.value_or(""),
                              item->infoHash.value_or(""), doubleText(nowMilliseconds() / 1000.0), clock);
        platform::NotificationCenter::defaultCenter().post(REFRESHHISTORYPLAYLISTNOTIFICATION2, nullptr);
    }

    stopTimer();                                             // 7
    if (player) {                                            // 8
        player->stop();
        player.reset();
    }
    ++playbackNumber_;
    if (tableView) {                                         // 9
        tableView->currentSelectRow = 0;
        tableView->markFollowsPlayer = true;
        tableView->subtitleList.emplace();
        tableView->needShowHand = false;
        tableView->handRow = 0;
        tableView->reloadData();
    }
    if (loadingView) loadingView->showLoading();             // 10

    player = makePlayer();                                   // 11
    playerEvents_ = eventsFor(player);
    player->setDelegate(playerEvents_);

    // 12: the source.
    const auto decodedPath = platform::ui::player::percentDecoded(
        fullPath.compare(0, 7, "file://") == 0 ? fullPath.substr(7) : fullPath);
    if (decodedPath && isFile(*decodedPath)) {
        player->setFilePath(platform::ui::player::percentDecoded(fullPath).value_or(fullPath));
        taskType = "file";
    } else {
        std::string playUrl;
        if (item->infoHash && !item->infoHash->empty()) playUrl = taskPlayUrl(*item);
        if (!playUrl.empty()) {
            player->setFilePath(playUrl);
            if (services_.startTask) services_.startTask(*item->infoHash);
            taskType = "task";
        } else if (item->play_url && !item->play_url->empty()) {
            player->setFilePath(*item->play_url);
            taskType = "task";
        } else {
            player->setFilePath(platform::ui::player::percentDecoded(fullPath).value_or(""));
            taskType = "file";
        }
    }

    player->setWindow(playerSubWindow.get());                // 13
    auto& defaults = platform::UserDefaults::standard();
    const auto ratio = defaults.string(kZelPlayerDisplayRatioKey); // 14
    if (!ratio || *ratio == "1") player->setDisplayRatio(0);
    else if (*ratio == "2") player->setDisplayRatio(16.0 / 9.0);
    else if (*ratio == "3") player->setDisplayRatio(4.0 / 3.0);
    else if (*ratio == "4") player->setDisplayRatio(2.35);
    const auto channel = defaults.string(kZelPlayerChannelLayoutKey); // 15
    if (!channel || *channel == "3") player->setAudioChannelLayout(3);
    else if (*channel == "1") player->setAudioChannelLayout(1);
    else if (*channel == "2") player->setAudioChannelLayout(2);
    if (!position.empty() && position != "0")               // 16
        if (const auto ms = parseDouble(position)) player->setInitPlayPos(*ms);
    firstPLay = true;                                        // 17
    startBufferTime = nowMilliseconds();
    player->setAudioVolume(isMute.value_or(false) ? 0 : int(volumeData.value_or(0) * 128)); // 18
    keepSubtitlesClearOfBar();
    player->prepare();                                       // 19

    platform::mainQueue().after(2s, weakly(this, [](ZelPlayerViewController& self) { self.requestSubTitle(); })); // 20
    if (tableView) tableView->player = player;               // 21
    if (playListTableView) {                                 // 22
        playListTableView->currentPlay = item;
        playListTableView->reload();
    }
    updateNextBtn();                                         // 23
    if (playerWindow) playerWindow->setTitle(decodedOrSame(item->file_name.value_or(""))); // 24
    startTimer();                                            // 25
    oldPlayItem = item;                                      // 26
}

void ZelPlayerViewController::recordHistory() {
    if (!player || !oldPlayItem) return;
    const double position = player->currentPlayPosition();
    const double duration = player->duration();
    const std::string text = duration - position < 3000 ? "0" : doubleText(position);
    const std::string fullPath = oldPlayItem->full_path.value_or("");
    auto history = corbelle::ZelPlayHistoryManager::shareInstance();
    if (history->isExsitPlayHistory(fullPath)) {
        // With no known duration (a stream still opening) the saved position stays:
        // "0" there would throw away where the user left off.
        if (duration > 0) history->updatePositonTime(fullPath, text);
    } else {
        history->addPlayHistory(fullPath, oldPlayItem->save_path.value_or(""), oldPlayItem->file_name.value_or(""), "",
                                text);
    }
    platform::NotificationCenter::defaultCenter().post(REFRESHHISTORYPLAYLISTNOTIFICATION2, nullptr);
}

void ZelPlayerViewController::closePlayback() {
    reportStuck("1");
    recordHistory();
    if (player) {
        player->stop();
        player.reset();
    }
    if (playerSubWindow) playerSubWindow->close();
    stopTimer();
    if (hiddenBottomTimer_) hiddenBottomTimer_->cancel();
    if (subtitleCountTimer_) subtitleCountTimer_->cancel();
    for (auto token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    observers_.clear();
}
