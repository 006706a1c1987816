// The control bar's cost: one tick of the time refresh (labels, slider and buffered
// part from the player's getters) with the bar's repaint; and one rendering of the
// player window with the bar over the video against the same rendering with the bar
// hidden. The last line prints the ratio (with bar / without).
//
// The player screen as its tests run it: the application's screens on a virtual clock,
// the recording player; offscreen Qt, a home of this run's own.
#include "AppFixture.hpp"
#include "PlayerTestSupport.hpp"
#include "brivano_bench_home.hpp"
#include "ratio_reporter.hpp"

#include "Brivano/classes/UI/Common/ImageResources.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerControlViews.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"
#include "Brivano/classes/main/StopSignals.hpp"

#include <QApplication>
#include <QImage>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

class Session : public brivano_test::PlayerScreenFixture {
public:
    void TestBody() override {}
    void start() {
        launchScreens();
        installFakePlayers();
        app().openPlayerWindow(AppDelegate::localPlayItem(makeFile("bench.mp4")));
        fakes.back()->emitBufferOK();
        settle();
    }
    void stop() { TearDown(); }
    ZelPlayerViewController& controller() { return *app().playerWindow->playerViewController; }
};

Session* g_session = nullptr;

void timerTick(benchmark::State& state) {
    Session& s = *g_session;
    auto& c = s.controller();
    auto& player = *s.fakes.back();
    player.length = 3725000;
    player.playable = 1862500;
    QImage bar(c.bottomView->size(), QImage::Format_ARGB32);
    double position = 0;
    for (auto _ : state) {
        position = position >= 3700000 ? 1000 : position + 1000;
        player.position = position;
        c.onPlayTimer();
        c.bottomView->render(&bar);
    }
    if (c.durationTimeLabel->stringValue() != "/01:02:05") state.SkipWithError("the refresh did not run");
}
BENCHMARK(timerTick)->Unit(benchmark::kMicrosecond);

void frame(benchmark::State& state, bool withBar) {
    Session& s = *g_session;
    auto& c = s.controller();
    c.bottomView->setHidden(!withBar);
    QWidget* window = s.app().playerWindow->widget();
    QImage image(window->size(), QImage::Format_ARGB32);
    for (auto _ : state) window->render(&image);
    c.bottomView->setHidden(false);
}
void frameWithBar(benchmark::State& state) { frame(state, true); }
void frameWithoutBar(benchmark::State& state) { frame(state, false); }
BENCHMARK(frameWithBar)->Unit(benchmark::kMicrosecond);
BENCHMARK(frameWithoutBar)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    StopSignals::block();
    bench::BrivanoBenchHome home("bench_player_bar");
    benchmark::Initialize(&argc, argv);
    int rc = 0;
    {
        QApplication app(argc, argv);
        brivano::ImageResources::load(brivano::ImageResources::folder(), true);
        Session session;
        session.start();
        g_session = &session;
        bench::RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        g_session = nullptr;
        session.stop();
        const double with = reporter.times["frameWithBar"];
        const double without = reporter.times["frameWithoutBar"];
        std::printf("player bar: time refresh with repaint %.2f us; window frame with the bar %.1f us, without "
                    "%.1f us; ratio (with / without) %.2f\n",
                    reporter.times["timerTick"], with, without, without > 0 ? with / without : 0.0);
        if (without <= 0) rc = 1;
    }
    benchmark::Shutdown();
    return rc;
}
