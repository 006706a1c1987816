// Rows of tasks the real engine runs: the application launched with its engine
// (AppFixture), HTTP tasks added through the interface layer as the task dialogs add
// them, served by a throttled nginx on loopback, and the rows hosted in the test's
// table, refreshed by the framework's own refresh notifications. One downloading,
// one paused, one finished, one failing on a 404 (its row naming the engine's error),
// and a fourth started while three download, which waits. And a two-file torrent seeded by aria2c on 127.0.0.2 that
// an opentracker names.
#include "AppFixture.hpp"
#include "EngineTasks.hpp"
#include "RowsFixture.hpp"
#include "served_files_fixture.hpp"

#include "DownloadSerivce/ZelDownloadTaskManager.hpp"
#include "libvelmora/task/task_types.hpp"
#include "support/BtSeeders.hpp"
#include "support/OpenTracker.hpp"

#include <thread>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using brivano::testing::RowsTable;
using brivano::testing::TaskPtr;
using brivano_test::dialogHttpTask;

namespace {
QImage shotOf(platform::ui::View& row) {
    QImage image(row.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    row.render(&image);
    return image;
}
} // namespace

class EngineRows : public brivano_test::AppFixture {};

TEST_F(EngineRows, RowsFollowTheEnginesRefreshesThroughEachState) {
    served_files_test::ServedFiles files({{"small.bin", std::size_t(64) << 10},
                                          {"one.bin", std::size_t(64) << 20},
                                          {"two.bin", std::size_t(64) << 20},
                                          {"three.bin", std::size_t(64) << 20},
                                          {"paused.bin", std::size_t(64) << 20},
                                          {"fourth.bin", std::size_t(64) << 20}},
                                         "sendfile off; limit_rate 64k;");
    launch();
    auto& manager = ZelDownloadTaskManager::sharedInstance();
    const std::string save = files.save();

    // Finished and failed first, each on its own.
    const TaskPtr finished = dialogHttpTask(files.url("small.bin"), save);
    manager.addTask(finished);
    ASSERT_TRUE(runUntil([&] { return finished->downloadState() == DownloadTaskStateFinished; }))
        << finished->downloadState();
    const TaskPtr failing = dialogHttpTask(files.url("missing.bin"), save);
    manager.addTask(failing);
    ASSERT_TRUE(runUntil([&] { return failing->downloadState() == DownloadTaskStateFailed; }))
        << failing->downloadState();

    // One paused after it got under way; then three downloading and a fourth waiting.
    const TaskPtr paused = dialogHttpTask(files.url("paused.bin"), save);
    manager.addTask(paused);
    ASSERT_TRUE(runUntil([&] { return paused->downloadProgress() > 0; })) << paused->downloadState();
    manager.stopTask(paused);
    ASSERT_TRUE(runUntil([&] { return paused->downloadState() == DownloadTaskStatePaused; }));
    std::vector<TaskPtr> running;
    for (const char* name : {"one.bin", "two.bin", "three.bin"}) {
        running.push_back(dialogHttpTask(files.url(name), save));
        manager.addTask(running.back());
    }
    ASSERT_TRUE(runUntil([&] {
        for (const auto& t : running)
            if (t->downloadState() != DownloadTaskStateDownloading) return false;
        return true;
    }));
    const TaskPtr fourth = dialogHttpTask(files.url("fourth.bin"), save);
    manager.addTask(fourth);
    ASSERT_TRUE(runUntil([&] { return fourth->downloadState() == DownloadTaskStateWaiting; }))
        << fourth->downloadState();

    // The rows, as the list will host them: the framework's entities, refreshed by its
    // notifications.
    RowsTable table(ZelTaskManager::sharedInstance().allTasks(), 900, 7 * 74);
    brivano::testing::CountingRow* downloadingRow = table.rows.at(running[0].get());
    // A refresh of a downloading row arrives with the engine's speed.
    ASSERT_TRUE(runUntil([&] {
        return downloadingRow->downloadInfBtn()->speedLabel()->stringValue() != "0.0Kb/s" &&
               running[0]->downloadSpeed() > 0;
    }));
    settle();

    struct Expect {
        TaskPtr task;
        bool stateButton, failure;
        const char* word; // the state word, or none
        const char* tip;
        bool operation;
    } expected[] = {
        {running[0], true, false, "开始", "暂停", true},
        {paused, true, false, "已暂停", "下载", true},
        {fourth, true, false, "等待", "下载", true},
        {failing, false, true, nullptr, "重试", true},
        {finished, false, false, nullptr, nullptr, false},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.task->name().value_or(""));
        auto* row = table.rows.at(e.task.get());
        EXPECT_EQ(row->nameLabel()->stringValue(), e.task->name().value_or(""));
        EXPECT_EQ(!row->downloadInfBtn()->isHidden(), e.stateButton);
        EXPECT_EQ(!row->failLabel()->isHidden(), e.failure);
        if (e.word) EXPECT_EQ(row->downloadInfBtn()->downLoadStatusLabel()->stringValue(), e.word);
        if (e.tip) EXPECT_EQ(row->downloadOperationBtn()->toolTip(), e.tip);
        EXPECT_EQ(!row->downloadOperationBtn()->isHidden(), e.operation);
    }
    EXPECT_TRUE(table.rows.at(failing.get())->downloadOperationBtn()->defaultImage().pixels() ==
                platform::ui::Image::named("retry_downloadCell").pixels());
    // Under "下载失败" the row names the engine's error: the 404's HTTP error.
    EXPECT_EQ(table.rows.at(failing.get())->failLabel()->toolTip(),
              std::string(kAddTaskFailedText) + " (错误码 " + std::to_string(libvelmora::task::task_http_error) + ")");

    // The rows whose look no longer moves, against their goldens.
    EXPECT_TRUE(support::matchesGolden(shotOf(*table.rows.at(finished.get())),
                                       "tests/Brivano/download/golden/engine_finished.png"));
    EXPECT_TRUE(support::matchesGolden(shotOf(*table.rows.at(failing.get())),
                                       "tests/Brivano/download/golden/engine_failed.png"));
    EXPECT_TRUE(support::matchesGolden(shotOf(*table.rows.at(fourth.get())),
                                       "tests/Brivano/download/golden/engine_waiting.png"));
}

// A two-file torrent added as the task dialogs add a local torrent: the seed list from
// the engine, both files chosen, then the task, fetched from an aria2c seeder on
// 127.0.0.2 that the tracker names; its row counts two files and shows the play
// button of a BitTorrent task with one video file.
TEST_F(EngineRows, TwoFileTorrentRowCountsItsFilesAndOffersPlay) {
    support::OpenTracker tracker;
    support::TestTorrent::Options made;
    made.name = "pair";
    made.pieceLengthExponent = 18;
    made.files = {{"a.mkv", 300000}, {"b.txt", 500000}};
    made.announceUrl = tracker.announceUrl();
    support::TestTorrent torrent(made);
    tracker.allow(torrent.infoHashHex());
    support::Aria2Seeder seeder(torrent, "127.0.0.2", {tracker.announceUrl(), 2});
    // The engine learns its peers from the tracker when the task starts: wait until the
    // tracker lists the seeder (a probe announce, its compact reply holding the
    // seeder's address and port, from another peer id that leaves at once).
    const std::string probe = "&peer_id=-PY0001-000000000052&port=9&uploaded=0&downloaded=0&left=1&compact=1&numwant=50";
    std::string compact = {char(127), char(0), char(0), char(2), char(seeder.port() >> 8), char(seeder.port() & 0xff)};
    auto seederListed = [&] {
        const std::string reply = tracker.rawAnnounce(torrent.infoHashHex(), probe);
        tracker.rawAnnounce(torrent.infoHashHex(), probe + "&event=stopped");
        return reply.find(compact) != std::string::npos;
    };
    bool listed = seederListed();
    for (int i = 0; i < 150 && !listed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        listed = seederListed();
    }
    ASSERT_TRUE(listed) << "the tracker never listed the seeder\n" << tracker.log() << "\n" << seeder.log();

    brivano_test::LaunchOptions options;
    options.allowLoopbackPeers = true;
    launch(options);
    auto& manager = ZelDownloadTaskManager::sharedInstance();
    manager.listenNetwork(true);
    support::TempDir folder;
    const std::string save = folder.path() + "/save";
    std::filesystem::create_directories(save);
    auto task = std::make_shared<ZelTaskEntity>();
    task->setType("local_bt");
    task->setName("pair");
    task->setCacheurl(torrent.torrentPath());
    task->setSave_Path(save);
    bool seeded = false;
    manager.addLocalBtTask(task, [&](TaskPtr) { seeded = true; });
    ASSERT_TRUE(runUntil([&] { return seeded; }));
    ASSERT_EQ(task->seed_list().size(), 2u);
    // Both files chosen; the task's size is theirs together, as the file choice sets it.
    task->setFile_list(task->seed_list());
    double bytes = 0;
    for (const auto& file : task->file_list()) bytes += file->file_size();
    task->setSize(std::int64_t(bytes));
    manager.addTask(task);

    RowsTable table({task}, 900, 74);
    auto* row = table.rows.at(task.get());
    ASSERT_TRUE(runUntil([&] { return task->downloadState() == DownloadTaskStateFinished; }))
        << "state " << task->downloadState() << " progress " << task->downloadProgress() << "\n"
        << seeder.log();
    // The framework's refresh for the finished task reaches the row.
    ASSERT_TRUE(runUntil([&] { return row->downloadInfBtn()->isHidden(); }, std::chrono::seconds(60)));
    EXPECT_EQ(row->fileCountLabel()->stringValue(), "(2个文件)");
    EXPECT_FALSE(row->fileCountLabel()->isHidden());
    EXPECT_FALSE(row->playBtn()->isHidden());
    EXPECT_TRUE(row->playBtn()->defaultImage().pixels() == platform::ui::Image::named("play_downloadCell").pixels());
    EXPECT_TRUE(row->downloadInfBtn()->isHidden());
    EXPECT_TRUE(row->downloadOperationBtn()->isHidden());
    EXPECT_TRUE(support::matchesGolden(shotOf(*row), "tests/Brivano/download/golden/engine_torrent.png"));
}
