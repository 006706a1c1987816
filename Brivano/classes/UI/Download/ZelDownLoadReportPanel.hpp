// ZelDownLoadReportPanel: the panel in which the user reports a task's resource. Until
// the panel's own reasons, texts and countdown are built, it shows the task's name in
// `nameTextFiled` and holds the task (`data`) and the countdown timer (`closeTimer`,
// none until a countdown runs); whoever opens it runs it as the application's modal
// window and ends that run when it closes.
// Threads: main thread only.
#pragma once

#include "DownloadSerivce/ZelTaskManager.hpp"
#include "base/Timer.hpp"
#include "ui/Controls.hpp"
#include "ui/Window.hpp"

#include <optional>

namespace brivano {

class ZelDownLoadReportPanel : public platform::ui::Window {
public:
    ZelDownLoadReportPanel(platform::ui::Rect contentRect, unsigned styleMask);

    platform::ui::TextField* nameTextFiled() const { return nameTextFiled_; }
    const TaskPtr& data() const { return data_; }
    void setData(TaskPtr task) { data_ = std::move(task); }
    std::optional<platform::Timer>& closeTimer() { return closeTimer_; }

private:
    platform::ui::TextField* nameTextFiled_;
    TaskPtr data_;
    std::optional<platform::Timer> closeTimer_;
};

} // namespace brivano
