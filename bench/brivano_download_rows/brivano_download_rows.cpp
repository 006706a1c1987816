// One progress tick of 1,000 tasks: freshenData on 1,000 download rows (each task's
// progress and speed changed), against the same name, size and speed texts set on
// 1,000 sets of plain labels. Both run in one program and the last line prints the
// ratio of their CPU times (rows / labels). Offscreen Qt, a temporary HOME for the
// task lists' database.
#include "Brivano/classes/UI/Common/ZelHelper.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadTableCellView.hpp"
#include "DownloadSerivce/ZelTaskManager.hpp"

#include "download_tasks.hpp"
#include "ratio_reporter.hpp"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace ui = platform::ui;

namespace {
constexpr int kTasks = 1000;

// The application is built once, on the first call, and the pointer is never deleted. QApplication
// keeps references to argc and argv, so these must be static to outlive the lambda.
QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_brivano_download_rows";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        // The last argument 0 keeps a platform already set in the environment, while the 1 below
        // replaces HOME whatever it was. All of these are set before QApplication is constructed,
        // since it reads the platform choice at that point.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        const auto home =
            std::filesystem::temp_directory_path() / ("bench_download_rows_" + std::to_string(::getpid()));
        std::filesystem::create_directories(home / "Documents");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
        return new QApplication(argc, argv);
    }();
    return *a;
}

std::vector<std::shared_ptr<ZelTaskEntity>> makeTasks() { return bench::makeDownloadTasks(kTasks); }

// Progress goes up by one and wraps from 999 to 0. Speed follows the round: round 1 gives 100001,
// round 999 gives 100999 and round 1000 is back at 100000, so both values differ from the previous
// round's.
void tick(std::vector<std::shared_ptr<ZelTaskEntity>>& tasks, int round) {
    for (auto& t : tasks) {
        t->setDownloadProgress((t->downloadProgress() + 1) % 1000);
        t->setDownloadSpeed(100'000 + round % 1000);
    }
}

void rowsFreshen(benchmark::State& state) {
    app();
    // This has to follow app(), which points HOME at the temporary folder.
    ZelTaskManager::sharedInstance().loadAllTasks();
    auto tasks = makeTasks();
    std::vector<std::unique_ptr<brivano::ZelDownloadTableCellView>> rows;
    // The refresh asks the application only for the task list.
    auto services = std::make_shared<brivano::ZelDownloadServices>();
    services->taskList = []() -> ZelTaskManager& { return ZelTaskManager::sharedInstance(); };
    for (auto& t : tasks) {
        rows.push_back(std::make_unique<brivano::ZelDownloadTableCellView>(ui::Rect{0, 0, 900, 74}, services));
        // The first fill happens outside the timed loop, so building the rows and giving them
        // their first task is not measured.
        rows.back()->freshenData(t);
    }
    int round = 0;
    for (auto _ : state) {
        // The setters are timed here and in plainLabels alike, so their cost is in both sides of
        // the ratio.
        tick(tasks, ++round);
        for (int i = 0; i < kTasks; ++i) rows[std::size_t(i)]->freshenData(tasks[std::size_t(i)]);
    }
}
BENCHMARK(rowsFreshen)->Unit(benchmark::kMillisecond);

void plainLabels(benchmark::State& state) {
    app();
    auto tasks = makeTasks();
    struct Labels {
        brivano::ZelLabel name{{26, 36, 300, 16}}, size{{26, 10, 100, 14}}, speed{{700, 30, 40, 14}};
    };
    std::vector<std::unique_ptr<Labels>> labels;
    for (int i = 0; i < kTasks; ++i) labels.push_back(std::make_unique<Labels>());
    int round = 0;
    for (auto _ : state) {
        tick(tasks, ++round);
        for (int i = 0; i < kTasks; ++i) {
            const auto& t = tasks[std::size_t(i)];
            Labels& l = *labels[std::size_t(i)];
            // The name is optional; a task without one gives an empty text.
            l.name.setStringValue(t->name().value_or(""));
            l.size.setStringValue(brivano::ZelHelper::downloadSizeFormat(double(t->size())));
            l.size.sizeToFit();
            // The speed goes through the size formatter, with "/s" appended to make it a rate.
            l.speed.setStringValue(brivano::ZelHelper::downloadSizeFormat(double(t->downloadSpeed())) + "/s");
            l.speed.sizeToFit();
        }
    }
}
BENCHMARK(plainLabels)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The keys must match the function names, under which BENCHMARK registers them.
    const double rows = reporter.times["rowsFreshen"];
    const double labels = reporter.times["plainLabels"];
    // Both times must be positive, which also rules out a division by zero.
    if (rows > 0 && labels > 0)
        std::printf("ratio freshenData of %d rows / the same texts on plain labels: %.2f\n", kTasks, rows / labels);
    benchmark::Shutdown();
    return 0;
}
