// The play list's and the watch history's cost over a long list: the player's table
// rebuilt from 5,000 entries (each one's path looked up on disk), the history page's
// refresh of the rows it shows, and a history row filled with each of the 5,000
// entries (a path lookup and a watch-position lookup each), against a bare stat() loop
// over the same paths. Half the paths exist. The last line prints the ratios.
//
// The screens as their tests run them: the application's screens on a virtual clock;
// offscreen Qt, a home of this run's own.
#include "AppFixture.hpp"
#include "PlayerTestSupport.hpp"
#include "screen_bench.hpp"

#include "Brivano/classes/UI/History/ZelHistoryViewController.hpp"
#include "Brivano/classes/main/ZelMainViewController.hpp"

#include "Corbelle/store/ZelPlayHistoryManager.hpp"
#include "Corbelle/store/ZelPlayListManager.hpp"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kEntries = 5000;

class Session : public brivano_test::PlayerScreenFixture {
public:
    void TestBody() override {}
    void start() {
        launchScreens();
        std::vector<corbelle::ZelPlayListModel> entries;
        auto history = corbelle::ZelPlayHistoryManager::shareInstance();
        for (int i = 0; i < kEntries; ++i) {
            const std::string name = "clip " + std::to_string(i) + ".mp4";
            const std::string path = i % 2 ? makeFile(name) : folder() + "/gone " + std::to_string(i) + ".mp4";
            corbelle::ZelPlayListModel m;
            m.full_path = "file://" + folder() + "/" + (i % 2 ? "clip%20" : "gone%20") + std::to_string(i) + ".mp4";
            m.save_path = "file://" + folder();
            m.file_name = name;
            m.size = std::to_string(1000 * i);
            entries.push_back(m);
            paths.push_back(path);
            history->addPlayHistory(*m.full_path, folder(), name, "", std::to_string(1000.0 * i));
        }
        corbelle::ZelPlayListManager::shareInstance()->setPlayListArray(entries);
        auto& screen = *mainWindow().mainViewController;
        screen.historyBtnClick();
        page = dynamic_cast<ZelHistoryViewController*>(screen.historyVC.get());
        page->loadDatas();
        settle();
    }
    void stop() { TearDown(); }
    std::vector<std::string> paths;
    ZelHistoryViewController* page = nullptr;
};

Session* g_session = nullptr;

void bareStat(benchmark::State& state) {
    long found = 0;
    for (auto _ : state)
        for (const auto& path : g_session->paths) {
            struct stat st {};
            found += ::stat(path.c_str(), &st) == 0;
        }
    benchmark::DoNotOptimize(found);
}
BENCHMARK(bareStat)->Unit(benchmark::kMillisecond);

// The table as the panel holds it: in a 250 x 410 scroll view, so that only the rows
// on screen have views.
void listReload(benchmark::State& state) {
    platform::ui::ScrollView scroll({0, 0, 250, 410});
    auto* table = new ZelPlayListTableView();
    scroll.setDocumentView(table);
    for (auto _ : state) table->reload();
    if (table->datasource.size() != std::size_t(kEntries)) state.SkipWithError("the list was not rebuilt");
}
BENCHMARK(listReload)->Unit(benchmark::kMillisecond);

void historyReloadData(benchmark::State& state) {
    for (auto _ : state) g_session->page->reloadData();
    if (g_session->page->tableView->numberOfRows() != kEntries) state.SkipWithError("the page has no rows");
}
BENCHMARK(historyReloadData)->Unit(benchmark::kMillisecond);

void historyFillAll(benchmark::State& state) {
    ZelHistoryTableViewCell cell({0, 0, 1008, 74}, std::make_shared<const brivano::ZelDownloadServices>());
    const auto& entries = corbelle::ZelPlayListManager::shareInstance()->playListArray();
    for (auto _ : state)
        for (const auto& entry : entries) cell.freshenData(entry);
    if (cell.timeLabel->stringValue() == "66:66:66") state.SkipWithError("no fill");
}
BENCHMARK(historyFillAll)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    Session session;
    return bench::runScreenBench(argc, argv, "bench_brivano_playlist", bench::sessionBench(
        session, g_session,
        [](bench::RatioReporter& reporter) {
            const double bare = reporter.times["bareStat"];
            const auto ratio = [bare](double t) { return bare > 0 ? t / bare : 0.0; };
            std::printf("play list over %d entries: bare stat loop %.2f ms; list rebuild %.2f ms (ratio %.2f); "
                        "history refresh of the shown rows %.3f ms (ratio %.3f); history row filled with every "
                        "entry %.2f ms (ratio %.2f)\n",
                        kEntries, bare, reporter.times["listReload"], ratio(reporter.times["listReload"]),
                        reporter.times["historyReloadData"], ratio(reporter.times["historyReloadData"]),
                        reporter.times["historyFillAll"], ratio(reporter.times["historyFillAll"]));
            return bare <= 0 ? 1 : 0;
        }));
}
