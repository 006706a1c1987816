// The main screen's work per event: the badge refreshed on AddTasksNotification while
// the task lists hold 1,000 unfinished tasks (the count read from the lists as the
// application reads it), a switch between two tabs, and one frame (1/60 s) of the
// network banner's fade on a virtual clock with the window drawn. The screen runs with
// the lists of the download framework but without its engine (queue-order saves and
// click reports go nowhere). No reference exists: the times are printed. Offscreen Qt,
// a temporary HOME.
#include "Brivano/classes/UI/Common/ImageResources.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/main/AppDelegate.hpp"
#include "Brivano/classes/main/ZelMainViewController.hpp"

#include "DownloadSerivce/ZelTaskEntity.hpp"
#include "DownloadSerivce/ZelTaskManager.hpp"

#include "ui/Application.hpp"
#include "ui/Window.hpp"

#include "base/Clock.hpp"
#include "base/NotificationCenter.hpp"

#include "ratio_reporter.hpp"

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace ui = platform::ui;

namespace {
constexpr int kTasks = 1000;

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_brivano_main";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        const auto home = std::filesystem::temp_directory_path() / ("bench_brivano_main_" + std::to_string(::getpid()));
        std::filesystem::create_directories(home / "Documents");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
        auto* made = new QApplication(argc, argv);
        brivano::ImageResources::load(brivano::ImageResources::folder(), true);
        return made;
    }();
    return *a;
}

// The main screen in a 1080 x 626 window, on the lists of the download framework.
struct Screen {
    std::unique_ptr<ZelMainViewController> screen;
    std::unique_ptr<ui::Window> window;
    Screen() {
        app();
        ZelMainViewController::Services services =
            AppDelegate::standardMainScreenServices(AppDelegate::standardDownloadServices());
        services.unfinishedCount = [] {
            return std::int64_t(ZelTaskManager::sharedInstance().downloadUnFinishedTasks().size());
        };
        services.saveQueueOrder = [] {};
        services.reportClick = [](const std::string&, const std::string&) {};
        screen = std::make_unique<ZelMainViewController>(services);
        window = std::make_unique<ui::Window>(ui::Rect{0, 0, 1080, 626}, ui::WindowStyleResizable);
        window->setContentView(screen->view());
    }
};

void loadUnfinishedTasks() {
    auto& lists = ZelTaskManager::sharedInstance();
    if (lists.isLoaded() && lists.downloadUnFinishedTasks().size() == kTasks) return;
    lists.loadAllTasks();
    for (int i = 0; i < kTasks; ++i) {
        auto t = std::make_shared<ZelTaskEntity>();
        t->setInfoHash("HASH" + std::to_string(i));
        t->setType("http");
        t->setName("任务 " + std::to_string(i + 1) + ".mkv");
        t->setDownloadState(i % 3 == 0 ? 1 : 2);
        t->setSid(i);
        lists.addTask(t);
    }
}

void badgeRefresh(benchmark::State& state) {
    loadUnfinishedTasks();
    Screen s;
    for (auto _ : state) platform::NotificationCenter::defaultCenter().post(AddTasksNotification, nullptr);
    if (s.screen->downloadCountLabel->stringValue() != "99+") state.SkipWithError("the badge does not say 99+");
    state.counters["unfinished"] = double(ZelTaskManager::sharedInstance().downloadUnFinishedTasks().size());
}
BENCHMARK(badgeRefresh)->Unit(benchmark::kMicrosecond);

void tabSwitch(benchmark::State& state) {
    Screen s;
    bool ranking = false;
    for (auto _ : state) {
        ranking = !ranking;
        if (ranking) s.screen->rankingBtnClick();
        else s.screen->downLoadBtnClick();
    }
}
BENCHMARK(tabSwitch)->Unit(benchmark::kMicrosecond);

void bannerFadeFrame(benchmark::State& state) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    Screen s;
    s.window->orderFront();
    QImage image(s.window->widget()->size(), QImage::Format_ARGB32);
    bool lost = false;
    for (auto _ : state) {
        ui::View* banner = s.screen->netWorkConnectView;
        if (!banner || !banner->presentationOpacity()) {
            // Between fades: the next loss or return starts another (not measured).
            state.PauseTiming();
            lost = !lost;
            platform::NotificationCenter::defaultCenter().post(
                lost ? NETWORKMANAGER_STASTUS_NOTREACHABLE : NETWORKMANAGER_STASTUS_REACHABLE, nullptr);
            state.ResumeTiming();
        }
        ui::MainQueueDriver::advance(std::chrono::microseconds(16667));
        s.window->widget()->render(&image);
    }
}
BENCHMARK(bannerFadeFrame)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("main screen: badge refresh with %d unfinished tasks %.1f us, tab switch %.1f us, "
                "banner fade frame %.1f us\n",
                kTasks, reporter.times["badgeRefresh"], reporter.times["tabSwitch"], reporter.times["bannerFadeFrame"]);
    benchmark::Shutdown();
    return 0;
}
