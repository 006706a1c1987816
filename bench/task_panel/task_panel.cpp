// The new-task panel's costs on a torrent of 10,000 files, all chosen:
//  - stateChange: one downloadStateChange (the total of the chosen files, the free
//    space of the save folder's file system, the warning and the button);
//  - ringDraw: one draw of the 60 x 60 disk-space ring (reads the start-up disk);
//  - handOver: one "立即下载" (the checks, the task folder, addTask:, the creation
//    report, the folder bookmark, the close) until the task queue has done its part;
//  - addTaskAlone: the interface layer's addTask: of the same task until the task queue
//    has done its part.
// The last line prints the first two (CPU time) and the ratio hand-over / addTask:
// alone (real time: the task queue works on its own thread).
//
// The application with its engine as its tests launch it (statistics to the fixture's
// recorder); offscreen Qt, a home of this run's own.
#include "AppFixture.hpp"
#include "screen_bench.hpp"

#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskPanel.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelRoundView.hpp"

#include "DownloadSerivce/ZelDownloadTaskManager.hpp"
#include "support/TempDir.hpp"

#include "base/SerialQueue.hpp"

#include "ui/Window.hpp"

#include <QApplication>
#include <QImage>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace ui = platform::ui;
using TaskPtr = std::shared_ptr<ZelTaskEntity>;

namespace {

constexpr int kFiles = 10000;

class Session : public brivano_test::AppFixture {
public:
    void TestBody() override {}
    void start() { launch(); }
    void stop() { TearDown(); }
};

support::TempDir* g_save = nullptr;

const FileList& files() {
    static const FileList made = [] {
        FileList list;
        for (int i = 0; i < kFiles; ++i) {
            auto f = std::make_shared<ZelTaskFileResp>();
            f->setFile_name("folder/part" + std::to_string(i) + (i % 3 ? ".txt" : ".mkv"));
            f->setFile_size(1000.0 + i);
            list.push_back(f);
        }
        return list;
    }();
    return made;
}

// A torrent task of the 10,000 files with a hash of its own.
TaskPtr task(int n) {
    auto e = std::make_shared<ZelTaskEntity>();
    char hash[41];
    std::snprintf(hash, sizeof hash, "%040d", n + 1);
    e->setType(std::string("bt"));
    e->setName("bench " + std::to_string(n));
    e->setInfoHash(std::string(hash));
    e->setSeed_list(files());
    e->setSave_Path(g_save->path());
    return e;
}

// The tall panel showing the task, every file chosen.
std::unique_ptr<brivano::ZelCreateTaskPanel> panelFor(const TaskPtr& e) {
    auto p = std::make_unique<brivano::ZelCreateTaskPanel>(ui::Rect{0, 0, 451, 375},
                                                           ui::WindowStyleTitled | ui::WindowStyleClosable,
                                                           AppDelegate::standardTaskHandOver());
    p->setTaskEntity(e);
    p->folderList()->selecedFileArray = files();
    return p;
}

int g_next = 0;

// Each timed task leaves the engine and the lists again (untimed), so every round
// starts from the same state.
void removeTask(const TaskPtr& e) {
    auto& manager = ZelDownloadTaskManager::sharedInstance();
    manager.deleteTask(e, true, [] {});
    dispatch_get_task_queue().sync([] {});
}

// The chosen list's debug lines stay out of the report.
struct Quiet {
    Quiet() { std::cout.setstate(std::ios::failbit); }
    ~Quiet() { std::cout.clear(); }
};

void stateChange(benchmark::State& state) {
    Quiet quiet;
    auto p = panelFor(task(g_next++));
    for (auto _ : state) p->downloadStateChange();
    if (!p->diskWarnLabel()->isHidden()) state.SkipWithError("no room for 10,000 small files?");
}
BENCHMARK(stateChange)->Unit(benchmark::kMicrosecond);

void ringDraw(benchmark::State& state) {
    brivano::ZelRoundView ring({0, 0, 60, 60});
    QImage image(ring.size(), QImage::Format_ARGB32);
    for (auto _ : state) ring.render(&image);
}
BENCHMARK(ringDraw)->Unit(benchmark::kMicrosecond);

void handOver(benchmark::State& state) {
    ZelDownloadTaskManager::sharedInstance();   // made, with its engine, before the timing
    Quiet quiet;
    for (auto _ : state) {
        state.PauseTiming();
        const TaskPtr e = task(g_next++);
        auto p = panelFor(e);
        p->orderFront();
        state.ResumeTiming();
        p->downloadButtonClicked();
        dispatch_get_task_queue().sync([] {});
        state.PauseTiming();
        if (!e->hasFile_list() || e->file_list().size() != std::size_t(kFiles)) state.SkipWithError("not handed over");
        p.reset();
        removeTask(e);
        state.ResumeTiming();
    }
}
BENCHMARK(handOver)->Unit(benchmark::kMillisecond)->Iterations(10);

void addTaskAlone(benchmark::State& state) {
    auto& manager = ZelDownloadTaskManager::sharedInstance();
    for (auto _ : state) {
        state.PauseTiming();
        const TaskPtr e = task(g_next++);
        e->setFile_list(files());
        e->setSize(brivano::ZelCreateTaskPanel::needDownloadFileSize(files()));
        state.ResumeTiming();
        manager.addTask(e);
        dispatch_get_task_queue().sync([] {});
        state.PauseTiming();
        removeTask(e);
        state.ResumeTiming();
    }
}
BENCHMARK(addTaskAlone)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    std::unique_ptr<support::TempDir> save;
    Session session;
    return bench::runScreenBench(
        argc, argv, "bench_task_panel",
        {.start = [&] {
             save = std::make_unique<support::TempDir>();
             g_save = save.get();
             session.start();
             return true;
         },
         .stop = [&] {
             session.stop();
             g_save = nullptr;
             save.reset();
         },
         .report = [](bench::RatioReporter& reporter) {
             const double hand = reporter.realTimes["handOver/iterations:10"];
             const double alone = reporter.realTimes["addTaskAlone/iterations:10"];
             std::printf("task panel, %d chosen files: downloadStateChange %.1f us; ring draw %.1f us; hand-over "
                         "%.2f ms, addTask: alone %.2f ms; ratio (hand-over / addTask: alone) %.2f\n",
                         kFiles, reporter.times["stateChange"], reporter.times["ringDraw"], hand, alone,
                         alone > 0 ? hand / alone : 0.0);
             return alone <= 0 ? 1 : 0;
         }});
}
