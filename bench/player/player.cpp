// The player class: time from prepare() to the ready callback for a local file and for
// a loopback nginx URL, each against the mpv program on the same source (started with
// no video or audio output, stopping after its first frame: process start, open and
// first frame), and the cost of a getter on the calling thread while a playback runs
// and its event thread keeps updating the answers. Headless (vo=null, ao=null).
#include "ui/player/KMacPlayer.hpp"
#include "player_ready.hpp"

#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

using namespace platform::ui::player;

namespace {

// The 10 s clip of the player's tests and nginx serving it on 127.0.0.1.
struct Source {
    support::TempDir dir;
    std::string clip = dir.file("clip.mp4");
    std::unique_ptr<support::NginxServer> nginx;

    Source() {
        const std::string command =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
            "sine=frequency=440:sample_rate=44100 -t 10 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p "
            "-c:a aac -b:a 64k -movflags +faststart '" + clip + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
        nginx = std::make_unique<support::NginxServer>(dir.path());
    }
    static Source& get() {
        static Source source;
        return source;
    }
    std::string url() const { return nginx->url("/clip.mp4"); }
};

// The player without audio output, decoding at the clip's pace or, untimed, as fast as
// it can.
KMacPlayer::Options headless(bool untimed) {
    KMacPlayer::Options options;
    options.nullOutput = true;
    options.untimed = untimed;
    return options;
}

// mpv, the program, to its first frame on the same source; its exit ends the time.
void mpvProgram(benchmark::State& state, const std::string& path) {
    const std::vector<std::string> args = {"mpv", "--no-config", "--vo=null", "--ao=null", "--really-quiet",
                                           "--frames=1", path};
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
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    posix_spawn_file_actions_destroy(&actions);
}

void playerLocalFile(benchmark::State& state) {
    bench::prepareToReady(state, Source::get().clip, headless(false));
}
void mpvLocalFile(benchmark::State& state) { mpvProgram(state, Source::get().clip); }
void playerLoopbackUrl(benchmark::State& state) {
    bench::prepareToReady(state, Source::get().url(), headless(false));
}
void mpvLoopbackUrl(benchmark::State& state) { mpvProgram(state, Source::get().url()); }

// currentPlayPosition() on this thread while a playback runs as fast as it decodes.
void getterWhilePlaying(benchmark::State& state) {
    auto ready = std::make_shared<bench::PlayerReady>();
    KMacPlayer player(headless(true));
    player.setDelegate(ready);
    player.setFilePath(Source::get().clip);
    player.prepare();
    if (!ready->wait()) {
        state.SkipWithError("playback failed");
        return;
    }
    player.play();
    double sum = 0;
    for (auto _ : state) {
        sum += player.currentPlayPosition();
        benchmark::DoNotOptimize(sum);
    }
    player.stop();
}

}  // namespace

BENCHMARK(playerLocalFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(mpvLocalFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(playerLoopbackUrl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(mpvLoopbackUrl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(getterWhilePlaying)->Unit(benchmark::kNanosecond);
