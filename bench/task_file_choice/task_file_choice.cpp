// The file-choice table's work on large torrents: with 10,000 and 50,000 files, one
// round sets the entity, clicks select-all, reloads and toggles 100 rows' check boxes;
// against it, the bare platform table with three plain label columns over the same
// rows doing one reloadData. Both run in one program; the last lines print the ratio of
// their CPU times per size. The chosen list's debug lines are silenced while timing.
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelFolderTableView.hpp"

#include "ui/TableView.hpp"
#include "ui/Window.hpp"

#include "ratio_reporter.hpp"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

namespace ui = platform::ui;

namespace {

// Makes the one QApplication on the first call and hands out the same one afterwards. It is not
// deleted, and argc, name and argv are static because Qt keeps using them for as long as the
// application exists. Both benchmarks call this before they make a window.
QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_task_file_choice";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        // Has to come before the constructor, which picks the platform plugin. The last argument 0
        // leaves a value already set in the environment alone.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *a;
}

// Every third file, from 0 on, is an .mkv and the rest are .txt: file 3 is "folder/part3.mkv" with
// size 3000, file 4 is "folder/part4.txt" with size 4000. File 0 has size 0.
std::shared_ptr<ZelTaskEntity> entityOf(long files) {
    FileList list;
    for (long i = 0; i < files; ++i) {
        auto f = std::make_shared<ZelTaskFileResp>();
        f->setFile_name("folder/part" + std::to_string(i) + (i % 3 ? ".txt" : ".mkv"));
        f->setFile_size(double(i) * 1000);
        list.push_back(f);
    }
    auto e = std::make_shared<ZelTaskEntity>();
    e->setType(std::string("bt"));
    e->setSeed_list(list);
    return e;
}

void fileChoice(benchmark::State& state) {
    app();
    const auto entity = entityOf(state.range(0));
    ui::Window window({0, 0, 415, 210}, ui::WindowStyleBorderless);
    window.setContentView(new ui::View({0, 0, 415, 210}));
    // With failbit set, inserts into std::cout do nothing. The clear() after the loop must stay,
    // or later output through std::cout would be lost as well.
    std::cout.setstate(std::ios::failbit);
    for (auto _ : state) {
        // A new table each round, so building and deleting it is part of the measured time and no
        // row views carry over from the round before.
        auto* table = new brivano::ZelFolderTableView({0, 0, 415, 210});
        window.contentView()->addSubview(table);
        table->setTaskEntity(entity);
        table->selectedAllButtonClicked();
        table->tableView()->reloadData();
        for (int i = 0; i < 100; ++i) {
            // Cycles through the rows that currently have views, so at least one must exist. With
            // 8 such rows, i = 10 takes index 2.
            const long row = table->tableView()->realizedRows()[std::size_t(i) % table->tableView()->realizedRows().size()];
            // Even i passes false and odd i true. With 8 rows index 2 gets false each time (i = 2,
            // 10, 18); with 7 it alternates (i = 2, 9, 16).
            table->addSelectedFile(row, i % 2 != 0);
        }
        benchmark::DoNotOptimize(table->selecedFileArray.size());
        table->removeFromSuperview();
        delete table;
    }
    std::cout.clear();
}
BENCHMARK(fileChoice)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void bareReload(benchmark::State& state) {
    app();
    // Built once, outside the timing. The data source below captures the list by reference, so it
    // must outlive each table.
    const FileList files = entityOf(state.range(0))->seed_list();
    ui::Window window({0, 0, 415, 210}, ui::WindowStyleBorderless);
    window.setContentView(new ui::View({0, 0, 415, 210}));
    for (auto _ : state) {
        auto* scroll = new ui::ScrollView({0, 25, 415, 185});
        auto* table = new ui::TableView({0, 0, 415, 185});
        // Character 6 of the identifier is its digit, so "folder1" gets width 268 and the other
        // two 75.
        for (const char* id : {"folder1", "folder2", "folder3"}) table->addTableColumn(id, id[6] == '1' ? 268 : 75);
        table->setDataSource({[&](ui::TableView&) { return long(files.size()); },
                              [&](ui::TableView& t, const std::string& column, long row) -> ui::View* {
                                  // A null result means there is no label to reuse for this
                                  // column. The cast holds because the labels made here are the
                                  // only views given out under these identifiers.
                                  auto* label = static_cast<brivano::ZelLabel*>(t.makeView(column));
                                  if (!label) {
                                      label = new brivano::ZelLabel({0, 0, 75, 15});
                                      label->setIdentifier(column);
                                  }
                                  label->setStringValue(files[std::size_t(row)]->file_name().value_or(""));
                                  return label;
                              }});
        table->setDelegate({[](ui::TableView&, long) { return 24.0; }, {}, {}});
        scroll->setDocumentView(table);
        window.contentView()->addSubview(scroll);
        table->reloadData();
        benchmark::DoNotOptimize(table->numberOfRows());
        scroll->removeFromSuperview();
        delete scroll;
    }
}
BENCHMARK(bareReload)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace

// The ratios can only be read after the run, which fills the reporter's times under names such as
// "fileChoice/10000". A size that a filter left out has no positive time and prints no line, which
// also avoids dividing by zero. Times of 30 and 20 would print 1.50.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* size : {"10000", "50000"}) {
        const double choice = reporter.times[std::string("fileChoice/") + size];
        const double bare = reporter.times[std::string("bareReload/") + size];
        if (choice > 0 && bare > 0)
            std::printf("ratio file choice (select-all, reload, 100 toggles) / bare reloadData, %s files: %.2f\n", size,
                        choice / bare);
    }
    benchmark::Shutdown();
    return 0;
}
