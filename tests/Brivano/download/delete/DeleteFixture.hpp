// What the deletion tests share without an engine: the list tests' recorder extended by
// the bulk and deletion requests and the resource report, which change the framework's
// task lists as the framework does and keep their completions until the test lets the
// framework finish (finish()); and the answering of the next delete confirmation from
// main-queue work that runs inside its modal run.
#pragma once

#include "ListFixture.hpp"

#include "Brivano/classes/UI/Download/ZelDownloadDeleteAlert.hpp"
#include "ui/Application.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace brivano::testing {

// "startTasks a,b", "stopTasks a,b", "deleteTasks a,b files=1", "deleteFiles t: x,y",
// "report name|hash|codes|text|contact" after the list recorder's calls.
struct DeleteRecorder : Recorder {
    std::vector<ZelDownloadServices::Completion> pending;

    static std::string names(const TaskList& tasks) {
        std::string out;
        for (const auto& t : tasks) out += (out.empty() ? "" : ",") + t->name().value_or("");
        return out;
    }

    // The list recorder's record, with the bulk, deletion and report requests added.
    DeleteRecorder() {
        ZelDownloadServices& s = *services;
        auto& lists = ZelTaskManager::sharedInstance();
        // At most three download at once, the others wait.
        s.startTasks = [this, &lists](const TaskList& tasks, ZelDownloadServices::Completion done) {
            calls.push_back("startTasks " + names(tasks));
            for (const auto& t : tasks) {
                if (t->downloadState() == DownloadTaskStateDownloading) continue;
                if (lists.isOverMaxNumOfDownloadingTask())
                    lists.waitingTask(t);
                else
                    lists.startTask(t);
            }
            pending.push_back(std::move(done));
        };
        s.stopTasks = [this, &lists](const TaskList& tasks, ZelDownloadServices::Completion done) {
            calls.push_back("stopTasks " + names(tasks));
            for (const auto& t : tasks) lists.stopTask(t);
            pending.push_back(std::move(done));
        };
        s.deleteTasks = [this, &lists](const TaskList& tasks, bool files, ZelDownloadServices::Completion done) {
            calls.push_back("deleteTasks " + names(tasks) + " files=" + std::to_string(files));
            for (const auto& t : tasks) lists.deleteTask(t);
            pending.push_back(std::move(done));
        };
        s.deleteSubFileWithTask = [this, &lists](const TaskPtr& task, const FileList& files,
                                                 ZelDownloadServices::Completion done) {
            std::string shown;
            for (const auto& f : files) shown += (shown.empty() ? "" : ",") + f->file_name().value_or("");
            calls.push_back("deleteFiles " + task->name().value_or("") + ": " + shown);
            if (files.size() == task->file_list().size()) {
                lists.deleteTask(task);
            } else {
                FileList rest = task->file_list();
                for (const auto& f : files)
                    rest.erase(std::remove_if(rest.begin(), rest.end(),
                                              [&](const auto& r) { return r->file_name() == f->file_name(); }),
                               rest.end());
                task->setFile_list(rest);
            }
            pending.push_back(std::move(done));
        };
        s.report = [this](const std::string& name, const std::string& hash, const std::string& codes,
                          const std::string& text, const std::string& contact) {
            calls.push_back("report " + name + "|" + hash + "|" + codes + "|" + text + "|" + contact);
        };
    }

    // The framework is done: its completions run (on its own queue, as it calls them).
    void finish() {
        auto done = std::move(pending);
        pending.clear();
        for (auto& d : done)
            if (d) d();
        settleAll();
    }
    // The calls of this recorder only (the bulk, deletion and report requests).
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.rfind("startTasks", 0) == 0 || c.rfind("stopTasks", 0) == 0 || c.rfind("delete", 0) == 0 ||
                (c.rfind("report ", 0) == 0 && c.find('|') != std::string::npos))
                out.push_back(c);
        return out;
    }
};

// Acts on the next delete confirmation once it runs modally: `act` gets the panel (it
// clicks or closes it), once. A timer of the main queue looks every millisecond while
// this object lives (a modal run ends only after the work queued inside it, so the
// look is not queued work), at most `looks` times.
class WhenConfirming {
public:
    explicit WhenConfirming(std::function<void(ZelDownloadDeleteAlert&)> act, int looks = 60000)
        : state_(std::make_shared<State>()) {
        state_->act = std::move(act);
        look(state_, looks);
    }
    ~WhenConfirming() { state_->live = false; }
    WhenConfirming(const WhenConfirming&) = delete;
    WhenConfirming& operator=(const WhenConfirming&) = delete;
    bool acted() const { return state_->acted; }

private:
    struct State {
        std::function<void(ZelDownloadDeleteAlert&)> act;
        bool live = true;
        bool acted = false;
    };
    static void look(std::shared_ptr<State> state, int looks) {
        platform::mainQueue().after(std::chrono::milliseconds(1), [state, looks] {
            if (!state->live || looks <= 0) return;
            if (auto* panel = dynamic_cast<ZelDownloadDeleteAlert*>(platform::ui::Application::modalWindow())) {
                state->acted = true;
                state->live = false;
                state->act(*panel);
                return;
            }
            look(state, looks - 1);
        });
    }
    std::shared_ptr<State> state_;
};

// Runs `act` on the main queue once the modal runs are `depth` deep. It looks again a
// millisecond later each time (a modal run ends only after the work queued inside it),
// at most `turns` times.
inline void whenModalDepth(std::size_t depth, std::function<void()> act, int turns = 20000) {
    platform::mainQueue().after(std::chrono::milliseconds(1), [depth, act = std::move(act), turns]() mutable {
        if (platform::ui::Application::modalDepth() == depth) {
            act();
            return;
        }
        if (turns > 0) whenModalDepth(depth, std::move(act), turns - 1);
    });
}

// The window drawn over white at its size.
inline QImage windowShot(const platform::ui::Window& window) {
    QWidget* w = window.widget();
    QImage image(w->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    w->render(&image);
    return image;
}

// The confirmation's buttons, as the user clicks them.
inline void clickOK(ZelDownloadDeleteAlert& panel) { panel.btnClick(panel.OKBtn()->btn()); }
inline void clickCancel(ZelDownloadDeleteAlert& panel) { panel.btnClick(panel.cancelBtn()->btn()); }

} // namespace brivano::testing
