// The ranking screens' two costs. (1) A contents reply of 1,000 entries read into the
// envelope and filtered into kept entries, against Poco's bare parse of the same body;
// the last lines print the ratio of their CPU times. (2) The poster requests a table of
// 600 entries sends while it is scrolled from the top to the bottom and back, half a
// row at a time: one per showing of an entry (nothing is cached), printed with the
// number of showings. Offscreen Qt; the posters' host ends in ".invalid", so every
// request fails at once without leaving the machine. The keyword table's scroll is
// bench_ranking_keywords'.
#include "Brivano/classes/UI/Ranking/ZelRankingMediaTableView.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingModel.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingServices.hpp"

#include "Corbelle/remote/HttpClient.hpp"
#include "Corbelle/remote/ResponseObject.hpp"

#include "ratio_reporter.hpp"

#include <Poco/JSON/Parser.h>
#include <QApplication>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

namespace ui = platform::ui;

namespace {

constexpr int kEntries = 1000;
constexpr int kTableEntries = 600;

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_brivano_ranking";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *a;
}

const std::string& contentsBody() {
    static const std::string body = [] {
        std::string s = R"({"retcode":0,"contents":[)";
        for (int i = 0; i < kEntries; ++i) {
            if (i) s += ",";
            const char* rtype = i % 10 == 9 ? "media" : (i % 2 ? "baidu_soft" : "douban_media");
            s += R"({"id":")" + std::to_string(i) + R"(","code":"c)" + std::to_string(i) + R"(","rtype":")" + rtype +
                 R"(","name":"影片名称)" + std::to_string(i) + R"(","release_date":"2019-01-01","area":"中国",)" +
                 R"("poster":"http://img.example/p/)" + std::to_string(i) + R"(.jpg","extend":"","url":"",)" +
                 R"("search_index":")" + std::to_string(100000 - i) + R"(","trend":"up","score":8.5})";
        }
        return s + "]}";
    }();
    return body;
}

void readAndFilter(benchmark::State& state) {
    std::size_t kept = 0;
    for (auto _ : state) {
        auto parsed = corbelle::readJson(contentsBody());
        auto envelope = brivano::rankingContentEntity::fromResponse({}, std::get<corbelle::Json>(parsed));
        const auto data = envelope->filtered();
        kept = data.list->size();
        benchmark::DoNotOptimize(kept);
    }
    state.counters["kept"] = double(kept);
}
BENCHMARK(readAndFilter)->Unit(benchmark::kMillisecond);

void pocoParse(benchmark::State& state) {
    for (auto _ : state) {
        Poco::JSON::Parser parser;
        auto value = parser.parse(contentsBody());
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(pocoParse)->Unit(benchmark::kMillisecond);

// Scrolls a 600-entry table down and back; returns (requests, showings).
std::pair<int, int> scrollRequests() {
    app();
    std::atomic<int> replies{0};
    auto client = std::make_unique<corbelle::HttpClient>([&replies](std::function<void()>) { ++replies; });
    brivano::ZelRankingServices services;
    services.httpClient = [c = client.get()]() -> corbelle::HttpClient& { return *c; };
    auto data = std::make_shared<brivano::rankingContentListData>();
    data->list.emplace();
    for (int i = 0; i < kTableEntries; ++i) {
        auto e = std::make_shared<brivano::rankingContentListItem>();
        e->name = "影片" + std::to_string(i);
        e->rtype = "douban_media";
        e->poster = "http://posters.velmora.invalid/" + std::to_string(i) + ".jpg";
        data->list->push_back(e);
    }
    int showings = 0;
    {
        brivano::ZelRankingMediaTableView table({0, 0, 957, 500}, services);
        table.contentData = data;
        auto* tv = table.tableView();
        std::set<long> shown;
        auto note = [&] {
            std::set<long> now;
            for (long r : tv->realizedRows()) now.insert(r);
            for (long r : now)
                if (!shown.count(r)) showings += std::min(6, kTableEntries - int(r) * 6);
            shown = now;
        };
        table.reload();
        note();
        auto* scroll = table.scrollView();
        for (double y = 0; y <= scroll->maxScrollY(); y += 121.5) {
            scroll->scrollToY(y);
            note();
        }
        for (double y = scroll->maxScrollY(); y >= 0; y -= 121.5) {
            scroll->scrollToY(y);
            note();
        }
        scroll->scrollToY(0);
        note();
    }
    client.reset();  // every request's handler has run once its client is gone
    return {replies.load(), showings};
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.times["readAndFilter"];
    const double poco = reporter.times["pocoParse"];
    if (ours > 0 && poco > 0)
        std::printf("ratio read and filter of %d entries / Poco's bare parse: %.2f\n", kEntries, ours / poco);
    const auto [requests, showings] = scrollRequests();
    std::printf("poster requests of a %d-entry table scrolled down and back: %d (entry showings: %d)\n",
                kTableEntries, requests, showings);
    benchmark::Shutdown();
    return 0;
}
