// The player window and its controller on the application's screens without the
// engine, the VirtualClock moved by the test and the recording player in place of the
// libmpv one: the set-up order of a playback and what each preference gives it, the
// local sources, the watch positions and the play list in the real store, switching,
// closing (also by the application's hiding) and the window's least size.
#include "PlayerTestSupport.hpp"

#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"

#include "Corbelle/store/ZelPlayHistoryManager.hpp"
#include "Corbelle/store/ZelPlayListManager.hpp"

#include "Brivano/classes/main/AppNames.hpp"

#include "ui/Application.hpp"

#include "base/NotificationCenter.hpp"
#include "base/JsonValue.hpp"
#include "base/UserDefaults.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace platform::ui;
using namespace std::chrono_literals;
using platform::ui::player::FakeKMacPlayer;

namespace {
std::vector<std::string> from(const std::vector<std::string>& calls, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& c : calls)
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}
} // namespace

struct PlayerWindowFixture : brivano_test::PlayerScreenFixture {
    void SetUp() override {
        PlayerScreenFixture::SetUp();
        if (IsSkipped()) return;
        forgetStoredDefaults();
        launchScreens();
        installFakePlayers();
    }
    ZelPlayerViewController& controller() { return *app().playerWindow->playerViewController; }

    // The cases share a process (ctest runs the suite as one): each starts, as in a
    // process of its own, with nothing stored in the defaults file (the first window
    // writes the volume; cases store levels, ratios and layouts). Their media files
    // have names of their own, so no case finds another's watch position.
    static void forgetStoredDefaults() {
        auto& defaults = platform::UserDefaults::standard();
        const auto stored = platform::JsonValue::parse(support::readFile(defaults.path()));
        if (!stored || !stored->objectValue()) return;
        for (const auto& [key, value] : *stored->objectValue()) defaults.remove(key);
    }
};

using PlayerWindow = PlayerWindowFixture;

TEST_F(PlayerWindow, APlaybackIsSetUpInTheOuterPlayersOrder) {
    const auto clip = makeFile("order clip.mp4");
    app().openPlayerWindow(brivano::localPlayItem(clip));
    ASSERT_EQ(fakes.size(), 1u);
    EXPECT_EQ(fakes[0]->calls(),
              (std::vector<std::string>{"setDelegate", "setFilePath:" + clip, "setWindow:window", "setDisplayRatio:0",
                                        "setAudioChannelLayout:3", "setAudioVolume:62", "prepare"}));
    EXPECT_EQ(fakes[0]->window(), controller().playerSubWindow.get());
    EXPECT_EQ(controller().taskType, "file");
    EXPECT_EQ(app().playerWindow->title(), "order clip.mp4");
    EXPECT_EQ(app().playerWindow->collectionBehavior(), 128u);
    EXPECT_EQ(app().playerWindow->delegate(), app().playerWindowController.get());
}

// What the stored preferences and the saved position give the next playback; texts
// outside the known ones set nothing.
TEST_F(PlayerWindow, PreferencesAndTheSavedPositionChooseTheSetUpCalls) {
    struct Case {
        const char* what;
        std::optional<std::string> ratio, channel;
        std::string position; // stored watch position ("" none)
        std::vector<std::string> expected;
    } cases[] = {
        {"defaults", std::nullopt, std::nullopt, "", {"setDisplayRatio:0", "setAudioChannelLayout:3"}},
        {"ratio 1, left", "1", "1", "", {"setDisplayRatio:0", "setAudioChannelLayout:1"}},
        {"16:9, right", "2", "2", "", {"setDisplayRatio:1.77778", "setAudioChannelLayout:2"}},
        {"4:3, stereo", "3", "3", "", {"setDisplayRatio:1.33333", "setAudioChannelLayout:3"}},
        {"2.35", "4", std::nullopt, "", {"setDisplayRatio:2.35", "setAudioChannelLayout:3"}},
        {"unknown texts set nothing", "7", "x", "", {}},
        {"watched to the end", std::nullopt, std::nullopt, "0", {"setDisplayRatio:0", "setAudioChannelLayout:3"}},
        {"a saved position", std::nullopt, std::nullopt, "123456.0",
         {"setDisplayRatio:0", "setAudioChannelLayout:3", "setInitPlayPos:123456"}},
        {"a position that is no number", std::nullopt, std::nullopt, "12abc",
         {"setDisplayRatio:0", "setAudioChannelLayout:3"}},
    };
    auto& defaults = platform::UserDefaults::standard();
    int n = 0;
    for (const auto& c : cases) {
        const auto clip = makeFile("prefs" + std::to_string(n++) + ".mp4");
        auto item = brivano::localPlayItem(clip);
        for (auto [key, value] : {std::pair{kZelPlayerDisplayRatioKey, c.ratio}, {kZelPlayerChannelLayoutKey, c.channel}})
            value ? defaults.set(key, platform::JsonValue(*value)) : defaults.remove(key);
        if (!c.position.empty()) {
            corbelle::ZelPlayListManager::shareInstance()->addPlayList(clip, "", "", "", "", "", "", "1", "00:00");
            corbelle::ZelPlayHistoryManager::shareInstance()->addPlayHistory(clip, "", "", "", c.position);
        }
        fakes.clear();
        app().openPlayerWindow(item);
        ASSERT_FALSE(fakes.empty()) << c.what;
        std::vector<std::string> got;
        for (const auto& call : fakes.back()->calls())
            if (call.rfind("setDisplay", 0) == 0 || call.rfind("setAudioChannel", 0) == 0 || call.rfind("setInitPlayPos", 0) == 0)
                got.push_back(call);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

// The first window reads the volume preferences; an empty store gets both written.
TEST_F(PlayerWindow, TheStartVolumeFollowsTheStoredLevelAndMute) {
    auto& defaults = platform::UserDefaults::standard();
    struct Case {
        const char* what;
        std::optional<double> level;
        std::optional<std::string> mute;
        float volumeData;
        bool isMute;
        int sent;
    } cases[] = {
        {"first run", std::nullopt, std::nullopt, 0.49f, false, 62},
        {"muted by the key", 0.8, "1", 0.0f, true, 0},
        {"0.004 is muted", 0.004, "0", 0.004f, true, 0},
        {"0.005 is not", 0.005, "0", 0.005f, false, 0},
        {"a level", 0.75, "0", 0.75f, false, 96},
    };
    for (const auto& c : cases) {
        c.level ? defaults.set(kZelPlayerVolumeKey, platform::JsonValue(*c.level)) : defaults.remove(kZelPlayerVolumeKey);
        c.mute ? defaults.set(kZelPlayerMuteKey, platform::JsonValue(*c.mute)) : defaults.remove(kZelPlayerMuteKey);
        fakes.clear();
        app().openPlayerWindow(brivano::localPlayItem(makeFile("vol.mp4")));
        EXPECT_FLOAT_EQ(controller().volumeData.value_or(-1), c.volumeData) << c.what;
        EXPECT_EQ(controller().isMute, c.isMute) << c.what;
        EXPECT_EQ(from(fakes.back()->calls(), "setAudioVolume:"),
                  std::vector<std::string>{"setAudioVolume:" + std::to_string(c.sent)})
            << c.what;
        if (!c.level) {
            EXPECT_EQ(defaults.real(kZelPlayerVolumeKey), 0.49) << c.what;
            EXPECT_EQ(defaults.string(kZelPlayerMuteKey), "0") << c.what;
        }
        app().playerWindow->close();
        advance(200ms);
        EXPECT_FALSE(app().playerWindow) << c.what;
    }
}

// Local sources: an existing path, a file URL with an escaped blank (decoded, prefix
// kept), and a missing file with neither task nor play URL (the decoded path anyway).
TEST_F(PlayerWindow, LocalSourcesAreGivenDecodedWithTheirKind) {
    const auto spaced = makeFile("a b.mp4");
    const std::string url = "file://" + folder() + "/a%20b.mp4";
    const std::string missing = "file://" + folder() + "/gone%20away.mp4";
    auto withUrl = [](std::string playUrl, std::string fullPath) {
        auto item = brivano::localPlayItem(fullPath);
        item->play_url = playUrl;
        return item;
    };
    struct Case {
        const char* what;
        platform::ui::player::BaseItemRef item;
        std::string path;
        std::string type;
    } cases[] = {
        {"existing path", brivano::localPlayItem(spaced), spaced, "file"},
        {"file URL with %20", brivano::localPlayItem(url), "file://" + spaced, "file"},
        {"missing, with a play URL", withUrl("http://127.0.0.1:9/play/x", missing), "http://127.0.0.1:9/play/x", "task"},
        {"missing, nothing else", brivano::localPlayItem(missing), "file://" + folder() + "/gone away.mp4", "file"},
    };
    for (const auto& c : cases) {
        fakes.clear();
        app().openPlayerWindow(c.item);
        ASSERT_EQ(fakes.size(), 1u) << c.what;
        EXPECT_EQ(from(fakes[0]->calls(), "setFilePath:"), std::vector<std::string>{"setFilePath:" + c.path}) << c.what;
        EXPECT_EQ(controller().taskType, c.type) << c.what;
    }
    EXPECT_EQ(app().playerWindow->title(), "gone away.mp4");
}

// The watch position: "0" within the last 3 s, the position otherwise; an update for
// a known item, a new row otherwise; a stream whose length is still unknown leaves a
// saved position as it was (a new row gets "0"); each save is announced.
TEST_F(PlayerWindow, RecordHistorySavesThePositionOfThePlayingItem) {
    int announced = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        REFRESHHISTORYPLAYLISTNOTIFICATION2, [&](const platform::Notification&) { ++announced; });
    auto history = corbelle::ZelPlayHistoryManager::shareInstance();
    struct Case {
        const char* what;
        std::optional<std::string> saved;
        double position, duration;
        std::string expected;
    } cases[] = {
        {"new row", std::nullopt, 5000, 60000, "5000.0"},
        {"new row near the end", std::nullopt, 58000, 60000, "0"},
        {"new row, length unknown", std::nullopt, 0, 0, "0"},
        {"update", "1000.0", 12345.5, 60000, "12345.5"},
        {"update near the end", "1000.0", 57001, 60000, "0"},
        {"length unknown keeps the saved position", "42000.0", 0, 0, "42000.0"},
    };
    app().openPlayerWindow(brivano::localPlayItem(makeFile("history.mp4")));
    int n = 0;
    for (const auto& c : cases) {
        const std::string key = folder() + "/h" + std::to_string(n++) + ".mp4";
        if (c.saved) history->addPlayHistory(key, "", "", "", *c.saved);
        controller().oldPlayItem = brivano::localPlayItem(key);
        fakes.back()->position = c.position;
        fakes.back()->length = c.duration;
        const int before = announced;
        controller().recordHistory();
        EXPECT_EQ(history->queryPositonTime(key), c.expected) << c.what;
        EXPECT_EQ(announced, before + 1) << c.what;
    }
    history->waitForStoreWrites();
    EXPECT_EQ(positionsInStore(folder() + "/h3.mp4"), "12345.5");
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(PlayerWindow, AFirstPlayAddsOnePlayListEntryAndAnnouncesIt) {
    int announced = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        REFRESHHISTORYPLAYLISTNOTIFICATION2, [&](const platform::Notification&) { ++announced; });
    auto list = corbelle::ZelPlayListManager::shareInstance();
    const auto clip = makeFile("listed.mp4");
    const auto size = list->playListArray().size();
    app().openPlayerWindow(brivano::localPlayItem(clip));
    EXPECT_EQ(list->playListArray().size(), size + 1);
    EXPECT_EQ(list->playListArray().back().full_path, clip);
    EXPECT_EQ(announced, 1); // no player before: nothing saved
    app().openPlayerWindow(brivano::localPlayItem(clip));
    EXPECT_EQ(list->playListArray().size(), size + 1);
    EXPECT_EQ(announced, 2); // the save of the first playback only
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// A -> B saves A under A; closing saves B under B and stops B's player 0.2 s later;
// an item opened meanwhile gets a window of its own, which the close action leaves.
TEST_F(PlayerWindow, SwitchingAndClosingSaveEachItemUnderItsOwnPath) {
    auto history = corbelle::ZelPlayHistoryManager::shareInstance();
    const auto a = makeFile("A.mp4"), b = makeFile("B.mp4"), c = makeFile("C.mp4");
    app().openPlayerWindow(brivano::localPlayItem(a));
    auto* first = app().playerWindow.get();
    fakes[0]->position = 10000;
    fakes[0]->length = 60000;
    app().openPlayerWindow(brivano::localPlayItem(b));
    EXPECT_EQ(app().playerWindow.get(), first); // one window
    EXPECT_TRUE(fakes[0]->stopped());
    EXPECT_EQ(history->queryPositonTime(a), "10000.0");
    EXPECT_EQ(first->title(), "B.mp4");
    fakes[1]->position = 20000;
    fakes[1]->length = 60000;

    first->performClose();
    EXPECT_FALSE(app().playerWindow);
    EXPECT_FALSE(app().playerWindowController);
    advance(150ms);
    EXPECT_FALSE(fakes[1]->stopped());
    app().openPlayerWindow(brivano::localPlayItem(c)); // during the 0.2 s
    auto* second = app().playerWindow.get();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    advance(50ms);
    EXPECT_TRUE(fakes[1]->stopped());
    EXPECT_EQ(history->queryPositonTime(b), "20000.0");
    EXPECT_EQ(app().playerWindow.get(), second); // not cleared by the first's close action
    EXPECT_FALSE(fakes[2]->stopped());
    EXPECT_EQ(second->playerViewController->fileName->full_path, c);
}

// The video window's content lies under the controls, fills the view and keeps it at
// least 1080 x 622; the video window goes under the player window half a second in,
// transparent, and is closed with the player, whose timer stops.
TEST_F(PlayerWindow, TheVideoWindowLiesUnderThePlayerWindowAndKeepsItsLeastSize) {
    app().openPlayerWindow(brivano::localPlayItem(makeFile("layout.mp4")));
    const auto keep = app().playerWindow; // the shell forgets it at close
    auto& window = *keep;
    auto& controller = *keep->playerViewController;
    Window* video = controller.playerSubWindow.get();
    EXPECT_EQ(video->alphaValue(), 0.0);
    EXPECT_EQ(controller.view()->subviews().front(), video->contentView());
    EXPECT_EQ(video->parentWindow(), nullptr);
    advance(500ms);
    EXPECT_EQ(video->parentWindow(), &window);
    EXPECT_EQ(video->orderingInParent(), WindowOrdering::Below);
    window.setContentSize({600, 300});
    EXPECT_EQ(window.frame().width, 1080);
    EXPECT_EQ(window.frame().height, 622);
    window.setContentSize({1280, 720});
    settle();
    EXPECT_EQ(video->contentView()->frame(), (Rect{0, 0, 1280, 720}));
    window.close();
    advance(200ms);
    EXPECT_FALSE(video->isVisible());
    EXPECT_EQ(controller.player, nullptr);
    EXPECT_FALSE(controller.playTimer); // a closed player reports nothing later
}

namespace {
// A controller that notes what its callbacks did and on which thread.
struct NotedCallbacks {
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
};
class NotingController : public ZelPlayerViewController {
public:
    explicit NotingController(std::shared_ptr<NotedCallbacks> noted)
        : ZelPlayerViewController(ZelPlayerServices{}), noted_(std::move(noted)) {}
    void playBuffering() override { note("buffering"); }
    void playBufferOK() override { note("bufferOK"); }
    void playFinished() override { note("finished"); }
    void playFailed(int code) override { note("failed:" + std::to_string(code)); }
    void subtitleFinished(bool ok) override { note(ok ? "subtitle:ok" : "subtitle:failed"); }

private:
    void note(std::string call) {
        noted_->calls.push_back(std::move(call));
        noted_->threads.push_back(std::this_thread::get_id());
    }
    std::shared_ptr<NotedCallbacks> noted_;
};
} // namespace

// The player calls its delegate from a thread of its own: each callback reaches the
// controller later, on the main queue, in the order sent; a controller gone before the
// main queue ran gets nothing (it is held weakly until then).
TEST_F(PlayerWindow, PlayerCallbacksReachTheControllerOnTheMainQueue) {
    auto noted = std::make_shared<NotedCallbacks>();
    auto controller = std::make_shared<NotingController>(noted);
    FakeKMacPlayer player;
    player.setDelegate(controller);
    std::thread([&] {
        player.emitBuffering();
        player.emitBufferOK();
        player.emitFailed(2);
        player.emitFinished();
        player.emitSubtitleFinished(true);
    }).join();
    EXPECT_TRUE(noted->calls.empty()) << "nothing runs on the player's thread";
    settle();
    EXPECT_EQ(noted->calls,
              (std::vector<std::string>{"buffering", "bufferOK", "failed:2", "finished", "subtitle:ok"}));
    for (auto id : noted->threads) EXPECT_EQ(id, std::this_thread::get_id());

    noted->calls.clear();
    std::thread([&] {
        player.emitBufferOK();
        player.emitFailed(4);
    }).join();
    controller.reset();
    settle();
    EXPECT_TRUE(noted->calls.empty()) << "a controller gone meanwhile gets nothing";
}

// The main window closes with "关闭窗口时，不退出程序" on: the application hides, and the
// player window closes with it as its close box closes it (the position saved, the
// player stopped 0.2 s later). A second start's hand-over then shows the main window
// only: no player window comes back, playing on where the hidden one had got to.
TEST_F(PlayerWindow, HidingTheApplicationClosesThePlayerWindowForGood) {
    auto history = corbelle::ZelPlayHistoryManager::shareInstance();
    const auto path = makeFile("hidden.mp4");
    app().openPlayerWindow(brivano::localPlayItem(path));
    const auto window = app().playerWindow;
    fakes[0]->position = 30000;
    fakes[0]->length = 60000;
    platform::UserDefaults::standard().set(MENU_PREFERENCE_EXIT_INFO, platform::JsonValue(1));
    mainWindow().performClose();
    ASSERT_TRUE(Application::isHidden());
    EXPECT_FALSE(app().playerWindow);
    advance(200ms);
    EXPECT_TRUE(fakes[0]->stopped());
    EXPECT_EQ(history->queryPositonTime(path), "30000.0");
    app().applicationOpenFiles({});
    EXPECT_FALSE(Application::isHidden());
    EXPECT_TRUE(mainWindow().isVisible());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->playerViewController->playerSubWindow->isVisible());
    EXPECT_FALSE(app().playerWindow);
    EXPECT_EQ(fakes.size(), 1u);
}
