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
#include "support/SqliteRead.hpp"

#include <QInputMethodEvent>
#include <QLineEdit>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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
    return support::sqliteRead(brivano_test::AppFixture::databasePath(),
                               "SELECT FILE_LIST FROM Download WHERE HASH_ID = '" + hash + "'");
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

// Deleted with "同时删除本地文件", a task leaves no folder of its own behind: the folder
// the task-creation dialogs made for it inside the chosen folder goes once the engine
// has removed its files; the chosen folder, the user's files in it and a task folder
// the user put a file of their own into all stay.
TEST_F(EngineDelete, DeletedWithItsFilesATaskLeavesNoEmptyFolderOfItsOwn) {
    std::vector<std::pair<std::string, std::string>> episodes;
    std::mt19937 random(83);
    for (int i = 1; i <= 3; ++i) {
        const std::string name = "第" + std::to_string(i) + "集.bin";
        const std::string path = folder() + "/" + name;
        std::string bytes(std::size_t(36 + 5 * i) << 10, '\0');
        for (auto& c : bytes) c = char(random());
        std::ofstream(path, std::ios::binary) << bytes;
        episodes.emplace_back(name, path);
    }
    const std::string film = folder() + "/film.bin";
    {
        std::string bytes(std::size_t(52) << 10, '\0');
        for (auto& c : bytes) c = char(random());
        std::ofstream(film, std::ios::binary) << bytes;
    }
    brivano_test::SeededClip series(episodes, "测试剧集");
    brivano_test::SeededClip single(film, "单文件电影.mp4");
    served_files_test::ServedFiles files({{"ep1.mp4", 72 << 10}, {"kept.bin", 24 << 10}}, "");
    ASSERT_TRUE(waitListed(series));
    ASSERT_TRUE(waitListed(single));
    brivano_test::LaunchOptions options;
    options.allowLoopbackPeers = true;
    launch(options);
    showDownloads();
    auto& manager = ZelDownloadTaskManager::sharedInstance();
    const std::string downloads = files.save() + "/Downloads", movies = files.save() + "/Movies";
    std::map<std::string, std::string> userFiles; // path -> content, all must stay as they are
    for (const auto& parent : {downloads, movies}) {
        std::filesystem::create_directories(parent);
        userFiles[parent + "/我的笔记.txt"] = "mine: " + parent;
    }
    for (const auto& [path, text] : userFiles) std::ofstream(path) << text;

    // Each task as the task-creation dialogs hand it over: its own folder made inside
    // the chosen one (createFileFolder), then added.
    const auto torrentTask = [&](const brivano_test::SeededClip& seeded, const std::string& name,
                                 const std::string& parent) -> TaskPtr {
        manager.listenNetwork(true);
        auto task = std::make_shared<ZelTaskEntity>();
        task->setType("local_bt");
        task->setName(name);
        task->setCacheurl(seeded.torrent->torrentPath());
        task->setSave_Path(parent);
        std::optional<TaskPtr> answered;
        manager.addLocalBtTask(task, [&](TaskPtr t) { answered = t; });
        if (!runUntil([&] { return answered.has_value(); }, 60s) || !*answered) return nullptr;
        task->setFile_list(task->seed_list());
        task->createFileFolder();
        manager.addTask(task);
        return task;
    };
    const auto httpTask = [&](const std::string& served, const std::string& name, const std::string& parent) {
        TaskPtr task = dialogHttpTask(files.url(served), parent);
        task->setName(name);
        task->createFileFolder();
        manager.addTask(task);
        return task;
    };
    struct Layout {
        const char* what;
        TaskPtr task;
        std::string ownFolder; // the folder made for the task
        bool userFileInside;   // the user put a file of their own into it
    };
    std::vector<Layout> layouts = {
        {"a torrent's folder in Downloads", torrentTask(series, "测试剧集", downloads), downloads + "/测试剧集", false},
        {"an HTTP file's folder in the chosen Movies", httpTask("ep1.mp4", "第一集.mp4", movies), movies + "/第一集.mp4",
         false},
        {"a single-file torrent's folder in Downloads", torrentTask(single, "单文件电影.mp4", downloads),
         downloads + "/单文件电影.mp4", false},
        {"a task folder holding a file of the user's", httpTask("kept.bin", "kept.bin", movies), movies + "/kept.bin",
         true},
    };
    for (const auto& l : layouts) {
        ASSERT_NE(l.task, nullptr) << l.what;
        ASSERT_EQ(l.task->save_Path().value_or(""), l.ownFolder) << l.what;
        ASSERT_TRUE(runUntil([&] { return l.task->downloadState() == DownloadTaskStateFinished; }, 120s))
            << l.what << ": " << l.task->downloadState() << " " << l.task->downloadProgress();
        ASSERT_FALSE(brivano_test::filesBelow(l.ownFolder).empty()) << l.what;
        if (l.userFileInside) {
            userFiles[l.ownFolder + "/留着.txt"] = "the user's own file";
            std::ofstream(l.ownFolder + "/留着.txt") << userFiles[l.ownFolder + "/留着.txt"];
        }
    }

    for (const auto& l : layouts) {
        ASSERT_TRUE(runUntil([&] { return rowOf(l.task) != nullptr; })) << l.what;
        WhenConfirming confirming([](brivano::ZelDownloadDeleteAlert& panel) {
            if (panel.deleteBtn()->state() == 0) panel.deleteBtn()->performClick();
            brivano::testing::clickOK(panel);
        });
        rowOf(l.task)->rightClickdeleteTask();
        ASSERT_TRUE(runUntil([&] { return confirming.acted() && platform::ui::Application::modalDepth() == 0; }))
            << l.what;
        dispatch_get_task_queue().sync([] {});
        std::error_code e;
        if (l.userFileInside) {
            // The task's own file went; the folder stays with the user's file alone.
            std::vector<std::string> left;
            for (const auto& entry : std::filesystem::directory_iterator(l.ownFolder, e))
                left.push_back(entry.path().filename().string());
            EXPECT_EQ(left, std::vector<std::string>{"留着.txt"}) << l.what;
        } else {
            EXPECT_FALSE(std::filesystem::exists(l.ownFolder, e)) << l.what << ": " << l.ownFolder << " is left";
        }
    }
    // The chosen folders and every file of the user's are as they were.
    for (const auto& [path, text] : userFiles) EXPECT_EQ(readAll(path), text) << path;
    EXPECT_TRUE(std::filesystem::is_directory(downloads));
    EXPECT_TRUE(std::filesystem::is_directory(movies));
    EXPECT_TRUE(ZelTaskManager::sharedInstance().allTasks().empty());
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
