// The player's event path: one callback from the player (buffering begun) through its
// forwarder and the main queue to the controller's handling; and the loading overlay's
// frame animation over one second of its 60 Hz ticks, against the same second of the
// player screen's main loop with the overlay hidden (its one-second timers only). The
// last line prints the ratio (animated / idle).
//
// The player screen as its tests run it: the application's screens on a virtual clock
// (moved by the benchmark), the recording player, reports kept and dropped; offscreen
// Qt, a home of this run's own.
#include "AppFixture.hpp"
#include "PlayerEventsSupport.hpp"
#include "PlayerTestSupport.hpp"
#include "screen_bench.hpp"

#include "Brivano/classes/UI/Player/ZelPlayerLoadingView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"

#include "ui/Application.hpp"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The reports are kept by the recording reporter; it is emptied now and then.
class Session : public brivano_test::PlayerScreenFixture {
public:
    void TestBody() override {}
    void start() {
        launchScreens();
        installFakePlayers();
        app().playerServices.reporter = [this]() -> corbelle::KXReport& { return reports; };
        app().openPlayerWindow(brivano::localPlayItem(makeFile("bench.mp4")));
        fakes.back()->emitBufferOK();
        settle();
    }
    void stop() {
        TearDown();
    }
    ZelPlayerViewController& controller() { return *app().playerWindow->playerViewController; }
    brivano_test::RecordingReporter reports;
};

Session* g_session = nullptr;

void callbackHop(benchmark::State& state) {
    Session& s = *g_session;
    auto& player = *s.fakes.back();
    auto& c = s.controller();
    for (auto _ : state) {
        player.emitBuffering();
        platform::ui::MainQueueDriver::pump();
    }
    if (!c.stuckInd || c.loadingView->isHidden()) state.SkipWithError("the buffering was not handled");
    player.emitBufferOK();
    s.settle();
    s.reports.sent.clear();
}
BENCHMARK(callbackHop)->Unit(benchmark::kMicrosecond);

// One second of the main loop, the loading overlay animating or hidden.
void second(benchmark::State& state, bool animated) {
    Session& s = *g_session;
    auto& loading = *s.controller().loadingView;
    if (animated) loading.showLoading();
    else loading.hideLoading();
    for (auto _ : state) s.advance(1s);
    if (animated != !loading.imageView->animationKeys().empty()) state.SkipWithError("the animation state changed");
    loading.hideLoading();
    s.reports.sent.clear();
}
void loadingSecond(benchmark::State& state) { second(state, true); }
void idleSecond(benchmark::State& state) { second(state, false); }
BENCHMARK(loadingSecond)->Unit(benchmark::kMicrosecond);
BENCHMARK(idleSecond)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    Session session;
    return bench::runScreenBench(argc, argv, "bench_player_events", bench::sessionBench(
        session, g_session,
        [](bench::RatioReporter& reporter) {
            const double loading = reporter.times["loadingSecond"];
            const double idle = reporter.times["idleSecond"];
            std::printf("player events: callback hop %.2f us; one second of the loading "
                        "animation %.1f us, idle %.1f us; ratio (animated / idle) %.2f\n",
                        reporter.times["callbackHop"], loading, idle,
                        idle > 0 ? loading / idle : 0.0);
            return idle <= 0 ? 1 : 0;
        }));
}
