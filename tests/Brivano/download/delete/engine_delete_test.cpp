// The download screen's deletions and reports in the application with the real engine
// (the application fixture): HTTP tasks served by nginx, a five-file torrent seeded by
// aria2c on 127.0.0.2 that an opentracker names, reports to the statistics stand-in.
// Ticked tasks confirmed with their files leave the list at once, the engine and the
// disk; files ticked in a torrent's list are dropped from the engine and the store and
// the rest completes with the seeder's bytes; deleting another task while files are
// ticked deletes that task only; "追加" reopens the creation dialogs and the hand-over's
// toast goes after 2 s; a report reaches the stand-in and the thank-you view closes
// itself.
#include "DeleteFixture.hpp"
#include "EngineTasks.hpp"
#include "EngineScreenFixture.hpp"

#include "Brivano/classes/UI/Download/ZelDownLoadReportPanel.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelAddSuccessAlert.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskCommon.hpp"
#include "DownloadSerivce/ZelDownloadTaskManager.hpp"
#include "base/UserDefaults.hpp"

#include <QInputMethodEvent>
#include <QLineEdit>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

using namespace std::chrono_literals;
using brivano::ZelDownLoadViewController;
using brivano::ZelDownloadTableCellView;
using brivano::testing::WhenConfirming;
using brivano_test::dialogHttpTask;

namespace {
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

std::string sha1Of(const std::string& path) { return run("sha1sum '" + path + "'").substr(0, 40); }

// The FILE_LIST the database file holds for the task.
std::string storedFileList(const std::string& hash) {
    return run("sqlite3 '" + brivano_test::AppFixture::databasePath() + "' \"SELECT FILE_LIST FROM Download WHERE HASH_ID = '" +
               hash + "'\"");
}

// Where a file of that name lies under `folder`, or "".
std::string findFile(const std::string& folder, const std::string& name) {
    std::error_code e;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, e); !e && it != std::filesystem::end(it);
         it.increment(e))
        if (it->path().filename() == name) return it->path().string();
    return {};
}
} // namespace

class EngineDelete : public brivano_test::EngineScreenFixture {
public:
    brivano::ZelDownloadDetailViewCell* fileRow(long entry, long file) {
        auto* rowView = list().tableView->rowViewAtRow(entry, true);
        for (auto* v : rowView ? rowView->subviews() : std::vector<platform::ui::View*>{})
            if (auto* d = dynamic_cast<brivano::ZelDownloadDetailView*>(v))
                return dynamic_cast<brivano::ZelDownloadDetailViewCell*>(d->tableView()->viewAt(file, 0, true));
        return nullptr;
    }
    // The engine's files of the task (their names), or none when it does not answer
    // for the task.
    std::optional<std::vector<std::string>> engineFiles(const TaskPtr& task) {
        std::optional<std::vector<std::string>> out;
        ZelDownloadTaskManager::sharedInstance().queryTaskFileId(task->infoHash().value_or(""), [&](FileList files) {
            out.emplace();
            for (const auto& f : files) out->push_back(f->file_name().value_or(""));
        });
        return out;
    }
    void showDownloads() {
        click(*mainScreen().downLoadBtn);
        ASSERT_EQ(mainScreen().currntViewController, static_cast<platform::ui::ViewController*>(&list()));
    }
};

// Three tasks ticked, "删除(3)", confirmed with "同时删除本地文件".
TEST_F(EngineDelete, TickedTasksConfirmedWithTheirFilesLeaveTheListTheEngineAndTheDisk) {
    served_files_test::ServedFiles files({{"a.bin", 96 << 10}, {"b.bin", 80 << 10}, {"c.bin", 64 << 10}, {"d.bin", 48 << 10}},
                                         "");
    launch();
    showDownloads();
    auto& manager = ZelDownloadTaskManager::sharedInstance();
    const std::string save = files.save();
    std::vector<TaskPtr> tasks;
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) {
        tasks.push_back(dialogHttpTask(files.url(name), save));
        manager.addTask(tasks.back());
    }
    for (const auto& t : tasks)
        ASSERT_TRUE(runUntil([&] { return t->downloadState() == DownloadTaskStateFinished; })) << t->name().value_or("");
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) ASSERT_TRUE(std::filesystem::exists(save + "/" + name));
    ASSERT_TRUE(runUntil([&] { return list().indexOf(tasks[0]).has_value() && list().datas->size() == 4; }));

    click(*list().deleteBtn->btn());
    ASSERT_TRUE(list().isDisplayDelete);
    const TaskList chosen = {tasks[0], tasks[1], tasks[2]};
    for (const auto& t : chosen) click(*rowOf(t)->deleteBtn());
    EXPECT_EQ(list().deleteBtn->label()->stringValue(), "删除(3)");
    std::vector<std::size_t> rowsAtOnce;
    WhenConfirming confirming([&](brivano::ZelDownloadDeleteAlert& panel) {
        EXPECT_EQ(panel.title(), "提示");
        if (panel.deleteBtn()->state() == 0) panel.deleteBtn()->performClick();
        brivano::testing::clickOK(panel);
        rowsAtOnce.push_back(list().datas->size());
    });
    click(*list().deleteBtn->btn());
    ASSERT_TRUE(confirming.acted());
    EXPECT_EQ(rowsAtOnce, std::vector<std::size_t>{1});
    EXPECT_FALSE(list().isDisplayDelete);

    // The framework takes them out of its lists and the engine deletes them with files.
    ASSERT_TRUE(runUntil([&] { return ZelTaskManager::sharedInstance().allTasks().size() == 1; }));
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        EXPECT_TRUE(runUntil([&] { return !std::filesystem::exists(save + "/" + name); }, 60s)) << name;
    EXPECT_TRUE(std::filesystem::exists(save + "/d.bin"));
    for (const auto& t : chosen) EXPECT_FALSE(engineFiles(t).has_value()) << t->name().value_or("");
    EXPECT_TRUE(engineFiles(tasks[3]).has_value());
    EXPECT_EQ(list().datas->size(), 1u);
    // The choice is in the defaults file.
    platform::UserDefaults stored(platform::UserDefaults::standardPath());
    const auto choice = stored.object(brivano::DOWNLOADDELETEALERT_DELETELOCALFILE);
    ASSERT_TRUE(choice.has_value()) << readAll(platform::UserDefaults::standardPath());
    EXPECT_EQ(choice->boolValue(), true);
}

// A five-file torrent, stopped: two files of it ticked, then "删除本任务" on an HTTP task
// deletes that task alone; two files ticked and confirmed are dropped from the engine
// and the store; started, the other three complete with the seeder's bytes. "追加" on
// the torrent asks for the wait dialog, on an HTTP task for the panel, whose hand-over
// shows the toast for 2 s.
TEST_F(EngineDelete, FilesOfATorrentAreDroppedAndAnotherTasksDeletionLeavesThem) {
    std::vector<std::pair<std::string, std::string>> contents;
    std::mt19937 random(79);
    for (int i = 0; i < 5; ++i) {
        const std::string name = "part" + std::to_string(i) + ".bin";
        const std::string path = folder() + "/" + name;
        std::string bytes(std::size_t(40 + 7 * i) << 10, '\0');
        for (auto& c : bytes) c = char(random());
        std::ofstream(path, std::ios::binary) << bytes;
        contents.emplace_back(name, path);
    }
    brivano_test::SeededClip seeded(contents, "five");
    served_files_test::ServedFiles files({{"page.bin", 32 << 10}}, "");
    ASSERT_TRUE(waitListed(seeded));
    brivano_test::LaunchOptions options;
    options.allowLoopbackPeers = true;
    launch(options);
    showDownloads();
    auto& manager = ZelDownloadTaskManager::sharedInstance();
    const std::string save = files.save();
    const TaskPtr http = dialogHttpTask(files.url("page.bin"), save);
    manager.addTask(http);
    ASSERT_TRUE(runUntil([&] { return http->downloadState() == DownloadTaskStateFinished; }));
    const TaskPtr torrent = addStoppedLocalTorrentTask(seeded, "five", save + "/bt");
    ASSERT_NE(torrent, nullptr);
    ASSERT_EQ(torrent->file_list().size(), 5u);
    ASSERT_TRUE(runUntil([&] { return list().indexOf(torrent) == 0 && list().indexOf(http) == 1; }));
    const std::string hash = torrent->infoHash().value_or("");

    // Two files of the torrent ticked, then "删除本任务" on the HTTP task.
    click(*rowOf(torrent)->removeBtn());
    ASSERT_TRUE(runUntil([&] { return list().openTaskArray && list().openTaskArray->size() == 5; }));
    click(*fileRow(1, 0)->deleteBtn());
    click(*fileRow(1, 2)->deleteBtn());
    ASSERT_EQ(list().needRemoveFileResps->size(), 2u);
    {
        WhenConfirming confirming(brivano::testing::clickOK);
        rowOf(http)->rightClickdeleteTask();
        ASSERT_TRUE(runUntil([&] { return confirming.acted() && platform::ui::Application::modalDepth() == 0; }));
    }
    ASSERT_TRUE(runUntil([&] { return ZelTaskManager::sharedInstance().allTasks().size() == 1; }));
    EXPECT_FALSE(engineFiles(http).has_value());
    EXPECT_EQ(torrent->file_list().size(), 5u);
    const auto kept = engineFiles(torrent);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->size(), 5u);
    for (const auto& [name, path] : contents) EXPECT_NE(storedFileList(hash).find(name), std::string::npos) << name;

    // Two files ticked and confirmed: dropped from the engine and the store.
    click(*rowOf(torrent)->removeBtn());
    ASSERT_TRUE(runUntil([&] { return list().openTaskArray && list().openTaskArray->size() == 5; }));
    click(*fileRow(1, 1)->deleteBtn());
    click(*fileRow(1, 3)->deleteBtn());
    EXPECT_EQ(rowOf(torrent)->deleteTaskBtn()->title(), "删除(2)");
    const std::string dropped[] = {list().needRemoveFileResps->at(0)->file_name().value_or(""),
                                   list().needRemoveFileResps->at(1)->file_name().value_or("")};
    {
        WhenConfirming confirming(brivano::testing::clickOK);
        click(*rowOf(torrent)->deleteTaskBtn());
        ASSERT_TRUE(runUntil([&] { return confirming.acted() && platform::ui::Application::modalDepth() == 0; }));
    }
    EXPECT_FALSE(list().PreClickRow.has_value());
    EXPECT_EQ(torrent->file_list().size(), 3u);
    for (const auto& name : dropped) {
        EXPECT_EQ(storedFileList(hash).find(name), std::string::npos) << name;
        for (const auto& f : torrent->file_list()) EXPECT_NE(f->file_name().value_or(""), name);
    }

    // Started: the other three complete with the seeder's bytes; the dropped ones are
    // not downloaded.
    manager.startTask(torrent);
    ASSERT_TRUE(runUntil([&] { return torrent->downloadState() == DownloadTaskStateFinished; }))
        << torrent->downloadState() << " " << torrent->downloadProgress() << "\n" << seeded.seeder->log();
    for (const auto& [name, path] : contents) {
        const bool isDropped = name == dropped[0] || name == dropped[1];
        const std::string got = findFile(save + "/bt", name);
        if (isDropped)
            EXPECT_TRUE(got.empty() || std::filesystem::file_size(got) == 0 || sha1Of(got) != sha1Of(path)) << name;
        else
            EXPECT_EQ(sha1Of(got), sha1Of(path)) << name << " at " << got;
    }

    // "追加" on the torrent: the wait dialog, run modally.
    auto& creation = AppDelegate::taskCreation();
    bool waitDialog = false;
    brivano::testing::whenModalDepth(1, [&] {
        if (creation.taskAlert() && platform::ui::Application::modalWindow() == creation.taskAlert()) {
            waitDialog = creation.taskAlert()->taskEntity() == torrent;
            creation.taskAlert()->close();
        }
    });
    click(*rowOf(torrent)->addDwonLoadTFileBtn());
    ASSERT_TRUE(runUntil([&] { return waitDialog && platform::ui::Application::modalDepth() == 0; }));
    EXPECT_TRUE(torrent->reBuildTask());
    if (creation.taskPanel()) creation.taskPanel()->close();
    settle();

    // "追加" on an HTTP task: the panel; its hand-over shows the toast for 2 s.
    const TaskPtr again = dialogHttpTask(files.url("page.bin"), save + "/again");
    std::filesystem::create_directories(save + "/again");
    manager.addTask(again);
    ASSERT_TRUE(runUntil([&] { return list().indexOf(again) && rowOf(again); }));
    rowOf(again)->addDownLoadFile(); // the row's "追加" (its strip shows under the pointer)
    ASSERT_TRUE(runUntil([&] { return creation.taskPanel() && creation.taskPanel()->taskEntity() == again; }));
    platform::ui::View* area = list().view()->superview();
    // Taken before the click, so never after the toast shows: the toast's whole two
    // seconds lie between this and the moment the test sees it gone, however late a
    // loaded machine lets the test look.
    const auto clickedAt = std::chrono::steady_clock::now();
    creation.taskPanel()->downloadButtonClicked();
    const auto toast = [&]() -> brivano::ZelAddSuccessAlert* {
        for (auto* v : area->subviews())
            if (auto* t = dynamic_cast<brivano::ZelAddSuccessAlert*>(v); t && !t->isHidden()) return t;
        return nullptr;
    };
    ASSERT_TRUE(runUntil([&] { return toast() != nullptr; }, 30s));
    EXPECT_EQ(toast()->frame().width, 150);
    ASSERT_TRUE(runUntil([&] { return toast() == nullptr; }, 30s));
    EXPECT_GE(std::chrono::steady_clock::now() - clickedAt, 1500ms);
}

// A report with "反动", "侵权", a text and a contact reaches the statistics stand-in as
// one "/Tiko/report" with "retype" "02"; the thank-you view closes itself.
TEST_F(EngineDelete, AReportReachesTheStatisticsServiceAndTheThankYouClosesItself) {
    served_files_test::ServedFiles files({{"r.bin", 16 << 10}}, "");
    launch();
    showDownloads();
    const TaskPtr task = dialogHttpTask(files.url("r.bin"), files.save());
    ZelDownloadTaskManager::sharedInstance().addTask(task);
    ASSERT_TRUE(runUntil([&] { return list().indexOf(task) && rowOf(task); }));
    bool closedItself = false;
    platform::mainQueue().async([&] {
        brivano::ZelDownLoadReportPanel* panel = rowOf(task)->reportPanel();
        ASSERT_NE(panel, nullptr);
        panel->reactionaryBtn()->performClick();
        panel->tortBtn()->performClick();
        panel->reportTextField()->editor()->setFocus();
        QTest::keyClicks(panel->reportTextField()->editor(), "fake copy");
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("邮箱 a@b.c"));
        QApplication::sendEvent(panel->contactInformationTextField()->editor(), &commit);
        panel->commitBtn()->btn()->performClick();
        closedItself = panel->closeTimer().has_value();
    });
    rowOf(task)->report();
    EXPECT_TRUE(closedItself); // the run ended by the countdown: nothing else closed it
    EXPECT_EQ(rowOf(task)->reportPanel(), nullptr);
    ASSERT_TRUE(runUntil([&] { return !statisticsTargets("/Tiko/report").empty(); }, 60s));
    const auto targets = statisticsTargets("/Tiko/report");
    ASSERT_EQ(targets.size(), 1u);
    const std::string& t = targets[0];
    EXPECT_NE(t.find("retype=02"), std::string::npos) << t;
    EXPECT_NE(t.find("recontent=fake%20copy"), std::string::npos) << t;
    EXPECT_NE(t.find("ih=" + task->infoHash().value_or("")), std::string::npos) << t;
    EXPECT_NE(t.find("contactinfo="), std::string::npos) << t;
}
