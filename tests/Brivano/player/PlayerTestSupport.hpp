// What the player screen's tests share: the application fixture with the player
// factory replaced (recording players, or libmpv players without sound that tell the
// test their callbacks), a folder of this run's media files, the watch position of a
// path as the database file holds it (read with the sqlite3 program), and a clip's
// torrent seeded by aria2c on 127.0.0.2 with its task added as the application adds a
// local torrent.
#pragma once

#include "AppFixture.hpp"

#include "Brivano/classes/UI/Player/ZelPlayerViewController.hpp"

#include "DownloadSerivce/ZelDownloadTaskManager.hpp"
#include "DownloadSerivce/ZelTaskEntity.hpp"

#include "support/FakeKMacPlayer.hpp"
#include "ui/player/KMacPlayer.hpp"

#include "base/Clock.hpp"
#include "base/SerialQueue.hpp"

#include "support/BtSeeders.hpp"
#include "support/OpenTracker.hpp"
#include "support/SqliteRead.hpp"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <unistd.h>
#include <vector>

namespace brivano_test {

// A libmpv player that also tells the test which callbacks it sent (any thread).
class ObservedPlayer : public platform::ui::player::KMacPlayerInterface, public platform::ui::player::KMacPlayerdelegate {
public:
    ObservedPlayer()
        : real_(platform::ui::player::KMacPlayer::Options{.nullOutput = true, .untimed = false,
                                                          .render = platform::ui::player::VideoRender::Software}) {}
    std::atomic<int> bufferOK{0};
    std::atomic<int> failed{0};
    std::atomic<int> failure{0};
    std::string path;

    void setDelegate(std::weak_ptr<KMacPlayerdelegate> delegate) override {
        delegate_ = std::move(delegate);
        real_.setDelegate(self_);
    }
    void setFilePath(const std::string& p) override {
        path = p;
        real_.setFilePath(p);
    }
    void setWindow(platform::ui::Window* w) override { real_.setWindow(w); }
    void setDisplayRatio(double r) override { real_.setDisplayRatio(r); }
    void setAudioChannelLayout(int l) override { real_.setAudioChannelLayout(l); }
    void setInitPlayPos(double ms) override {
        initPos = ms;
        real_.setInitPlayPos(ms);
    }
    void setAudioVolume(int v) override { real_.setAudioVolume(v); }
    void prepare() override { real_.prepare(); }
    void play() override { real_.play(); }
    void pause() override { real_.pause(); }
    void stop() override {
        if (!stoppedAt) stoppedAt = platform::clock().now();
        real_.stop();
    }
    void seek(double ms) override { real_.seek(ms); }
    double currentPlayPosition() const override { return real_.currentPlayPosition(); }
    double duration() const override { return real_.duration(); }
    double playableDuration() const override { return real_.playableDuration(); }
    bool isPaused() const override { return real_.isPaused(); }
    int audioVolume() const override { return real_.audioVolume(); }
    std::vector<std::string> subtitleTracks() const override { return real_.subtitleTracks(); }
    int shownSubtitleTrack() const override { return real_.shownSubtitleTrack(); }
    void setSubtitleBottomSpace(double share) override { real_.setSubtitleBottomSpace(share); }
    void setSubtitlePath(const std::string& url) override { real_.setSubtitlePath(url); }
    void setSubtitleIndex(int i) override { real_.setSubtitleIndex(i); }
    std::string videoCodecName() const override { return real_.videoCodecName(); }
    std::string audioCodecName() const override { return real_.audioCodecName(); }
    double bitRate() const override { return real_.bitRate(); }
    // Frames drawn into the video window so far (main thread).
    std::uint64_t framesDrawn() const { return real_.framesDrawn(); }

    void onPlayBuffering() override { forward([](auto& d) { d.onPlayBuffering(); }); }
    void onPlayBufferOK() override {
        ++bufferOK;
        forward([](auto& d) { d.onPlayBufferOK(); });
    }
    void onPlayFinished() override { forward([](auto& d) { d.onPlayFinished(); }); }
    void onPlayFailed(int code) override {
        failure = code;
        ++failed;
        forward([code](auto& d) { d.onPlayFailed(code); });
    }
    void onSubtitleFinished(bool ok) override {
        ++(ok ? subtitleLoaded : subtitleFailed);
        forward([ok](auto& d) { d.onSubtitleFinished(ok); });
    }
    std::atomic<int> subtitleLoaded{0};
    std::atomic<int> subtitleFailed{0};

    // The wrapper hands itself to the real player as its delegate.
    void holdSelf(const std::shared_ptr<ObservedPlayer>& self) { self_ = self; }
    double initPos = -1;
    // When the player was first told to stop (main thread).
    std::optional<platform::Clock::steady_time> stoppedAt;

private:
    template <class F>
    void forward(F&& f) {
        if (auto d = delegate_.lock()) f(*d);
    }
    platform::ui::player::KMacPlayer real_;
    std::weak_ptr<KMacPlayerdelegate> delegate_;
    std::weak_ptr<ObservedPlayer> self_;
};

// A single-file torrent of `clip` named `name`, announced to an opentracker on
// loopback and seeded by aria2c on 127.0.0.2 (at most `uploadLimit` bytes a second
// when not 0).
struct SeededClip {
    support::OpenTracker tracker;
    std::optional<support::TestTorrent> torrent;
    std::optional<support::Aria2Seeder> seeder;

    SeededClip(const std::string& clip, const std::string& name, std::uint64_t uploadLimit = 0) {
        support::TestTorrent::Options made;
        made.contentFile = clip;
        seed(made, name, uploadLimit);
    }
    // A multi-file torrent of the folder `name` holding copies of `clips` (name in the
    // torrent, path of the clip), seeded the same way.
    SeededClip(const std::vector<std::pair<std::string, std::string>>& clips, const std::string& name,
               std::uint64_t uploadLimit = 0) {
        support::TestTorrent::Options made;
        made.contentFiles = clips;
        seed(made, name, uploadLimit);
    }
    // Whether the tracker lists the seeder now (its compact entry: address, then port,
    // both big-endian), asked as a peer that leaves again at once.
    bool listed() {
        std::string entry(6, '\0');
        const in_addr_t address = ::inet_addr(seeder->address().c_str());
        std::memcpy(entry.data(), &address, 4);
        entry[4] = char(seeder->port() >> 8);
        entry[5] = char(seeder->port() & 0xFF);
        const std::string probe = "&peer_id=-PY0001-000000000071&port=9&uploaded=0&downloaded=0&left=1&compact=1&numwant=50";
        const bool found = tracker.rawAnnounce(torrent->infoHashHex(), probe).find(entry) != std::string::npos;
        tracker.rawAnnounce(torrent->infoHashHex(), probe + "&event=stopped");
        return found;
    }

private:
    void seed(support::TestTorrent::Options made, const std::string& name, std::uint64_t uploadLimit) {
        made.name = name;
        made.pieceLengthExponent = 15;
        made.announceUrl = tracker.announceUrl();
        torrent.emplace(made);
        tracker.allow(torrent->infoHashHex());
        seeder.emplace(*torrent, "127.0.0.2", support::SeederAnnounce{tracker.announceUrl(), 2}, uploadLimit);
    }
};

class PlayerScreenFixture : public AppFixture {
public:
    std::vector<std::shared_ptr<platform::ui::player::FakeKMacPlayer>> fakes;
    std::vector<std::shared_ptr<ObservedPlayer>> players;

    // The players of the windows the shell opens from now on (after the launch).
    void installFakePlayers() {
        app().playerServices.makePlayer = [this] {
            fakes.push_back(std::make_shared<platform::ui::player::FakeKMacPlayer>());
            return fakes.back();
        };
    }
    void installObservedPlayers() {
        app().playerServices.makePlayer = [this] {
            auto p = std::make_shared<ObservedPlayer>();
            p->holdSelf(p);
            players.push_back(p);
            return p;
        };
    }

    // A key press and release (the platform's key code) where the window system sends
    // keys: to the focused window, whichever it is. False when no window has the focus.
    bool keyToFocusedWindow(int keyCode) {
        QWindow* focused = QGuiApplication::focusWindow();
        if (!focused) return false;
        QTest::keyClick(focused, Qt::Key(platform::ui::qtKeyFor(keyCode)));
        settle();
        return true;
    }

    // This run's media folder (made on first use).
    std::string folder() {
        if (folder_.empty()) {
            const auto dir = std::filesystem::temp_directory_path() / ("brivano_player_" + std::to_string(::getpid()));
            std::filesystem::create_directories(dir);
            folder_ = dir.string();
        }
        return folder_;
    }
    // A file of that name in the media folder (its content is not read by the
    // recording players).
    std::string makeFile(const std::string& name) {
        const std::string path = folder() + "/" + name;
        std::ofstream(path) << "x";
        return path;
    }
    // A clip made by ffmpeg: `seconds` long, small picture, a tone; `muxOptions` go to
    // its container (e.g. "-movflags +faststart": the index before the media, so a
    // player can start from the file's first bytes).
    std::string makeClip(const std::string& name, int seconds, const std::string& muxOptions = "") {
        const std::string path = folder() + "/" + name;
        const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                                "sine=frequency=440 -t " +
                                std::to_string(seconds) + " -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest " +
                                muxOptions + " '" + path + "' </dev/null";
        if (std::system(cmd.c_str()) != 0) return {};
        return path;
    }
    // A still picture made by ffmpeg: 2 s of the test pattern at one frame a second,
    // small, losslessly coded (the same pixels on every machine).
    std::string makeStill(const std::string& name) {
        const std::string path = folder() + "/" + name;
        const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=1 -t 2 -c:v ffv1 "
                                "-pix_fmt bgr0 '" + path + "' </dev/null";
        if (std::system(cmd.c_str()) != 0) return {};
        return path;
    }
    // The pattern's first frame held for `seconds` (one frame a second, losslessly coded):
    // for a test that must still be playing after a slow step on a loaded machine; its
    // picture is the first frame of makeStill's.
    std::string makeHeldStill(const std::string& name, int seconds) {
        const std::string path = folder() + "/" + name;
        const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=1:duration=1 "
                                "-vf loop=loop=" + std::to_string(seconds - 1) + ":size=1:start=0 -c:v ffv1 "
                                "-pix_fmt bgr0 '" + path + "' </dev/null";
        if (std::system(cmd.c_str()) != 0) return {};
        return path;
    }
    // The engine learns its peers from the tracker when a task starts: waits until the
    // tracker lists the seeder.
    bool waitListed(SeededClip& seeded) {
        return runUntil([&] {
            const bool listed = seeded.listed();
            if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return listed;
        }, std::chrono::seconds(60));
    }
    // The torrent's task as the application adds a local torrent (its files from the
    // seed query), saving into `save`, added to the task manager; null when the seed
    // query ended without the files.
    TaskPtr addLocalTorrentTask(const SeededClip& seeded, const std::string& name, const std::string& save) {
        auto& manager = ZelDownloadTaskManager::sharedInstance();
        manager.listenNetwork(true); // torrent tasks announce only with the network up
        std::filesystem::create_directories(save);
        auto task = std::make_shared<ZelTaskEntity>();
        task->setType("local_bt");
        task->setName(name);
        task->setCacheurl(seeded.torrent->torrentPath());
        task->setSave_Path(save);
        std::optional<TaskPtr> answered;
        manager.addLocalBtTask(task, [&](TaskPtr t) { answered = t; });
        if (!runUntil([&] { return answered.has_value(); }, std::chrono::seconds(60)) || !*answered) return nullptr;
        task->setFile_list(task->seed_list());
        manager.addTask(task);
        return task;
    }
    // The same task stopped at once (the stop through the task queue before this
    // returns): a task that is there but not yet downloading.
    TaskPtr addStoppedLocalTorrentTask(const SeededClip& seeded, const std::string& name, const std::string& save) {
        TaskPtr task = addLocalTorrentTask(seeded, name, save);
        if (!task) return nullptr;
        auto& manager = ZelDownloadTaskManager::sharedInstance();
        manager.stopTask(task);
        dispatch_get_task_queue().sync([] {});
        return task;
    }
    // POSITION_TIME of that path in the database file; "<none>" without a row.
    static std::string positionsInStore(const std::string& fullPath) {
        std::string quoted;
        for (char c : fullPath) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        std::string out =
            support::sqliteRead(databasePath(), "SELECT POSITION_TIME FROM PlayHistory WHERE FULL_PATH = '" + quoted + "'");
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out.empty() ? "<none>" : out;
    }

protected:
    void TearDown() override {
        AppFixture::TearDown();
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

private:
    std::string folder_;
};

} // namespace brivano_test
