// SIGTERM while a modal panel waits for its button: the application (the application
// fixture with the real engine, as brivano starts) runs in a child process of the test,
// opens the panel through the screens (about's "软件更新" with the update stand-in's
// "none", a row's delete confirmation, a row's report panel) and says when the panel's
// modal run shows it; the test then sends SIGTERM. The modal run ends, the one shut-down
// runs (one "kxkernel destroy" line) and the process exits 0 (in about two seconds; the
// test allows a minute, for a loaded machine, and prints the time taken). Before, the
// signal's termination waited behind the modal run until somebody pressed its button.
#include "EngineScreenFixture.hpp"
#include "EngineTasks.hpp"

#include "Brivano/classes/UI/Download/ZelDownLoadReportPanel.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadDeleteAlert.hpp"
#include "Brivano/classes/main/ZelLatestVersionPanel.hpp"
#include "Brivano/classes/main/ZelPanels.hpp"
#include "DownloadSerivce/ZelDownloadTaskManager.hpp"

#include "ui/Application.hpp"

#include "base/MainQueue.hpp"

#include "served_files_fixture.hpp"
#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using platform::ui::Application;

namespace modal_stop {

// Set in the child that runs the application.
constexpr char kChildVariable[] = "BRIVANO_MODAL_STOP_CHILD";
constexpr char kShownLine[] = "modal panel shown";

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int linesStartingWith(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
    return n;
}

// Prints kShownLine once the innermost modal run shows a window that `matches`, from
// inside that run (main-queue work runs there).
void sayWhenShown(std::function<bool(platform::ui::Window*)> matches) {
    auto watch = std::make_shared<std::function<void()>>();
    *watch = [watch, matches] {
        if (Application::modalDepth() > 0 && matches(Application::modalWindow())) {
            std::printf("%s\n", kShownLine);
            std::fflush(stdout);
            *watch = nullptr; // the cycle ends here
            return;
        }
        platform::mainQueue().after(5ms, [watch] {
            if (*watch) (*watch)();
        });
    };
    (*watch)();
}

class ModalStop : public brivano_test::EngineScreenFixture, public ::testing::WithParamInterface<std::string> {
protected:
    // The child's part: the application with the panel open until the termination.
    void openPanelAndWaitForTheEnd(const std::string& panel) {
        served_files_test::ServedFiles files({{"m.bin", 4 << 20}}, "sendfile off; limit_rate 64k;");
        launch();
        if (panel == "update_notice") {
            // The manual check's "none": the latest-version notice.
            update().setScript(R"({"/interface/": {"status": 200, "body": "{\"version\":\"2\",\"url\":\")" +
                               update().url("/dl/App.dmg") + R"(\",\"flag\":\"none\",\"info\":\"x\"}"}})");
            sayWhenShown([](platform::ui::Window* w) { return dynamic_cast<ZelLatestVersionPanel*>(w) != nullptr; });
            app().aboutAPP();
            ZelAboutAppPanel* about = nullptr;
            for (platform::ui::Window* w : mainWindow().childWindows())
                if (auto* a = dynamic_cast<ZelAboutAppPanel*>(w)) about = a;
            ASSERT_NE(about, nullptr);
            about->upGradeBtn->performClick();
        } else {
            click(*mainScreen().downLoadBtn);
            const TaskPtr task = brivano_test::dialogHttpTask(files.url("m.bin"), files.save());
            ZelDownloadTaskManager::sharedInstance().addTask(task);
            ASSERT_TRUE(runUntil([&] { return list().indexOf(task) && rowOf(task); }));
            if (panel == "delete_confirmation") {
                sayWhenShown([](platform::ui::Window* w) { return dynamic_cast<brivano::ZelDownloadDeleteAlert*>(w) != nullptr; });
                list().deleteSingleTask(task);
            } else {
                sayWhenShown([](platform::ui::Window* w) { return dynamic_cast<brivano::ZelDownLoadReportPanel*>(w) != nullptr; });
                rowOf(task)->report(); // returns when its modal run has ended
            }
        }
        ASSERT_TRUE(runUntil([] { return Application::isTerminating(); }, 10min)) << "no termination came";
        EXPECT_EQ(Application::modalDepth(), 0u);
    }
};

TEST_P(ModalStop, SigtermEndsTheModalRunAndExitsZero) {
    if (std::getenv(kChildVariable)) {
        openPanelAndWaitForTheEnd(GetParam());
        return;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    support::TempDir dir;
    const std::string log = dir.file("child.out");
    support::ChildProcess child({"/usr/bin/env", std::string(kChildVariable) + "=1", self,
                                 std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
                                log);
    // The launch and the panel take their time on a loaded machine: a safety net only.
    const auto openBy = std::chrono::steady_clock::now() + 5min;
    while (readAll(log).find(kShownLine) == std::string::npos && child.running() &&
           std::chrono::steady_clock::now() < openBy)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(readAll(log).find(kShownLine), std::string::npos) << "the panel did not show\n" << readAll(log);
    ASSERT_TRUE(child.running()) << readAll(log);

    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    const auto signalled = std::chrono::steady_clock::now();
    while (child.running() && std::chrono::steady_clock::now() - signalled < 60s) std::this_thread::sleep_for(10ms);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    ASSERT_FALSE(child.running()) << "still running a minute after SIGTERM\n" << readAll(log);
    std::printf("%s: SIGTERM to exit in %lld ms\n", GetParam().c_str(), static_cast<long long>(took.count()));
    const std::string output = readAll(log);
    EXPECT_TRUE(WIFEXITED(child.status()) && WEXITSTATUS(child.status()) == 0)
        << "wait status " << child.status() << "\n" << output;
    EXPECT_EQ(linesStartingWith(output, "kxkernel destroy uses"), 1) << output;
}

INSTANTIATE_TEST_SUITE_P(Panels, ModalStop, ::testing::Values("update_notice", "delete_confirmation", "report_panel"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace modal_stop
