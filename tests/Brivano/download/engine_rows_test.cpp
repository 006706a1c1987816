// Rows of tasks the real engine runs: the application launched with its engine
// (AppFixture), HTTP tasks added through the interface layer as the task dialogs add
// them, served by a throttled nginx on loopback, and the rows hosted in the test's
// table, refreshed by the framework's own refresh notifications. One downloading,
// one paused, one finished, one failing on a 404, and a fourth started while three
// download, which waits.
#include "AppFixture.hpp"
#include "RowsFixture.hpp"
#include "served_files_fixture.hpp"

#include "DownloadSerivce/ZelDownloadTaskManager.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using brivano::testing::RowsTable;
using brivano::testing::TaskPtr;

namespace {
// An "http" task of `url` saving into `save`, as the task-creation dialogs hand it over.
TaskPtr dialogHttpTask(const std::string& url, const std::string& save) {
    auto task = std::make_shared<ZelTaskEntity>();
    task->setInfoHash(served_files_test::httpTaskHash(url));
    task->setType("http");
    task->setName(url.substr(url.rfind('/') + 1));
    task->setCacheurl(url);
    task->setSave_Path(save);
    return task;
}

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

    // The rows whose look no longer moves, against their goldens.
    EXPECT_TRUE(support::matchesGolden(shotOf(*table.rows.at(finished.get())),
                                       "tests/Brivano/download/golden/engine_finished.png"));
    EXPECT_TRUE(support::matchesGolden(shotOf(*table.rows.at(failing.get())),
                                       "tests/Brivano/download/golden/engine_failed.png"));
    EXPECT_TRUE(support::matchesGolden(shotOf(*table.rows.at(fourth.get())),
                                       "tests/Brivano/download/golden/engine_waiting.png"));
}
