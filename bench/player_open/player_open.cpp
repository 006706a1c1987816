// The player window's opening: from openPlayerWindow to the first onPlayBufferOK, for a
// local clip and for the engine's /play URL of a completed download task, each against
// the bare player class on the same source (prepare to ready, as bench_player measures
// it) in the same run; the last lines print the ratios (window / bare). And the cost of
// a switch in the open window (the outgoing item's position saved, its player stopped,
// the new player set up and prepared), the time of the openPlayerWindow call. And a
// resume far ahead (30 s into a 40 s, 2 Mbit/s clip) over the engine's /play URL while
// the torrent task downloads at 200,000 B/s, against the same from nginx at limit_rate
// 200k, printing that ratio too (engine / nginx).
//
// The application in this process as its tests run it (AppFixture: the real start-up
// with the engine on loopback, offscreen Qt, a home of this run's own); players are the
// libmpv player without sound, drawing in software. The clip is served to the engine's
// task as a torrent by aria2c on 127.0.0.2, named by an opentracker on loopback.
#include "AppFixture.hpp"
#include "PlayerTestSupport.hpp"
#include "ratio_reporter.hpp"

#include "Brivano/classes/UI/Common/ImageResources.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"
#include "Brivano/classes/main/StopSignals.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"
#include "DownloadSerivce/ZelDownloadTaskManager.hpp"
#include "DownloadSerivce/ZelTaskEntity.hpp"
#include "Corbelle/store/ZelPlayHistoryManager.hpp"
#include "Corbelle/store/ZelPlayListManager.hpp"
#include "ui/player/KMacPlayer.hpp"
#include "player_ready.hpp"

#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

using namespace std::chrono_literals;
using platform::ui::player::KMacPlayer;

namespace {

// The application with its engine, kept for the whole run.
class Session : public brivano_test::PlayerScreenFixture {
public:
    void TestBody() override {}
    void start() {
        brivano_test::LaunchOptions options;
        options.allowLoopbackPeers = true; // the seeder is on 127.0.0.2
        launch(options);
        if (!app().mainWindowController) throw std::runtime_error("the application did not start");
        installObservedPlayers();
    }
    void stop() { TearDown(); }
    // Waits for the newest player's first ready (or failure); false on failure.
    bool waitReady() {
        auto& p = *players.back();
        if (!runUntil([&] { return p.bufferOK > 0 || p.failed > 0; })) return false;
        return p.failed == 0;
    }
    // Closes the player window and waits until its player is stopped.
    void closeWindow() {
        auto keep = app().playerWindow;
        if (!keep) return;
        keep->performClose();
        runUntil([&] { return keep->playerViewController->player == nullptr; });
        players.clear();
    }
};

struct Sources {
    support::TempDir dir;
    std::string clip = dir.file("clip.mp4");
    std::string clip2 = dir.file("clip2.mp4");
    std::string playUrl;  // the engine's /play URL of the completed task of clip.mp4

    Sources() {
        for (const auto& path : {clip, clip2}) {
            const std::string command =
                "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
                "sine=frequency=440:sample_rate=44100 -t 10 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p "
                "-c:a aac -b:a 64k -movflags +faststart '" + path + "'";
            if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
        }
    }
};

Session* g_session = nullptr;
Sources* g_sources = nullptr;

// The application's task of clip.mp4 as a torrent seeded by aria2c on loopback,
// downloaded to its end, and the engine's play URL of its file.
std::string completedTaskPlayUrl(Session& session, const Sources& sources) {
    brivano_test::SeededClip seeded(sources.clip, "clip.mp4");
    if (!session.waitListed(seeded)) throw std::runtime_error("the tracker never listed the seeder");
    const TaskPtr task = session.addLocalTorrentTask(seeded, "clip.mp4", sources.dir.file("save"));
    if (!task) throw std::runtime_error("the seed query ended");
    if (!session.runUntil([&] { return task->downloadState() == DownloadTaskStateFinished; }))
        throw std::runtime_error("the download task did not finish");
    std::string playUrl;
    ZelDownloadTaskManager::sharedInstance().queryTaskFileId(*task->infoHash(), [&](FileList files) {
        for (const auto& f : files)
            if (f && f->file_name() == "clip.mp4" && f->play_url()) playUrl = *f->play_url();
    });
    if (playUrl.empty()) throw std::runtime_error("the engine gave no play URL");
    return playUrl;
}

// An item the window plays from the engine: its local path does not exist, its play
// URL is the engine's.
platform::ui::player::BaseItemRef streamItem(const std::string& playUrl) {
    auto item = brivano::localPlayItem(g_sources->dir.file("elsewhere/clip.mp4"));
    item->play_url = playUrl;
    return item;
}

// One timed opening: openPlayerWindow to the first ready of the new player (started
// at `startAt` ms, from the kind of source `type`, when given); the window closed
// after, untimed. False (the benchmark stopped with an error) when the playback failed
// or did not start so.
bool timedOpen(benchmark::State& state, const platform::ui::player::BaseItemRef& item, const char* type = nullptr,
               std::optional<double> startAt = std::nullopt) {
    Session& s = *g_session;
    const auto start = std::chrono::steady_clock::now();
    s.app().openPlayerWindow(item);
    const bool ready = s.waitReady();
    const auto end = std::chrono::steady_clock::now();
    const bool ok = ready && (!type || s.app().playerWindow->playerViewController->taskType == type) &&
                    (!startAt || s.players.back()->initPos == *startAt);
    s.closeWindow();
    if (!ok) {
        state.SkipWithError("playback failed");
        return false;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    return true;
}

void windowOpen(benchmark::State& state, const std::function<platform::ui::player::BaseItemRef()>& item) {
    for (auto _ : state)
        if (!timedOpen(state, item())) break;
}

// The bare player with the window's player options, without a window.
void bareOpen(benchmark::State& state, const std::string& path) {
    bench::prepareToReady(state, path,
                          KMacPlayer::Options{.nullOutput = true, .untimed = false,
                                              .render = platform::ui::player::VideoRender::Software});
}

void windowLocalClip(benchmark::State& state) {
    windowOpen(state, [] { return brivano::localPlayItem(g_sources->clip); });
}
void bareLocalClip(benchmark::State& state) { bareOpen(state, g_sources->clip); }
void windowTaskPlayUrl(benchmark::State& state) {
    windowOpen(state, [] { return streamItem(g_sources->playUrl); });
}
void bareTaskPlayUrl(benchmark::State& state) { bareOpen(state, g_sources->playUrl); }

// A switch in the open window, alternating between two playing clips: the time of the
// openPlayerWindow call (save, stop, new player, prepare); each new player is waited
// for, untimed, before the next switch.
void switchItem(benchmark::State& state) {
    Session& s = *g_session;
    s.app().openPlayerWindow(brivano::localPlayItem(g_sources->clip));
    bool ok = s.waitReady();
    bool second = true;
    for (auto _ : state) {
        if (!ok) {
            state.SkipWithError("playback failed");
            break;
        }
        const auto item = brivano::localPlayItem(second ? g_sources->clip2 : g_sources->clip);
        second = !second;
        const auto start = std::chrono::steady_clock::now();
        s.app().openPlayerWindow(item);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        ok = s.waitReady();
    }
    s.closeWindow();
}

// A resume far ahead: a 40 s, 2 Mbit/s clip whose saved position is 30 s in, opened in
// the window until the first ready. Over the engine's /play URL while its torrent task
// downloads from a seeder that sends at most 200,000 B/s (a fresh clip, so a fresh
// task, each time), against the same kind of clip from nginx at limit_rate 200k.
constexpr std::uint64_t kResumeRate = 200000;
constexpr double kResumeAt = 30000;

std::string makeResumeClip(const std::string& path, int run) {
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -t 40 -c:v libx264 -preset ultrafast -b:v 2M -maxrate 2M -bufsize 4M "
        "-g 25 -pix_fmt yuv420p -c:a aac -b:a 64k -movflags +faststart -metadata comment=run" +
        std::to_string(run) + " '" + path + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
    return path;
}

// The item is in the play list with a watch position of 30 s.
void saveResumePoint(const platform::ui::player::BaseItem& item) {
    const std::string path = item.full_path.value_or("");
    auto list = corbelle::ZelPlayListManager::shareInstance();
    if (!list->isExsitPlayList(path))
        list->addPlayList(path, item.save_path.value_or(""), item.file_name.value_or(""), "", item.play_url.value_or(""),
                          "", item.infoHash.value_or(""), "1", "00:00");
    auto history = corbelle::ZelPlayHistoryManager::shareInstance();
    if (history->isExsitPlayHistory(path))
        history->updatePositonTime(path, "30000.0");
    else
        history->addPlayHistory(path, item.save_path.value_or(""), item.file_name.value_or(""), "", "30000.0");
}

void resumeOverPlayUrl(benchmark::State& state) {
    Session& s = *g_session;
    int run = 0;
    for (auto _ : state) {
        const std::string name = "resume" + std::to_string(++run) + ".mp4";
        brivano_test::SeededClip seeded(makeResumeClip(g_sources->dir.file(name), run), name, kResumeRate);
        if (!s.waitListed(seeded)) {
            state.SkipWithError("the tracker never listed the seeder");
            break;
        }
        const std::string save = g_sources->dir.file("resume-save" + std::to_string(run));
        const TaskPtr task = s.addLocalTorrentTask(seeded, name, save);
        if (!task) {
            state.SkipWithError("the seed query ended");
            break;
        }
        ZelDownloadTaskManager::sharedInstance().stopTask(task);
        dispatch_get_task_queue().sync([] {});
        auto item = brivano::localPlayItem(save + "/" + name); // not there yet: the task's /play URL
        item->infoHash = task->infoHash().value_or("");
        saveResumePoint(*item);
        if (!timedOpen(state, item, "task", kResumeAt)) break;
    }
}

void resumeFromNginx(benchmark::State& state) {
    support::TempDir www;
    makeResumeClip(www.file("resume.mp4"), 0);
    support::NginxServer nginx(www.path(), "sendfile off; limit_rate 200k;");
    auto item = brivano::localPlayItem(g_sources->dir.file("elsewhere/resume.mp4"));
    item->play_url = nginx.url("/resume.mp4");
    for (auto _ : state) {
        saveResumePoint(*item);
        if (!timedOpen(state, item, "task", kResumeAt)) break;
    }
}

}  // namespace

BENCHMARK(windowLocalClip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(bareLocalClip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(windowTaskPlayUrl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(bareTaskPlayUrl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(switchItem)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(resumeOverPlayUrl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(resumeFromNginx)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    // As the application's test mains: the stop signals blocked before any thread, a
    // home of this run's own (engine with UPnP off), offscreen Qt, the images.
    StopSignals::block();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    support::TempDir home;
    std::filesystem::create_directories(home.file("Documents"));
    setenv("HOME", home.path().c_str(), 1);
    support::engineHomeWithoutUpnp(home.path());
    setenv("XDG_CONFIG_HOME", home.file(".config").c_str(), 1);
    setenv("XDG_DATA_HOME", home.file(".local/share").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", home.file("Documents").c_str(), 1);
    setenv("XDG_CACHE_HOME", home.file(".cache").c_str(), 1);
    std::filesystem::create_directories(home.file("runtime"));
    std::filesystem::permissions(home.file("runtime"), std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", home.file("runtime").c_str(), 1);

    benchmark::Initialize(&argc, argv);
    QApplication qt(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brivano"));
    brivano::ImageResources::load(brivano::ImageResources::folder(), true);

    int rc = 0;
    Session session;
    try {
        Sources sources;
        session.start();
        sources.playUrl = completedTaskPlayUrl(session, sources);
        g_sources = &sources;
        g_session = &session;
        bench::RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        // Names carry their arguments ("windowLocalClip/iterations:10/manual_time").
        const auto timeOf = [&](const std::string& name) {
            for (const auto& [full, time] : reporter.realTimes)
                if (full.rfind(name + "/", 0) == 0) return time;
            return 0.0;
        };
        const auto ratio = [&](const char* what, const char* window, const char* bare) {
            const double w = timeOf(window), b = timeOf(bare);
            if (w > 0 && b > 0) std::printf("ratio %s, window / bare player: %.2f\n", what, w / b);
        };
        ratio("open to ready, local clip", "windowLocalClip", "bareLocalClip");
        ratio("open to ready, /play URL of a completed task", "windowTaskPlayUrl", "bareTaskPlayUrl");
        const double over = timeOf("resumeOverPlayUrl"), nginx = timeOf("resumeFromNginx");
        if (over > 0 && nginx > 0)
            std::printf("ratio resume at 30 s of 40 s at 200,000 B/s, engine /play / nginx: %.2f\n", over / nginx);
        g_session = nullptr;
        g_sources = nullptr;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_player_open: %s\n", e.what());
        rc = 1;
    }
    session.stop();
    platform::ui::MainQueueDriver::uninstall();
    benchmark::Shutdown();
    return rc;
}
