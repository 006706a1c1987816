// The right-click menu's cost: one open (the backdrop over the view, the subtitle
// submenu copying a list of 20 server entries and 18 tracks, 40 rows, the menu, the
// picture and sound panels) and close (all of them taken out of the view and dropped
// once the events run), against one open and close of the settings popover by its
// button. The last line prints the ratio (menu / popover).
//
// The player screen as its tests run it: the application's screens on a virtual clock,
// the recording player; offscreen Qt, a home of this run's own.
#include "AppFixture.hpp"
#include "PlayerTestSupport.hpp"
#include "screen_bench.hpp"

#include "Brivano/classes/UI/Player/ZelPlayerRightClickView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"

#include "ui/TableView.hpp"

#include <QApplication>
#include <QEvent>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

namespace {

class Session : public brivano_test::PlayerScreenFixture {
public:
    void TestBody() override {}
    void start() {
        launchScreens();
        installFakePlayers();
        app().openPlayerWindow(brivano::localPlayItem(makeFile("bench.mp4")));
        settle();
        controller().onPlayBufferOK();
        settle();
        for (int i = 0; i < 18; ++i) fakes.back()->tracks.push_back("track " + std::to_string(i));
        auto* table = controller().tableView;
        table->subtitleList.emplace();
        for (int i = 0; i < 20; ++i) {
            auto item = std::make_shared<ZelPlayerSubListItem>();
            item->language = "entry " + std::to_string(i);
            table->subtitleList->push_back(item);
        }
        table->reload();
        if (table->numberOfRows() != 40) throw std::runtime_error("the subtitle list has no 40 rows");
    }
    void stop() { TearDown(); }
    ZelPlayerViewController& controller() { return *app().playerWindow->playerViewController; }
};

Session* g_session = nullptr;

void rightClickMenu(benchmark::State& state) {
    auto& c = g_session->controller();
    bool built = true;
    for (auto _ : state) {
        c.rightMouseClicked(300, 528);
        built = built && c.rightClickBackgroundView &&
                c.rightClickBackgroundView->rightClickSubtitleTableView->tableView()->numberOfRows() == 40;
        c.cancelRightClickView();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the dropped views go
    }
    if (!built) state.SkipWithError("the menu was not built whole");
}
BENCHMARK(rightClickMenu)->Unit(benchmark::kMicrosecond);

void settingsPopover(benchmark::State& state) {
    auto& c = g_session->controller();
    bool shown = true;
    for (auto _ : state) {
        c.otherBtnClick();
        shown = shown && c.hiddenSettingView == false;
        c.otherBtnClick();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (!shown) state.SkipWithError("the popover did not open");
}
BENCHMARK(settingsPopover)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    Session session;
    return bench::runScreenBench(argc, argv, "bench_player_menu", bench::sessionBench(
        session, g_session,
        [](bench::RatioReporter& reporter) {
            const double menu = bench::timeNamed(reporter.times, "rightClickMenu");
            const double popover = bench::timeNamed(reporter.times, "settingsPopover");
            std::printf("player menu: right-click menu open and close %.1f us, settings "
                        "popover open and close %.1f us; ratio (menu / popover) %.1f\n",
                        menu, popover, popover > 0 ? menu / popover : 0.0);
            return popover <= 0 ? 1 : 0;
        }));
}
