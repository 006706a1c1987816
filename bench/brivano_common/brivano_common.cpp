// A ZelBaseTabelView subclass of 1,000 rows, each a ZelLabel and a ZelPointButton:
// reloadData, then a scroll of 60 rows a row at a time; the same on the gallery's
// table of TextField rows grown to 1,000 rows. Both run in one program and the last
// line prints the ratio of their CPU times (base table / gallery). Offscreen Qt.
#include "Brivano/classes/UI/Common/ZelBaseTabelView.hpp"
#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "ui/gallery/Gallery.hpp"

#include "ratio_reporter.hpp"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace ui = platform::ui;

namespace {
constexpr long kRows = 1000;
constexpr int kScrolledRows = 60;
// The 310-high table below shows ten rows of this height at once.
constexpr double kRowHeight = 31;

QApplication& app() {
    // Static because QApplication keeps references to argc and argv, which must live as long as it
    // does.
    static int argc = 1;
    static char name[] = "bench_brivano_common";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        // Must run before the QApplication is constructed, which reads the variable. The final 0
        // leaves a platform already set in the environment in place.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *a;
}

struct TaskTable : brivano::ZelBaseTabelView {
    explicit TaskTable(ui::Rect frame) : ZelBaseTabelView(frame) {
        tableView()->addTableColumn("task", frame.width);
        addSubview(scrollView());
    }
    long numberOfRowsInTableView(ui::TableView&) override { return kRows; }
    double heightOfRow(ui::TableView&, std::int64_t) override { return kRowHeight; }
    ui::View* viewForTableColumn(ui::TableView& t, const std::string&, std::int64_t row) override {
        // A null result means there is no cell to reuse, so one is built and given the identifier
        // that later calls ask for.
        ui::View* cell = t.makeView("task");
        if (!cell) {
            cell = new ui::View;
            cell->setIdentifier("task");
            auto* label = new brivano::ZelLabel({12, 7, 600, 17});
            label->setFont(ui::Font::system(13));
            // The label has to be added before the button, because the cast below takes subview 0
            // to be the label.
            cell->addSubview(label);
            auto* button = new brivano::ZelPointButton({900, 5, 20, 20});
            cell->addSubview(button);
        }
        // Runs for new and reused cells alike, since a reused one still carries another row's
        // text. Row 0 shows "任务 1.mkv".
        static_cast<brivano::ZelLabel*>(cell->subviews()[0])->setStringValue("任务 " + std::to_string(row + 1) + ".mkv");
        return cell;
    }
};

void scrollRows(ui::ScrollView& scroll) {
    // Starts at 1 because callers have already scrolled to 0. The offsets go 31, 62 and so on up
    // to 1860.
    for (int i = 1; i <= kScrolledRows; ++i) scroll.scrollToY(kRowHeight * i);
}

void baseTableReloadAndScroll(benchmark::State& state) {
    app();
    TaskTable table({0, 0, 960, 310});
    for (auto _ : state) {
        // Returns to the top, so that each iteration reloads and scrolls over the same rows
        // instead of starting where the last one ended.
        table.scrollView()->scrollToY(0);
        table.tableView()->reloadData();
        scrollRows(*table.scrollView());
        benchmark::DoNotOptimize(table.tableView()->realizedRows().size());
    }
}
BENCHMARK(baseTableReloadAndScroll)->Unit(benchmark::kMicrosecond);

void galleryTableReloadAndScroll(benchmark::State& state) {
    app();
    auto g = ui::gallery::build();
    // Replaces the gallery's own rows with as many rows, of the same texts, as the base table has.
    // This happens before the loop and is not timed.
    g->rows.clear();
    for (long i = 0; i < kRows; ++i) g->rows.push_back("任务 " + std::to_string(i + 1) + ".mkv");
    for (auto _ : state) {
        g->scroll->scrollToY(0);
        g->table->reloadData();
        scrollRows(*g->scroll);
        benchmark::DoNotOptimize(g->table->realizedRows().size());
    }
}
BENCHMARK(galleryTableReloadAndScroll)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These keys must match the function names, under which BENCHMARK registers them.
    const double base = reporter.times["baseTableReloadAndScroll"];
    const double gallery = reporter.times["galleryTableReloadAndScroll"];
    // The ratio needs both times. A run filtered down to one benchmark prints no ratio, and the
    // check also prevents a division by zero.
    if (base > 0 && gallery > 0)
        std::printf("ratio base table / gallery table (reloadData + %d-row scroll of %ld rows): %.2f\n", kScrolledRows,
                    kRows, base / gallery);
    benchmark::Shutdown();
    return 0;
}
