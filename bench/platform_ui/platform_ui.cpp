// The windowing layer against plain QWidgets: building and laying out a tree the size
// of the main screen (a bar of four buttons with a badge, a right area with a page of
// labels, a banner), and one frame of scrolling a 60-row table. Offscreen Qt. Also a
// 1,000-row table's relayout after a window resize, as the scroll view does it, against
// the same relayout by reloadData.
#include "ui/Controls.hpp"
#include "ui/TableView.hpp"
#include "ui/Window.hpp"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace platform::ui;

namespace {
QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_platform_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *a;
}

void mainScreenTree(benchmark::State& state) {
    app();
    for (auto _ : state) {
        auto root = std::make_unique<View>(Rect{0, 0, 1080, 624});
        auto* bar = new View({0, 0, 72, 624});
        bar->setAutoresizingMask(ViewHeightSizable);
        bar->setBackgroundColor(Color::rgb255(33, 33, 63, 0.98));
        root->addSubview(bar);
        for (int i = 0; i < 4; ++i) {
            auto* b = new Button({0, 540 - 51.0 * i, 72, 51});
            b->setAutoresizingMask(ViewMinYMargin);
            bar->addSubview(b);
        }
        auto* right = new View({72, 0, 1008, 624});
        right->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
        root->addSubview(right);
        for (int i = 0; i < 40; ++i) {
            auto* label = new TextField({24, 580 - 14.0 * i, 400, 14});
            label->setAutoresizingMask(ViewMinYMargin | ViewWidthSizable);
            label->setStringValue("label " + std::to_string(i));
            right->addSubview(label);
        }
        auto* banner = new View({72, 0, 1008, 34});
        banner->setAutoresizingMask(ViewWidthSizable | ViewMaxYMargin);
        root->addSubview(banner);
        root->setFrame({0, 0, 1200, 700});
        benchmark::DoNotOptimize(banner->geometry());
    }
}
BENCHMARK(mainScreenTree);

void mainScreenTreePlainWidgets(benchmark::State& state) {
    app();
    for (auto _ : state) {
        auto root = std::make_unique<QWidget>();
        root->setGeometry(0, 0, 1080, 624);
        auto* bar = new QWidget(root.get());
        bar->setGeometry(0, 0, 72, 624);
        for (int i = 0; i < 4; ++i) (new QWidget(bar))->setGeometry(0, 33 + 51 * i, 72, 51);
        auto* right = new QWidget(root.get());
        right->setGeometry(72, 0, 1008, 624);
        for (int i = 0; i < 40; ++i) (new QWidget(right))->setGeometry(24, 30 + 14 * i, 400, 14);
        auto* banner = new QWidget(root.get());
        banner->setGeometry(72, 590, 1008, 34);
        // The same resize by hand.
        root->setGeometry(0, 0, 1200, 700);
        bar->setGeometry(0, 0, 72, 700);
        right->setGeometry(72, 0, 1128, 700);
        for (QObject* o : right->children())
            if (auto* w = qobject_cast<QWidget*>(o)) w->setGeometry(w->x(), w->y(), w->width() + 120, w->height());
        banner->setGeometry(72, 666, 1128, 34);
        benchmark::DoNotOptimize(banner->geometry());
    }
}
BENCHMARK(mainScreenTreePlainWidgets);

// Gives a table `count` text rows of 31 points, their views reused by identifier, and loads them.
void fillRows(TableView* table, long count) {
    table->setDataSource({[count](TableView&) { return count; },
                          [](TableView& t, const std::string&, long row) -> View* {
                              auto* cell = static_cast<TextField*>(t.makeView("cell"));
                              if (!cell) {
                                  cell = new TextField;
                                  cell->setIdentifier("cell");
                              }
                              cell->setStringValue("row " + std::to_string(row));
                              return cell;
                          }});
    table->setDelegate({[](TableView&, long) { return 31.0; }, {}, {}});
    table->reloadData();
}

void tableScrollFrame(benchmark::State& state) {
    app();
    ScrollView scroll({0, 0, 960, 310});
    auto* table = new TableView({0, 0, 960, 310});
    table->addTableColumn("name", 960);
    scroll.setDocumentView(table);
    fillRows(table, 60);
    double y = 0;
    for (auto _ : state) {
        y = y >= scroll.maxScrollY() ? 0 : y + 31;
        scroll.scrollToY(y);
        benchmark::DoNotOptimize(table->realizedRows().size());
    }
}
BENCHMARK(tableScrollFrame);

void tableScrollFramePlainWidgets(benchmark::State& state) {
    app();
    QWidget clip;
    clip.setGeometry(0, 0, 960, 310);
    auto* document = new QWidget(&clip);
    document->setGeometry(0, 0, 960, 60 * 31);
    for (int i = 0; i < 60; ++i) (new QWidget(document))->setGeometry(0, 31 * i, 960, 31);
    int y = 0;
    for (auto _ : state) {
        y = y >= 60 * 31 - 310 ? 0 : y + 31;
        document->move(0, -y);
        benchmark::DoNotOptimize(document->geometry());
    }
}
BENCHMARK(tableScrollFramePlainWidgets);
// A window of the main screen's size whose right area holds a scroll view with a
// 1,000-row table of 31-point rows; each iteration resizes the window between two
// widths. With `reload`, the table is also reloaded after each resize (what a screen
// had to do before the table followed its clip view).
struct ThousandRows {
    Window window{{0, 0, 1080, 622}, WindowStyleTitled | WindowStyleResizable};
    ScrollView* scroll;
    TableView* table;
    ThousandRows() {
        scroll = new ScrollView({72, 0, 1008, 622});
        scroll->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
        window.contentView()->addSubview(scroll);
        table = new TableView({0, 0, 1008, 622});
        table->addTableColumn("task", 1008);
        scroll->setDocumentView(table);
        fillRows(table, 1000);
        scroll->scrollToY(500 * 31);
    }
};

void tableRelayoutAfterWindowResize(benchmark::State& state, bool reload) {
    app();
    ThousandRows t;
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        t.window.setContentSize({wide ? 1200.0 : 1080.0, 622});
        if (reload) t.table->reloadData();
        benchmark::DoNotOptimize(t.table->viewAt(t.table->realizedRows().front())->geometry());
    }
}
void tableRelayoutFollowingTheClipView(benchmark::State& state) { tableRelayoutAfterWindowResize(state, false); }
void tableRelayoutByReloadData(benchmark::State& state) { tableRelayoutAfterWindowResize(state, true); }
BENCHMARK(tableRelayoutFollowingTheClipView);
BENCHMARK(tableRelayoutByReloadData);
} // namespace
