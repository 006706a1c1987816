// The media result list with 100 sites of 50 sources each, in a view of the sniffer
// panel's size: one pass opens the first site (four sources and "显示更多"), shows all
// 50, deselects, closes it and deselects again, five whole reloads of which two build a
// new group row. Against it, the page-sniff list of 100 resources reloaded five times.
// Both run in one program; the last line prints the ratio of their CPU times (media
// list / page-sniff list).
#include "Brivano/classes/UI/Search/Views/ZelSnifferResultDetailView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferResultView.hpp"

#include "screen_bench.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace ui = platform::ui;

namespace {
constexpr int kSites = 100;
constexpr int kSources = 50;
constexpr int kReloads = 5;
const ui::Rect kPanel{0, 0, 322, 563};

std::unique_ptr<brivano::ZelSnifferResultView> g_media;
std::unique_ptr<brivano::ZelSnifferResultDetailView> g_page;

std::vector<brivano::ZelSearchMediaSiteEntityRef> sites() {
    std::vector<brivano::ZelSearchMediaSiteEntityRef> out;
    for (int s = 0; s < kSites; ++s) {
        auto site = std::make_shared<corbelle::ZelSearchMediaSiteEntity>();
        site->name = "站点 " + std::to_string(s);
        site->sitename = "site" + std::to_string(s) + ".example";
        site->dlcount = std::to_string(kSources);
        site->dllist.emplace();
        for (int i = 0; i < kSources; ++i) {
            corbelle::ZelSearchMediaEntity e;
            e.name = "第 " + std::to_string(i + 1) + " 集 1080p.mkv";
            e.type = "bt";
            site->dllist->push_back(std::move(e));
        }
        out.push_back(std::move(site));
    }
    return out;
}

std::vector<brivano::ZelWebSnifferEntityRef> resources() {
    std::vector<brivano::ZelWebSnifferEntityRef> out;
    for (int r = 0; r < kSites; ++r) {
        auto e = std::make_shared<corbelle::ZelWebSnifferEntity>();
        e->type = "http";
        e->referurl = "http://127.0.0.1/files/" + std::to_string(r) + "/movie.mkv";
        out.push_back(std::move(e));
    }
    return out;
}

void mediaListOpenAllClose(benchmark::State& state) {
    ui::TableView& table = *g_media->tableView();
    for (auto _ : state) {
        table.selectRow(0);      // opens: four sources and "显示更多"
        g_media->openMoreMsg(1); // all 50
        table.selectRow(-1);
        table.selectRow(0);      // closes
        table.selectRow(-1);
        benchmark::DoNotOptimize(table.numberOfRows());
    }
    if (table.numberOfRows() != kSites) state.SkipWithError("the site did not close");
}
BENCHMARK(mediaListOpenAllClose)->Unit(benchmark::kMicrosecond);

void pageSniffListReload(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < kReloads; ++i) g_page->tableView()->reloadData();
        benchmark::DoNotOptimize(g_page->tableView()->numberOfRows());
    }
}
BENCHMARK(pageSniffListReload)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return bench::runScreenBench(
        argc, argv, "bench_sniffer_lists",
        {.start = [] {
             g_media = std::make_unique<brivano::ZelSnifferResultView>(kPanel);
             g_media->setDataSoureArray(sites());
             g_page = std::make_unique<brivano::ZelSnifferResultDetailView>(kPanel);
             g_page->setDataSoureArray(resources());
             return true;
         },
         .stop = [] {
             g_media.reset();
             g_page.reset();
         },
         .report = [](bench::RatioReporter& reporter) {
             const double media = bench::timeNamed(reporter.times, "mediaListOpenAllClose");
             const double page = bench::timeNamed(reporter.times, "pageSniffListReload");
             std::printf("ratio media list / page-sniff list (%d reloads; %d sites of %d sources against %d rows): "
                         "%.2f\n",
                         kReloads, kSites, kSources, kSites, page > 0 ? media / page : 0.0);
             return media <= 0 || page <= 0 ? 1 : 0;
         }});
}
