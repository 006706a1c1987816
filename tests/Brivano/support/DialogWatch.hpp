// A task creation entry for screen tests whose framework and hand-over do nothing, and
// a watch over the dialogs it opens: a dialog counts as opened when its window becomes
// key. The wait dialog is noted with its task and the entry's report values and closed
// at once (which ends its modal run); the new-task panel is noted and stays open until
// takeOpened() or closePanel() closes it. The task-creation-failed alert is noted
// ("fail", with its message) and ended by its "重试".
//
// Header-only; main thread.
#pragma once

#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskCommon.hpp"

#include "AppFixture.hpp"

#include "base/Clock.hpp"
#include "base/MainQueue.hpp"
#include "base/NotificationCenter.hpp"
#include "ui/Window.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace brivano_test {

class DialogWatch {
public:
    using TaskPtr = std::shared_ptr<ZelTaskEntity>;
    struct Opened {
        std::string dialog; // "wait" or "panel"
        TaskPtr task;
        platform::Clock::steady_time at;
        std::string siteName, mname, keyword;
        std::string text; // an alert's message
    };

    DialogWatch() {
        entry.seedFramework.addSeedTask = [](const TaskPtr&, brivano::ZelSeedFramework::Completion) {};
        entry.seedFramework.addLocalBtTask = [](const TaskPtr&, brivano::ZelSeedFramework::Completion) {};
        entry.seedFramework.cancelSeedQuery = [](const TaskPtr&) {};
        entry.handOver.addTask = [](const TaskPtr&) {};
        entry.handOver.downloadTask = [](const TaskPtr&) {};
        entry.handOver.addBookmark = [](const std::string&) {};
        entry.handOver.freeSpace = [](const std::string&) { return std::int64_t(1) << 40; };
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            platform::ui::notification::WindowDidBecomeKey, [this](const platform::Notification& n) { note(n); });
    }
    ~DialogWatch() {
        platform::NotificationCenter::defaultCenter().removeObserver(token_);
        closePanel();
    }
    DialogWatch(const DialogWatch&) = delete;
    DialogWatch& operator=(const DialogWatch&) = delete;

    void closePanel() {
        if (entry.taskPanel()) entry.taskPanel()->performClose();
        AppFixture::settle();
    }
    // The dialogs opened since the last call, the panel closed.
    std::vector<Opened> takeOpened() {
        closePanel();
        return std::exchange(opened, {});
    }
    static std::string dialogs(const std::vector<Opened>& list) {
        std::string out;
        for (const auto& o : list) out += (out.empty() ? "" : ",") + o.dialog;
        return out;
    }

    brivano::ZelCreateTaskCommon entry;
    std::vector<Opened> opened;

private:
    void note(const platform::Notification& n) {
        const auto same = [&](platform::ui::Window* w) { return w && n.sender == static_cast<const void*>(w); };
        brivano::ZelCreateTaskAlert* alert = entry.taskAlert();
        brivano::ZelCreateTaskPanel* taskPanel = entry.taskPanel();
        const auto keep = [&](const char* dialog, TaskPtr task) {
            opened.push_back({dialog, std::move(task), platform::clock().now(), entry.siteName, entry.mname,
                              entry.keyword});
        };
        if (same(alert)) {
            keep("wait", alert->taskEntity());
            platform::mainQueue().async([this] {
                if (entry.taskAlert()) entry.taskAlert()->performClose();
            });
        } else if (same(taskPanel)) {
            keep("panel", taskPanel->taskEntity());
        } else if (brivano::ZelDownloadAlert* failed = entry.diskAlert(); same(failed)) {
            // The task-creation-failed alert: noted with its text, ended by its "重试".
            const bool failLayout = !failed->taskLabel()->isHidden() && !failed->retryButton()->isHidden();
            keep(failLayout ? "fail" : "alert", nullptr);
            opened.back().text = failed->taskLabel()->stringValue();
            platform::mainQueue().async([this] {
                if (entry.diskAlert()) entry.diskAlert()->retryButtonClicked();
            });
        }
    }

    platform::NotificationCenter::ObserverToken token_ = 0;
};

} // namespace brivano_test
