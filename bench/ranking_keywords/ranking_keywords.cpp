// The ranking page's keyword table scrolled: 1,000 entries in 500 rows of two, the
// table's scroll view moved from the top to the bottom one 42-point row a step (each
// row that comes into view is given its entries and restyled in full), against the same
// scroll of a ZelBaseTabelView of 500 rows with one label each, reused under one
// identifier. The last line prints the ratio of their CPU times.
//
// Both tables in windows of their own on the ranking tests' fixture (the application's
// screens on a virtual clock), offscreen Qt, a home of this run's own.
#include "RankingFixture.hpp"
#include "screen_bench.hpp"

#include "Brivano/classes/UI/Common/ZelBaseTabelView.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingModel.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingSoftTableView.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace ui = platform::ui;

namespace {

constexpr int kKeywords = 1000;
constexpr double kRowHeight = 42;

// The same number of rows as the keyword table, one label each.
class LabelTable : public brivano::ZelBaseTabelView {
public:
    explicit LabelTable(ui::Rect frame) : ZelBaseTabelView(frame) {
        tableView()->addTableColumn("name", 864);
        addSubview(scrollView());
        tableView()->reloadData();
    }
    long numberOfRowsInTableView(ui::TableView&) override { return kKeywords / 2; }
    double heightOfRow(ui::TableView&, std::int64_t) override { return kRowHeight; }
    ui::View* viewForTableColumn(ui::TableView& table, const std::string&, std::int64_t row) override {
        auto* label = dynamic_cast<brivano::ZelLabel*>(table.makeView("name"));
        if (!label) {
            label = new brivano::ZelLabel({0, 0, 864, kRowHeight});
            label->setIdentifier("name");
        }
        label->setStringValue("关键词" + std::to_string(row));
        return label;
    }
};

class Session : public brivano_test::RankingFixture {
public:
    void TestBody() override {}
    bool start() {
        SetUp();
        auto data = std::make_shared<brivano::rankingContentListData>();
        data->list.emplace();
        for (int i = 0; i < kKeywords; ++i) {
            auto e = std::make_shared<brivano::rankingContentListItem>();
            e->name = "关键词" + std::to_string(i);
            e->search_index = std::to_string(100000 - i);
            e->trend = i % 3 ? "rise" : "down";
            e->rtype = "baidu_soft";
            data->list->push_back(e);
        }
        keywords = new brivano::ZelRankingSoftTableView({0, 0, 960, 474});
        keywords->contentData = data;
        keywords->reload();
        host(keywords);
        labels = new LabelTable({0, 0, 960, 474});
        host(labels);
        return keywords->tableView()->numberOfRows() == kKeywords / 2 &&
               labels->tableView()->numberOfRows() == kKeywords / 2;
    }
    void stop() { TearDown(); }

    // From the top to the bottom, a row a step, each step's events run; then back to
    // the top for the next round.
    static void scrollThrough(ui::ScrollView* scroll) {
        for (double y = 0; y <= scroll->maxScrollY(); y += kRowHeight) {
            scroll->scrollToY(y);
            settle();
        }
        scroll->scrollToY(0);
        settle();
    }

    brivano::ZelRankingSoftTableView* keywords = nullptr;
    LabelTable* labels = nullptr;
};

Session* g_session = nullptr;

void keywordScroll(benchmark::State& state) {
    for (auto _ : state) Session::scrollThrough(g_session->keywords->scrollView());
}
BENCHMARK(keywordScroll)->Unit(benchmark::kMillisecond);

void labelScroll(benchmark::State& state) {
    for (auto _ : state) Session::scrollThrough(g_session->labels->scrollView());
}
BENCHMARK(labelScroll)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    Session session;
    return bench::runScreenBench(argc, argv, "bench_ranking_keywords", bench::sessionBench(
        session, g_session,
        [](bench::RatioReporter& reporter) {
            const double keywords = bench::timeNamed(reporter.times, "keywordScroll");
            const double labels = bench::timeNamed(reporter.times, "labelScroll");
            std::printf("keyword table of %d entries scrolled top to bottom %.3f ms; one label per row %.3f ms "
                        "(ratio %.2f)\n",
                        kKeywords, keywords, labels, labels > 0 ? keywords / labels : 0.0);
            return keywords <= 0 || labels <= 0 ? 1 : 0;
        },
        "the tables did not come up"));
}
