// The download list's cost per progress tick of 1,000 tasks. The screen is shown
// offscreen with 1,000 tasks in the framework's lists; one tick posts a refresh
// notification for each task (the screen finds the task in its list and, for a row on
// screen, calls freshenData), and a reading of the list (addDownloadTask) rebuilds the
// entries and reloads the table. The baseline is the lists' own part of the same tick:
// each task's progress and speed set and its downloaded size worked out
// (updateDownloadProgress). The last lines print the ratios of the CPU times.
#include "Brivano/classes/UI/Download/ZelDownLoadViewController.hpp"
#include "DownloadSerivce/ZelTaskManager.hpp"
#include "base/NotificationCenter.hpp"
#include "ui/Window.hpp"

#include "download_tasks.hpp"
#include "ratio_reporter.hpp"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace ui = platform::ui;

namespace {
constexpr int kTasks = 1000;

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_brivano_downloads";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        const auto home = std::filesystem::temp_directory_path() / ("bench_downloads_" + std::to_string(::getpid()));
        std::filesystem::create_directories(home / "Documents");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        return new QApplication(argc, argv);
    }();
    return *a;
}

// 1,000 downloading tasks in the framework's lists (every other a torrent of three files).
std::vector<TaskPtr>& tasks() {
    static std::vector<TaskPtr> made = [] {
        std::vector<TaskPtr> list;
        auto& lists = ZelTaskManager::sharedInstance();
        lists.loadAllTasks();
        for (const auto& t : bench::makeDownloadTasks(kTasks)) {
            lists.addTask(t);
            list.push_back(t);
        }
        return list;
    }();
    return made;
}

void tick(int round) {
    for (auto& t : tasks()) {
        t->setDownloadProgress((t->downloadProgress() + 1) % 1000);
        t->setDownloadSpeed(100'000 + round % 1000);
    }
}

struct Screen {
    // The refreshes ask the application only for the task list.
    brivano::ZelDownLoadViewController controller{[] {
        auto services = std::make_shared<brivano::ZelDownloadServices>();
        services->taskList = []() -> ZelTaskManager& { return ZelTaskManager::sharedInstance(); };
        return services;
    }()};
    ui::Window window{{0, 0, 1008, 624}, ui::WindowStyleBorderless};
    Screen() {
        window.setContentView(controller.view());
        window.makeKeyAndOrderFront();
        QApplication::processEvents();
    }
};

Screen& screen() {
    app();
    tasks();
    static Screen* shown = new Screen;
    return *shown;
}

void refreshTick(benchmark::State& state) {
    screen();
    int round = 0;
    for (auto _ : state) {
        tick(++round);
        for (const auto& t : tasks()) {
            platform::UserInfo info;
            info["object"] = t;
            platform::NotificationCenter::defaultCenter().post(RefreshUINotification, t.get(), std::move(info));
        }
    }
}
BENCHMARK(refreshTick)->Unit(benchmark::kMillisecond);

void readList(benchmark::State& state) {
    Screen& s = screen();
    for (auto _ : state) s.controller.addDownloadTask();
}
BENCHMARK(readList)->Unit(benchmark::kMillisecond);

void listsTick(benchmark::State& state) {
    app();
    int round = 0;
    for (auto _ : state) {
        tick(++round);
        for (const auto& t : tasks()) ZelTaskManager::sharedInstance().updateDownloadProgress(t);
    }
}
BENCHMARK(listsTick)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double refresh = reporter.times["refreshTick"];
    const double read = reporter.times["readList"];
    const double lists = reporter.times["listsTick"];
    if (refresh > 0 && lists > 0)
        std::printf("ratio %d refresh notifications on the screen / the lists' tick: %.2f\n", kTasks, refresh / lists);
    if (read > 0 && lists > 0)
        std::printf("ratio a reading of %d tasks by the screen / the lists' tick: %.2f\n", kTasks, read / lists);
    benchmark::Shutdown();
    return 0;
}
