// The control bar's cost: one tick of the time refresh (labels, slider and buffered
// part from the player's getters) with the bar's repaint; and one video frame drawn by
// mpv's software renderer at the window's size and painted with the bar over it,
// against the same frame painted without the bar. The last line prints the ratio
// (with bar / without).
//
// The player screen as its tests run it: the application's screens on a virtual clock
// (its timers stand still), the libmpv player without sound drawing in software on a
// still picture made by ffmpeg, paused on its first frame; offscreen Qt, a home of this
// run's own.
#include "AppFixture.hpp"
#include "PlayerTestSupport.hpp"
#include "screen_bench.hpp"

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerControlViews.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerLoadingView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"

#include <QApplication>
#include <QImage>
#include <QResizeEvent>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

class Session : public brivano_test::PlayerScreenFixture {
public:
    void TestBody() override {}
    void start() {
        launchScreens();
        installObservedPlayers();
        const std::string still = makeStill("bench.mkv");
        if (still.empty()) throw std::runtime_error("ffmpeg made no still picture");
        app().openPlayerWindow(brivano::localPlayItem(still));
        auto& p = *players.back();
        if (!waitFor([&] { return (p.bufferOK > 0 && p.framesDrawn() > 0) || p.failed > 0; }) || p.failed > 0)
            throw std::runtime_error("no frame from the player");
        // Paused on its first frame: the picture stays and the end never comes.
        controller().playBtnClick();
        if (!waitFor([&] { return p.isPaused() && controller().loadingView->isHidden(); }))
            throw std::runtime_error("the player did not pause");
        // The video view: the one child of the video window's content view.
        auto* content = static_cast<QWidget*>(controller().playerSubWindow->contentView());
        video = content->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        if (!video) throw std::runtime_error("no video view");
    }
    void stop() { TearDown(); }
    ZelPlayerViewController& controller() { return *app().playerWindow->playerViewController; }
    brivano_test::ObservedPlayer& player() { return *players.back(); }

    // mpv draws the current frame again: the video view redraws on a resize event.
    void drawFrame() {
        QResizeEvent resize(video->size(), video->size());
        QApplication::sendEvent(video, &resize);
    }

    QWidget* video = nullptr;

private:
    // Runs Qt's events and the main queue's ready work until `done` (real time: mpv
    // runs on its own threads); false after a minute.
    bool waitFor(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

Session* g_session = nullptr;

void timerTick(benchmark::State& state) {
    Session& s = *g_session;
    auto& c = s.controller();
    QImage bar(c.bottomView->size(), QImage::Format_ARGB32);
    for (auto _ : state) {
        c.onPlayTimer();
        c.bottomView->render(&bar);
    }
    if (c.durationTimeLabel->stringValue() != "/00:00:02") state.SkipWithError("the refresh did not run");
}
BENCHMARK(timerTick)->Unit(benchmark::kMicrosecond);

void frame(benchmark::State& state, bool withBar) {
    Session& s = *g_session;
    auto& c = s.controller();
    c.bottomView->setHidden(!withBar);
    QWidget* window = s.app().playerWindow->widget();
    QImage image(window->size(), QImage::Format_ARGB32);
    const auto drawnBefore = s.player().framesDrawn();
    for (auto _ : state) {
        s.drawFrame();
        window->render(&image);
    }
    if (s.player().framesDrawn() < drawnBefore + state.iterations()) state.SkipWithError("mpv drew no frame");
    c.bottomView->setHidden(false);
}
void frameWithBar(benchmark::State& state) { frame(state, true); }
void frameWithoutBar(benchmark::State& state) { frame(state, false); }
// mpv's software renderer may scale on threads of its own: the CPU time of the process.
BENCHMARK(frameWithBar)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(frameWithoutBar)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv) {
    Session session;
    return bench::runScreenBench(argc, argv, "bench_player_bar", bench::sessionBench(
        session, g_session,
        [](bench::RatioReporter& reporter) {
            const double with = bench::timeNamed(reporter.times, "frameWithBar");
            const double without = bench::timeNamed(reporter.times, "frameWithoutBar");
            const double withReal = bench::timeNamed(reporter.realTimes, "frameWithBar");
            const double withoutReal = bench::timeNamed(reporter.realTimes, "frameWithoutBar");
            std::printf("player bar: time refresh with repaint %.2f us; software-drawn video frame with the bar "
                        "%.1f us, without %.1f us (CPU); ratio (with / without) %.2f CPU, %.2f real time\n",
                        bench::timeNamed(reporter.times, "timerTick"), with, without,
                        without > 0 ? with / without : 0.0, withoutReal > 0 ? withReal / withoutReal : 0.0);
            return without <= 0 ? 1 : 0;
        }));
}
