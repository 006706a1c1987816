// A key window holding a scrolled table of download rows, as the download list will
// host them: one row per task in `tasks`, refreshed with freshenData on creation and
// on every RefreshUINotification whose object is one of the tasks. Pointer moves and
// clicks go through Qt's window events at window points (bottom-left origin).
#pragma once

#include "Brivano/classes/UI/Download/ZelDownloadTableCellView.hpp"
#include "AppFixture.hpp"
#include "DownloadSerivce/ZelTaskEntity.hpp"
#include "DownloadSerivce/ZelTaskManager.hpp"
#include "base/NotificationCenter.hpp"
#include "ui/TableView.hpp"
#include "ui/Window.hpp"

#include <QApplication>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <any>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace brivano::testing {

using TaskPtr = std::shared_ptr<ZelTaskEntity>;

struct FileSpec {
    std::string name;
    double size = 1000;
};

// A task as the interface layer keeps it.
inline TaskPtr makeTask(const std::string& type, std::uint64_t state, std::vector<FileSpec> files = {},
                        std::int64_t sid = 0) {
    auto t = std::make_shared<ZelTaskEntity>();
    t->setType(type);
    t->taskState();
    t->setName("Sample task " + type);
    // A distinct info-hash per task: the lists hold a task once.
    static int serial = 0;
    char hash[41];
    std::snprintf(hash, sizeof hash, "%040X", ++serial);
    t->setInfoHash(std::string(hash));
    t->setSize(2'500'000'000);
    t->setDownloadState(state);
    t->setDownloadProgress(500);
    t->setDownloadSpeed(1'500'000);
    t->setSave_Path("/tmp/downloads");
    t->setSid(sid);
    FileList list;
    for (const auto& f : files) {
        auto r = std::make_shared<ZelTaskFileResp>();
        r->setFile_name(f.name);
        r->setFile_size(f.size);
        list.push_back(r);
    }
    t->setFile_list(list);
    return t;
}

// Posts the framework's refresh for a task, as its task manager does.
inline void postRefresh(const TaskPtr& task) {
    platform::UserInfo info;
    info["object"] = task;
    platform::NotificationCenter::defaultCenter().post(RefreshUINotification, task.get(), std::move(info));
}

// A row class whose action members count their calls (the members the row's own
// actions fill in).
struct CountingRow : ZelDownloadTableCellView {
    using ZelDownloadTableCellView::ZelDownloadTableCellView;
    int starts = 0, stops = 0;
    void starTask() override { ++starts; }
    void stopTask() override { ++stops; }
};

struct RowsTable {
    platform::ui::Window window;
    platform::ui::ScrollView* scroll;
    platform::ui::TableView* table;
    std::vector<TaskPtr> tasks;
    std::map<const ZelTaskEntity*, CountingRow*> rows;
    platform::NotificationCenter::ObserverToken token = 0;

    explicit RowsTable(std::vector<TaskPtr> list, double width = 900, double height = 300)
        : window({0, 0, width, height}, platform::ui::WindowStyleBorderless), tasks(std::move(list)) {
        auto* content = new platform::ui::View({0, 0, width, height});
        window.setContentView(content);
        scroll = new platform::ui::ScrollView({0, 0, width, height});
        table = new platform::ui::TableView({0, 0, width, height});
        table->addTableColumn("task", width);
        table->setRowHeight(74);
        platform::ui::TableDataSource ds;
        ds.numberOfRows = [this](platform::ui::TableView&) { return long(tasks.size()); };
        ds.viewForRow = [this, width](platform::ui::TableView& t, const std::string&, long row) -> platform::ui::View* {
            auto* v = static_cast<CountingRow*>(t.makeView("row"));
            if (!v) {
                v = new CountingRow({0, 0, width, 74}, brivano_test::shellDownloadServices());
                v->setIdentifier("row");
            }
            for (auto it = rows.begin(); it != rows.end();)
                it = it->second == v ? rows.erase(it) : std::next(it);
            rows[tasks[std::size_t(row)].get()] = v;
            v->freshenData(tasks[std::size_t(row)]);
            return v;
        };
        table->setDataSource(ds);
        platform::ui::TableDelegate d;
        d.heightOfRow = [](platform::ui::TableView&, long) { return 74.0; };
        table->setDelegate(d);
        scroll->setDocumentView(table);
        content->addSubview(scroll);
        token = platform::NotificationCenter::defaultCenter().addObserver(
            RefreshUINotification, [this](const platform::Notification& n) {
                auto it = n.userInfo.find("object");
                if (it == n.userInfo.end()) return;
                const auto task = std::any_cast<TaskPtr>(it->second);
                auto row = rows.find(task.get());
                if (row != rows.end()) row->second->freshenData(task);
            });
        table->reloadData();
        window.makeKeyAndOrderFront();
        QApplication::processEvents();
    }
    ~RowsTable() { platform::NotificationCenter::defaultCenter().removeObserver(token); }

    CountingRow* row(std::size_t i) { return rows.at(tasks.at(i).get()); }

    QPoint qt(platform::ui::Point p) const { return QPoint(int(p.x), int(window.frame().height - p.y)); }
    QWindow* handle() const { return window.widget()->windowHandle(); }
    void move(platform::ui::Point p) {
        QTest::mouseMove(handle(), qt(p));
        QApplication::processEvents();
    }
    void click(platform::ui::Point p) {
        QTest::mousePress(handle(), Qt::LeftButton, {}, qt(p));
        QTest::mouseRelease(handle(), Qt::LeftButton, {}, qt(p));
        QApplication::processEvents();
    }
    // The centre of a view, in window points.
    static platform::ui::Point centreOf(const platform::ui::View* v) {
        return v->convertPoint({v->bounds().midX(), v->bounds().midY()}, nullptr);
    }
    QImage screenshot() {
        QApplication::processEvents();
        QWidget* w = window.widget();
        QImage image(w->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        w->render(&image);
        return image;
    }
};

} // namespace brivano::testing
