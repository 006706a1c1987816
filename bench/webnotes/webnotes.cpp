// The web-history page over a long history: one reload of its table (a height for
// every row, the views of the rows on screen) over 10,000 entries, and one isCollected
// over 10,000 bookmarks (an address none has: the whole list is scanned), each against
// one tidyThisHistoryArray of the 10,000 entries. The page asks for the tidied entry of
// every row; the store tidies again only when the list or the date changed, so a
// reload costs about one tidying. The last lines print the ratios of the CPU times.
// Offscreen Qt; the database in a temporary HOME (on the memory file system when there
// is one), filled once through the store's own steps.
#include "Brivano/classes/UI/WebNote/ZelWebHistoryController.hpp"
#include "Brivano/classes/UI/WebNote/ZelWebNoteManager.hpp"

#include "ratio_reporter.hpp"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

// Under AddressSanitizer: the font library keeps its configuration to exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

constexpr int kEntries = 10000;

std::filesystem::path g_home;

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_webnotes";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        const std::filesystem::path base =
            std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
        g_home = base / ("bench_webnotes_" + std::to_string(::getpid()));
        std::filesystem::create_directories(g_home / "Documents");
        setenv("HOME", g_home.c_str(), 1);
        setenv("XDG_DATA_HOME", (g_home / ".local" / "share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (g_home / ".config").c_str(), 1);
        return new QApplication(argc, argv);
    }();
    return *a;
}

// The shared store with 10,000 visits spread over a year (many day groups) and 10,000
// bookmarks, made once.
brivano::ZelWebNoteManager& filledStore() {
    static brivano::ZelWebNoteManager* store = [] {
        auto& s = brivano::ZelWebNoteManager::shareInstance();
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        s.dispatch_currentQueue().sync([&] {
            for (int i = kEntries - 1; i >= 0; --i) {
                auto e = std::make_shared<corbelle::ZelWebHistoryEntity>();
                e->webURL = "http://site" + std::to_string(i) + ".example/page";
                e->webTitle = "页面 " + std::to_string(i);
                e->keyword = "关键词";
                e->code = "code";
                e->rtype = "1";
                e->time = now - i * (365.0 * 86400 / kEntries);
                s.insertWebEntity(e, true);
                auto mark = std::make_shared<corbelle::ZelWebHistoryEntity>(*e);
                s.insertWebEntity(mark, false);
            }
        });
        return &s;
    }();
    return *store;
}

void historyPageReload(benchmark::State& state) {
    app();
    auto& store = filledStore();
    brivano::ZelWebHistoryController page;
    page.view()->setFrame({0, 0, 1008, 624});
    for (auto _ : state) {
        // A history change before each reload, as a deleted row brings: the marks are
        // due again, so each reload tidies once.
        store.dispatch_currentQueue().sync([&] {
            auto e = store.historyAt(kEntries - 1);
            store.deleteThisHistoryAddress(e);
            store.insertWebEntity(e, true);
        });
        page.reloadData();
    }
    benchmark::DoNotOptimize(page.tableView()->numberOfRows());
}
BENCHMARK(historyPageReload)->Unit(benchmark::kMillisecond);

void isCollectedOverAllBookmarks(benchmark::State& state) {
    app();
    auto& store = filledStore();
    for (auto _ : state) benchmark::DoNotOptimize(store.isCollected("http://nowhere.example/"));
}
BENCHMARK(isCollectedOverAllBookmarks)->Unit(benchmark::kMillisecond);

void tidyOnce(benchmark::State& state) {
    app();
    auto& store = filledStore();
    for (auto _ : state) benchmark::DoNotOptimize(store.tidyThisHistoryArray().size());
}
BENCHMARK(tidyOnce)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double reload = reporter.times["historyPageReload"];
    const double lookup = reporter.times["isCollectedOverAllBookmarks"];
    const double tidy = reporter.times["tidyOnce"];
    if (reload > 0 && tidy > 0)
        std::printf("ratio history page reload over %d entries / one tidyThisHistoryArray: %.2f\n", kEntries,
                    reload / tidy);
    if (lookup > 0 && tidy > 0)
        std::printf("ratio isCollected over %d bookmarks / one tidyThisHistoryArray: %.4f\n", kEntries, lookup / tidy);
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(g_home, ignored);
    return 0;
}
