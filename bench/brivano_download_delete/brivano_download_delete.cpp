// Deleting 1,000 tasks from the download screen: the select-all box, the delete
// button, "确定" in the confirmation, until the framework's completion has reached the
// screen and the list shows the rest (the empty page), against the framework's
// deleteTasks of the same 1,000 tasks alone, waiting for its completion. Both run in
// one program on the application with its engine in process (offscreen, a home of
// this run's own); the tasks are put in the framework's lists before each round, so
// both ask the engine to delete the same 1,000 tasks. The last line prints the ratio
// of their real times (screen / framework).
#include "AppFixture.hpp"
#include "OwnHomeMain.hpp"

#include "Brivano/classes/UI/Download/ZelDownLoadViewController.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadDeleteAlert.hpp"
#include "Brivano/classes/main/ZelMainViewController.hpp"
#include "DownloadSerivce/ZelDownloadTaskManager.hpp"
#include "base/MainQueue.hpp"
#include "base/NotificationCenter.hpp"
#include "base/SerialQueue.hpp"
#include "ui/Application.hpp"

#include "download_tasks.hpp"
#include "ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QThreadPool>

#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace {
constexpr int kTasks = 1000;

class Session : public brivano_test::AppFixture {
public:
    void TestBody() override {}
    void start() {
        launch();
        if (!app().mainWindowController) throw std::runtime_error("the application did not start");
        screen().view(); // the screen's view, observers and first list
    }
    void stop() { TearDown(); }
    brivano::ZelDownLoadViewController& screen() {
        auto* vc = mainWindow().mainViewController->downloadVC.get();
        return *dynamic_cast<brivano::ZelDownLoadViewController*>(vc);
    }
    // 1,000 tasks in the framework's lists, shown by the screen.
    std::vector<TaskPtr> fill() {
        auto tasks = bench::makeDownloadTasks(kTasks);
        auto& lists = ZelTaskManager::sharedInstance();
        for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) lists.addTask(*it);
        platform::NotificationCenter::defaultCenter().post(AddTasksNotification);
        settle();
        return tasks;
    }
    // Until the task queue has run what was queued and the main queue what it posted.
    void drain() {
        dispatch_get_task_queue().sync([] {});
        settle();
    }
};

Session* g_session = nullptr;

void screenSelectAllAndDelete(benchmark::State& state) {
    Session& s = *g_session;
    auto& screen = s.screen();
    for (auto _ : state) {
        state.PauseTiming();
        s.fill();
        if (!screen.datas || screen.datas->size() != kTasks) throw std::runtime_error("the list does not show the tasks");
        state.ResumeTiming();
        screen.toolBarDeleteBtnclick();
        screen.deleteSelectAllBtn->setState(1);
        screen.deleteSelectAllBtnClick(screen.deleteSelectAllBtn);
        // "确定" once the confirmation runs (the main queue runs inside its modal run).
        platform::mainQueue().async([] {
            if (auto* panel = dynamic_cast<brivano::ZelDownloadDeleteAlert*>(platform::ui::Application::modalWindow()))
                panel->btnClick(panel->OKBtn()->btn());
        });
        screen.toolBarDeleteBtnclick();
        s.runUntil([&] { return ZelTaskManager::sharedInstance().allTasks().empty(); });
        s.drain();
        if (screen.datas && !screen.datas->empty()) throw std::runtime_error("the list still shows tasks");
    }
}
BENCHMARK(screenSelectAllAndDelete)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void frameworkDeleteTasks(benchmark::State& state) {
    Session& s = *g_session;
    for (auto _ : state) {
        state.PauseTiming();
        const auto tasks = s.fill();
        state.ResumeTiming();
        std::atomic<bool> done{false};
        ZelDownloadTaskManager::sharedInstance().deleteTasks(tasks, false, [&] { done = true; });
        s.runUntil([&] { return done.load(); });
    }
}
BENCHMARK(frameworkDeleteTasks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    // As the application's test mains: a home of this run's own (engine with UPnP off),
    // the stop signals blocked before any thread, offscreen Qt, the images.
    support::TempDir home;
    brivano::testing::enterOwnHome(home.path());
    benchmark::Initialize(&argc, argv);
    int rc = 0;
    {
        QApplication qt(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("brivano"));
        brivano::ImageResources::load(brivano::ImageResources::folder(), true);
        try {
            Session session;
            session.start();
            g_session = &session;
            bench::RatioReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            g_session = nullptr;
            session.stop();
            // Names carry their arguments ("frameworkDeleteTasks/iterations:5/real_time").
            const auto timeOf = [&](const std::string& name) {
                for (const auto& [full, time] : reporter.realTimes)
                    if (full.rfind(name + "/", 0) == 0) return time;
                return 0.0;
            };
            const double screen = timeOf("screenSelectAllAndDelete"), framework = timeOf("frameworkDeleteTasks");
            if (screen > 0 && framework > 0)
                std::printf("ratio select all and delete of %d tasks on the screen / the framework's deleteTasks: %.2f\n",
                            kTasks, screen / framework);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_brivano_download_delete: %s\n", e.what());
            rc = 1;
        }
        ZelDownloadTaskManager::sharedInstance().release_kernel();
        platform::ui::MainQueueDriver::uninstall();
        QThreadPool::globalInstance()->waitForDone();
    }
    benchmark::Shutdown();
    return rc;
}
