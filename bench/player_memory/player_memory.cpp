// The player window over many plays: resident memory after the 1st and the 20th open
// and close of the same clip (the ratio printed, goal at most 1.1: a closed window
// gives its player, render context, frame buffers and views back), and the time from
// openPlayerWindow to the first frame drawn in the window against the mpv program's
// time to its first frame of the same clip (process start included), with the ratio.
//
// The application in this process as its tests run it (AppFixture: the real start-up
// with the engine on loopback, offscreen Qt, a home of this run's own), with the
// program's own player: libmpv with sound (without a sound device it plays on
// without), the video drawn as this display allows.
#include "AppFixture.hpp"
#include "PlayerTestSupport.hpp"
#include "ratio_reporter.hpp"

#include "Brivano/classes/UI/Common/ImageResources.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"
#include "Brivano/classes/main/MemoryPolicy.hpp"
#include "Brivano/classes/main/StopSignals.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"
#include "ui/player/KMacPlayer.hpp"

#include "support/TempDir.hpp"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;

namespace {

class Session : public brivano_test::PlayerScreenFixture {
public:
    void TestBody() override {}
    void start() {
        launch();
        if (!app().mainWindowController) throw std::runtime_error("the application did not start");
        // The shell's record leaves the maker empty: the program's own player.
    }
    void stop() { TearDown(); }

    // Opens the clip in a new window and waits for its first drawn frame; the time
    // from the call to that frame, or a negative time on failure.
    double openToFirstFrame(const std::string& clip) {
        const auto start = std::chrono::steady_clock::now();
        app().openPlayerWindow(brivano::localPlayItem(clip));
        std::weak_ptr<ZelPlayerViewController> controller = app().playerWindow->playerViewController;
        const bool drawn = runUntil([&] {
            auto c = controller.lock();
            auto* p = c ? dynamic_cast<platform::ui::player::KMacPlayer*>(c->player.get()) : nullptr;
            return p && p->framesDrawn() > 0;
        }, 60s);
        const auto end = std::chrono::steady_clock::now();
        return drawn ? std::chrono::duration<double>(end - start).count() : -1;
    }
    // Closes the window as its button does and waits until it, its controller and its
    // player are gone.
    bool closeWindow() {
        std::weak_ptr<ZelPlayerWindow> window = app().playerWindow;
        if (window.expired()) return true;
        std::weak_ptr<ZelPlayerViewController> controller = app().playerWindow->playerViewController;
        app().playerWindow->performClose();
        return runUntil([&] { return window.expired() && controller.expired(); }, 60s);
    }
};

long residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

Session* g_session = nullptr;
std::string g_clip;

// One open and close of the window per iteration, timed to its first frame.
void windowFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = g_session->openToFirstFrame(g_clip);
        const bool closed = g_session->closeWindow();
        if (seconds < 0 || !closed) {
            state.SkipWithError("no frame drawn, or the window stayed");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

// The mpv program to its first frame of the same clip (its exit ends the time).
void mpvFirstFrame(benchmark::State& state) {
    const std::vector<std::string> args = {"mpv", "--no-config", "--vo=null", "--ao=null", "--really-quiet",
                                           "--frames=1", g_clip};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, "mpv", &actions, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
            !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("mpv failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    posix_spawn_file_actions_destroy(&actions);
}

// Resident memory after the 1st and the 20th open (first frame) and close.
bool memoryOverPlays() {
    constexpr int kPlays = 20;
    long first = 0;
    for (int play = 1; play <= kPlays; ++play) {
        if (g_session->openToFirstFrame(g_clip) < 0 || !g_session->closeWindow()) {
            std::fprintf(stderr, "bench_player_memory: play %d drew no frame or its window stayed\n", play);
            return false;
        }
        const long now = residentBytes();
        if (play == 1) first = now;
        std::printf("resident after play %d: %.1f MiB\n", play, double(now) / (1024 * 1024));
        if (play == kPlays)
            std::printf("ratio resident memory after %d plays / after 1: %.3f (goal at most 1.1)\n", kPlays,
                        double(now) / double(first));
    }
    return true;
}

}  // namespace

BENCHMARK(windowFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(mpvFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
    // As the program's main: the allocator settings and the stop signals before any
    // thread; as the application's test mains: a home of this run's own (engine with
    // UPnP off), offscreen Qt, the images.
    brivano::applyMemoryPolicy();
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
        support::TempDir media;
        g_clip = media.file("clip.mp4");
        const std::string command =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
            "sine=frequency=440:sample_rate=44100 -t 10 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p "
            "-c:a aac -b:a 64k -movflags +faststart '" + g_clip + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
        session.start();
        g_session = &session;
        if (!memoryOverPlays()) rc = 1;
        bench::RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        double window = 0, mpv = 0;
        for (const auto& [name, time] : reporter.realTimes) {
            if (name.rfind("windowFirstFrame/", 0) == 0) window = time;
            if (name.rfind("mpvFirstFrame/", 0) == 0) mpv = time;
        }
        if (window > 0 && mpv > 0)
            std::printf("ratio first frame, player window / mpv program: %.2f\n", window / mpv);
        g_session = nullptr;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_player_memory: %s\n", e.what());
        rc = 1;
    }
    session.stop();
    platform::ui::MainQueueDriver::uninstall();
    benchmark::Shutdown();
    return rc;
}
