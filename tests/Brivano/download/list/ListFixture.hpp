// What the download list's tests share without an engine: tasks as the interface
// layer keeps them, the framework's task lists holding them, the screen's services
// replaced by a recorder (task operations, reports, played items, opened folders),
// a recording row delegate, and the download screen shown in a window of the main
// screen's right area with a recording badge owner. Input goes through Qt's window
// events at window points (bottom-left origin).
#pragma once

#include "Brivano/classes/UI/Download/ZelDownLoadViewController.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadServices.hpp"
#include "DownloadSerivce/ZelTaskEntity.hpp"
#include "DownloadSerivce/ZelTaskManager.hpp"
#include "base/MainQueue.hpp"
#include "base/NotificationCenter.hpp"
#include "ui/Window.hpp"

#include "support/platform_ui_peer.hpp"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace brivano::testing {

struct FileSpec {
    std::string name;
    double size = 1000;
    std::optional<std::string> id = std::string("7");
};

inline std::shared_ptr<ZelTaskFileResp> makeFile(const FileSpec& f) {
    auto r = std::make_shared<ZelTaskFileResp>();
    r->setFile_name(f.name);
    r->setFile_size(f.size);
    r->setFile_id(f.id);
    r->setPlay_url("http://127.0.0.1:9/play?infohash=X&file_name=" + f.name);
    return r;
}

// A task as the interface layer keeps it: a distinct info-hash, saving into `save`.
inline TaskPtr makeTask(const std::string& type, std::uint64_t state, std::vector<FileSpec> files = {},
                        std::string save = "/tmp/downloads") {
    auto t = std::make_shared<ZelTaskEntity>();
    t->setType(type);
    static int serial = 0;
    char hash[41];
    std::snprintf(hash, sizeof hash, "%040X", ++serial);
    t->setInfoHash(std::string(hash));
    t->setName("Task " + std::to_string(serial));
    t->setSize(2'500'000'000);
    t->setDownloadState(state);
    t->setDownloadProgress(500);
    t->setSave_Path(save);
    FileList list;
    for (const auto& f : files) list.push_back(makeFile(f));
    t->setFile_list(list);
    return t;
}

inline std::vector<FileSpec> videos(int n) {
    std::vector<FileSpec> out;
    for (int i = 0; i < n; ++i) out.push_back({"clip" + std::to_string(i) + ".mp4"});
    return out;
}

// Fresh framework lists holding `tasks` in this order (index 0 first), numbered.
inline void listTasks(const std::vector<TaskPtr>& tasks) {
    auto& lists = ZelTaskManager::sharedInstance();
    lists.loadAllTasks();
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) lists.addTask(*it);
    for (std::size_t i = 0; i < tasks.size(); ++i) tasks[i]->setSid(std::int64_t(i));
}

// What the screens asked of the application, in order: "start <name>", "stop",
// "download", "top", "up", "down", "report <hash> <openPlayer>", "folder <path>";
// played items kept whole. Queue moves reorder the framework's lists as it does. The
// record `services` is what the test hands the screens it builds.
struct Recorder {
    std::vector<std::string> calls;
    std::vector<platform::ui::player::BaseItemRef> played;
    std::shared_ptr<ZelDownloadServices> services = std::make_shared<ZelDownloadServices>();

    Recorder() {
        ZelDownloadServices& s = *services;
        s.taskList = []() -> ZelTaskManager& { return ZelTaskManager::sharedInstance(); };
        auto named = [this](const char* what) {
            return [this, what](const TaskPtr& t) { calls.push_back(std::string(what) + " " + t->name().value_or("")); };
        };
        s.startTask = named("start");
        s.stopTask = named("stop");
        s.downloadTask = named("download");
        // Moves reorder the lists as the framework does (0: to the top).
        auto mover = [this](const char* what, int step) {
            return [this, what, step](const TaskPtr& t, ZelDownloadServices::Completion done) {
                calls.push_back(std::string(what) + " " + t->name().value_or(""));
                auto& lists = ZelTaskManager::sharedInstance();
                if (step == 0)
                    lists.moveToTop(t);
                else
                    lists.moveTask(t, step);
                if (done) done();
            };
        };
        s.goTop = mover("top", 0);
        s.goUpOneStep = mover("up", -1);
        s.goDownOneStep = mover("down", 1);
        s.openTask = [this](const std::string& hash, bool openPlayer, const std::string& player) {
            calls.push_back("report " + hash + " " + (openPlayer ? "1" : "0") + player);
        };
        s.openPlayerWindow = [this](const platform::ui::player::BaseItemRef& item) { played.push_back(item); };
        s.openFolder = [this](const std::string& folder) { calls.push_back("folder " + folder); };
    }
};

// The rows' and the file lists' delegate calls, as text: "openDetail <task> <n>",
// "openDeleteDetail <task> <n>", "cancel <task>", "selectAll <0|1>", "deleteFiles",
// "add <task>", "reload", "deleteTask <task>", "tick <0|1> <task>".
struct RecordingRowDelegate : ZelDownloadTableCellViewDelegate {
    std::vector<std::string> calls;
    FileList lastFiles;
    static std::string n(const TaskPtr& t) { return t ? t->name().value_or("") : "-"; }
    void selectedDeleteCell(bool ticked, const TaskPtr& t) override {
        calls.push_back("tick " + std::to_string(ticked) + " " + n(t));
    }
    void openDetail(const TaskPtr& t, const FileList& files) override {
        lastFiles = files;
        calls.push_back("openDetail " + n(t) + " " + std::to_string(files.size()));
    }
    void openDeleteDetail(const TaskPtr& t, const FileList& files) override {
        lastFiles = files;
        calls.push_back("openDeleteDetail " + n(t) + " " + std::to_string(files.size()));
    }
    void deleteTaskFileCancle(const TaskPtr& t) override { calls.push_back("cancel " + n(t)); }
    void deleteFileSelectAll(bool all) override { calls.push_back("selectAll " + std::to_string(all)); }
    void deleteTaskFile() override { calls.push_back("deleteFiles"); }
    void addTaskFile(const TaskPtr& t) override { calls.push_back("add " + n(t)); }
    void tableViewReloadData() override { calls.push_back("reload"); }
    void deleteSingleTask(const TaskPtr& t) override { calls.push_back("deleteTask " + n(t)); }
};

struct BadgeOwner : ZelDownLoadViewControllerDelegate {
    std::vector<std::int64_t> counts;
    void freshenLeftBarDwonLoadCount(std::int64_t count) override { counts.push_back(count); }
};

// Posts the framework's refresh of a task, as its task manager does.
inline void postRefresh(const TaskPtr& task) {
    platform::UserInfo info;
    info["object"] = task;
    platform::NotificationCenter::defaultCenter().post(RefreshUINotification, task.get(), std::move(info));
}

inline void settleAll() {
    QApplication::processEvents();
    platform::mainQueue().runUntilIdle();
    QApplication::processEvents();
}

// The download screen in a window the size of the main screen's right area.
struct ShownScreen {
    BadgeOwner badge;
    std::unique_ptr<ZelDownLoadViewController> screen;
    std::unique_ptr<platform::ui::Window> window;

    explicit ShownScreen(ZelDownloadServicesRef services, double width = 1008, double height = 624)
        : screen(std::make_unique<ZelDownLoadViewController>(std::move(services))) {
        screen->freshendelegate = &badge;
        window = std::make_unique<platform::ui::Window>(platform::ui::Rect{0, 0, width, height},
                                                        platform::ui::WindowStyleBorderless);
        auto* content = new platform::ui::View({0, 0, width, height});
        window->setContentView(content);
        platform::ui::View* v = screen->view();
        content->addSubview(v);
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        using A = platform::ui::LayoutAttribute;
        using platform::ui::Constraint;
        content->addConstraints({Constraint::equal(v, A::Top, content, A::Top), Constraint::equal(v, A::Bottom, content, A::Bottom),
                                 Constraint::equal(v, A::Leading, content, A::Leading),
                                 Constraint::equal(v, A::Trailing, content, A::Trailing)});
        window->makeKeyAndOrderFront();
        settleAll();
    }
    ~ShownScreen() {
        screen.reset();
        window.reset();
        settleAll();
    }
    ZelDownLoadViewController& operator*() { return *screen; }
    ZelDownLoadViewController* operator->() { return screen.get(); }

    // The row of entry i (realised when needed).
    ZelDownloadTableCellView* row(long i) {
        auto* rowView = screen->tableView->rowViewAtRow(i, true);
        if (!rowView) return nullptr;
        for (auto* v : rowView->subviews())
            if (auto* cell = dynamic_cast<ZelDownloadTableCellView*>(v)) return cell;
        return nullptr;
    }
    ZelDownloadDetailView* detail(long i) {
        auto* rowView = screen->tableView->rowViewAtRow(i, true);
        if (!rowView) return nullptr;
        for (auto* v : rowView->subviews())
            if (auto* d = dynamic_cast<ZelDownloadDetailView*>(v)) return d;
        return nullptr;
    }
    // Entry kinds of datas: "T<name>" or "L<n>".
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        if (!screen->datas) return out;
        for (const auto& e : *screen->datas) {
            if (const auto* t = std::get_if<TaskPtr>(&e))
                out.push_back("T" + (*t)->name().value_or(""));
            else
                out.push_back("L" + std::to_string(std::get<FileListRef>(e)->size()));
        }
        return out;
    }

    QWindow* handle() const { return window->widget()->windowHandle(); }
    QPoint qt(platform::ui::Point p) const { return QPoint(int(p.x), int(window->frame().height - p.y)); }
    static platform::ui::Point centreOf(const platform::ui::View* v) {
        return v->convertPoint({v->bounds().midX(), v->bounds().midY()}, nullptr);
    }
    void click(platform::ui::Point p) {
        QTest::mouseClick(handle(), Qt::LeftButton, {}, qt(p));
        settleAll();
    }
    void click(const platform::ui::View* v) { click(centreOf(v)); }
    // Right-clicks the view and chooses the item with that title from the menu shown.
    bool chooseFromMenu(const platform::ui::View* v, platform::ui::Menu* menu, const std::string& title) {
        QTest::mouseClick(handle(), Qt::RightButton, {}, qt(centreOf(v)));
        settleAll();
        if (!menu || !platform::ui::platform_ui_peer::shownMenu(*menu)) return false;
        for (QAction* a : platform::ui::platform_ui_peer::shownMenu(*menu)->actions()) {
            if (a->text().toStdString() != title) continue;
            if (!a->isEnabled()) return false;
            a->trigger();
            platform::ui::platform_ui_peer::shownMenu(*menu)->close();
            settleAll();
            return true;
        }
        return false;
    }
    QImage shot() {
        settleAll();
        QWidget* w = window->widget();
        QImage image(w->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        w->render(&image);
        return image;
    }
};

} // namespace brivano::testing
