// The download screen of the application with the real engine (the application
// fixture): a 20 MB torrent of two generated clips seeded by aria2c on 127.0.0.2 that
// an opentracker names, HTTP tasks served by nginx, a recording "xdg-open" first on
// PATH, the player on libmpv without output. Tasks added through the interface layer
// appear by the framework's notification; rows follow the engine's refreshes to the
// end; pause and start reach the engine; a task failed on a 404 is retried once the
// file is served; the torrent's file list plays a clip from the engine; the folder
// opens; a queue move is what the next start reads.
#include "EngineTasks.hpp"
#include "ListFixture.hpp"
#include "EngineScreenFixture.hpp"

#include "Brivano/classes/main/ZelMainViewController.hpp"
#include "Brivano/classes/main/ZelMainWindow.hpp"
#include "Brivano/classes/UI/Common/ZelEnterMouseButton.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"
#include "DownloadSerivce/ZelDownloadTaskManager.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/web_server/token_check.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace std::chrono_literals;
using brivano::ZelDownLoadViewController;
using brivano::ZelDownloadTableCellView;
using brivano_test::dialogHttpTask;

namespace {
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The SHA-1 of a file, or of what an http:// URL serves (curl, failing on errors).
std::string sha1Of(const std::string& path) {
    std::string out;
    const std::string source = path.rfind("http://", 0) == 0 ? "curl -sf '" + path + "' | sha1sum" : "sha1sum '" + path + "'";
    if (FILE* p = ::popen(source.c_str(), "r")) {
        char buf[128];
        if (std::fgets(buf, sizeof buf, p)) out = std::string(buf).substr(0, 40);
        ::pclose(p);
    }
    return out;
}

// A folder first on PATH with an "xdg-open" that appends its arguments, one a line
// after their count, to `record`.
struct RecordingOpener {
    support::TempDir dir;
    std::string record = dir.file("record");
    std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    RecordingOpener() {
        const std::string script = dir.file("xdg-open");
        std::ofstream(script) << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } >> '" << record << "'\n";
        ::chmod(script.c_str(), 0755);
        setenv("PATH", (dir.path() + ":" + savedPath).c_str(), 1);
    }
    ~RecordingOpener() { setenv("PATH", savedPath.c_str(), 1); }
};
} // namespace

class EngineList : public brivano_test::EngineScreenFixture {};

TEST_F(EngineList, TasksPlayPauseRetryOpenAndMoveThroughTheScreen) {
    RecordingOpener opener;
    const std::string one = makeClip("one.mp4", 8), two = makeClip("two.mp4", 7);
    ASSERT_FALSE(one.empty() || two.empty()) << "ffmpeg could not make the clips";
    brivano_test::SeededClip seeded({{"one.mp4", one}, {"two.mp4", two}}, "clips");
    served_files_test::ServedFiles files({{"page.bin", std::size_t(256) << 10}, {"slow.bin", std::size_t(32) << 20}},
                                         "sendfile off; limit_rate 512k;");
    ASSERT_TRUE(waitListed(seeded));

    brivano_test::LaunchOptions options;
    options.allowLoopbackPeers = true;
    launch(options);
    installObservedPlayers();
    click(*mainScreen().downLoadBtn);
    ASSERT_EQ(mainScreen().currntViewController, static_cast<platform::ui::ViewController*>(&list()));
    auto& manager = ZelDownloadTaskManager::sharedInstance();
    const std::string save = files.save();

    // An HTTP task that downloads slowly, one that fails on a 404, then the torrent.
    const TaskPtr slow = dialogHttpTask(files.url("slow.bin"), save);
    manager.addTask(slow);
    const TaskPtr missing = dialogHttpTask(files.url("late.bin"), save);
    manager.addTask(missing);
    ASSERT_TRUE(runUntil([&] { return list().indexOf(slow) && list().indexOf(missing); }));
    const TaskPtr torrent = addLocalTorrentTask(seeded, "clips", save + "/bt");
    ASSERT_NE(torrent, nullptr);
    ASSERT_TRUE(runUntil([&] { return list().indexOf(torrent) == 0; }));
    EXPECT_FALSE(list().noDownLoadView && !list().noDownLoadView->isHidden());

    // The 404: the row shows the failure; "重试" once nginx serves the file completes it.
    ASSERT_TRUE(runUntil([&] { return missing->downloadState() == DownloadTaskStateFailed; }));
    ASSERT_TRUE(runUntil([&] { return rowOf(missing) && !rowOf(missing)->failLabel()->isHidden(); }));
    EXPECT_EQ(rowOf(missing)->downloadOperationBtn()->toolTip(), "重试");
    std::ofstream(files.dir().path() + "/www/late.bin") << std::string(64 << 10, 'L');
    click(*rowOf(missing)->downloadOperationBtn());
    ASSERT_TRUE(runUntil([&] { return missing->downloadState() == DownloadTaskStateFinished; }))
        << missing->downloadState();
    EXPECT_EQ(readAll(save + "/late.bin"), std::string(64 << 10, 'L'));

    // The operation button pauses and starts the slow task; the engine's replies follow.
    ASSERT_TRUE(runUntil([&] { return slow->downloadState() == DownloadTaskStateDownloading && slow->downloadProgress() > 0; }));
    click(*rowOf(slow)->downloadOperationBtn());
    ASSERT_TRUE(runUntil([&] { return slow->downloadState() == DownloadTaskStatePaused; }));
    ASSERT_TRUE(runUntil([&] { return rowOf(slow)->downloadInfBtn()->downLoadStatusLabel()->stringValue() == "已暂停"; }));
    // The framework's refresh of the paused task retitles the start-all button.
    EXPECT_TRUE(runUntil([&] { return list().starBtn->label()->stringValue() == "全部开始"; }, 30s));
    click(*rowOf(slow)->downloadOperationBtn());
    ASSERT_TRUE(runUntil([&] { return slow->downloadState() == DownloadTaskStateDownloading; }));

    // The torrent's rows follow the engine to the end; its files are the seeder's.
    ASSERT_TRUE(runUntil([&] { return torrent->downloadState() == DownloadTaskStateFinished; }))
        << torrent->downloadState() << " " << torrent->downloadProgress() << "\n" << seeded.seeder->log();
    ASSERT_TRUE(runUntil([&] { return rowOf(torrent)->downloadInfBtn()->isHidden(); }));
    EXPECT_EQ(torrent->downloadProgress(), 1000);
    EXPECT_EQ(rowOf(torrent)->fileCountLabel()->stringValue(), "(2个文件)");
    for (const auto& [name, source] : {std::pair{"one.mp4", one}, std::pair{"two.mp4", two}}) {
        std::string got;
        for (const auto& e : std::filesystem::recursive_directory_iterator(save + "/bt"))
            if (e.path().filename() == name) got = e.path().string();
        EXPECT_EQ(sha1Of(got), sha1Of(source)) << name << " at " << got;
    }

    // Play opens the file list (two videos: 84 points); a file's play opens the player
    // on the engine's stream and the position advances; a second play closes the list.
    click(*rowOf(torrent)->playBtn());
    const long at = *list().indexOf(torrent);
    ASSERT_EQ(list().PreClickRow, at);
    EXPECT_EQ(list().tableView->rectOfRow(at + 1).height, 84);
    auto* detail = list().downloadDetailView.data();
    ASSERT_NE(detail, nullptr);
    auto* fileRow = dynamic_cast<brivano::ZelDownloadDetailViewCell*>(detail->tableView()->viewAt(1, 0, true));
    ASSERT_NE(fileRow, nullptr);
    const std::string chosen = fileRow->data()->file_name().value_or("");
    click(*fileRow->nameLabel());
    ASSERT_TRUE(runUntil([&] { return !players.empty(); }, 60s));
    const auto& item = *app().playerWindow->playerViewController->fileName;
    EXPECT_EQ(item.file_name.value_or(""), chosen);
    EXPECT_EQ(item.play_url.value_or("").rfind("http://127.0.0.1:", 0), 0u) << item.play_url.value_or("");
    EXPECT_NE(item.play_url.value_or("").find("/play?"), std::string::npos);
    // The engine's stream of that file holds the seeder's bytes.
    EXPECT_EQ(sha1Of(item.play_url.value_or("")), sha1Of(chosen == "one.mp4" ? one : two));
    auto& player = *players.back();
    ASSERT_TRUE(runUntil([&] { return player.bufferOK > 0 || player.failed > 0; }, 60s)) << "no callback";
    ASSERT_EQ(player.failed, 0) << "failure " << player.failure << " playing " << player.path;
    player.play(); // the play state's own call, which the control bar makes
    ASSERT_TRUE(runUntil([&] { return player.currentPlayPosition() > 500; }, 60s)) << player.path;
    app().playerWindow->close();
    settle();
    click(*rowOf(torrent)->playBtn());
    EXPECT_FALSE(list().PreClickRow.has_value());

    // "打开文件夹" hands the save folder over as one argument.
    rowOf(torrent)->openDocument();
    ASSERT_TRUE(runUntil([&] { return readAll(opener.record).find('\n') != std::string::npos; }, 30s));
    ASSERT_TRUE(runUntil([&] { return readAll(opener.record) == "1\n" + save + "/bt\n"; }, 30s)) << readAll(opener.record);

    // The second task moved up is first; the order the next start reads says so.
    const TaskPtr second = ZelTaskManager::sharedInstance().allTasks().at(1);
    ASSERT_TRUE(rowOf(second)->moveUpItem()->hasAction());
    rowOf(second)->moveUpItem()->perform();
    ASSERT_TRUE(runUntil([&] { return list().indexOf(second) == 0; }));
    quit();
    const auto order = brivano_test::storedOrder();
    EXPECT_EQ(order.at(second->infoHash().value_or("")), 0);
}

// With the engine refusing commands (its service word changed under the running
// proxy: every command's token fails the check and is answered 400), a pause from the
// row and "全部暂停" from the tool bar leave the downloading task as the engine has it:
// the row shows it running, its state button says the command was not taken and the
// tool bar still offers "全部暂停". Once the engine takes commands again the row
// follows its answers by itself and a pause pauses, which ends the notice.
TEST_F(EngineList, ARefusedPauseLeavesTheRowAsTheEngineHasIt) {
    served_files_test::ServedFiles files({{"slow.bin", std::size_t(32) << 20}}, "sendfile off; limit_rate 256k;");
    launch();
    click(*mainScreen().downLoadBtn);
    auto& manager = ZelDownloadTaskManager::sharedInstance();
    const TaskPtr slow = dialogHttpTask(files.url("slow.bin"), files.save());
    manager.addTask(slow);
    ASSERT_TRUE(runUntil([&] {
        return slow->downloadState() == DownloadTaskStateDownloading && slow->downloadProgress() > 0 && rowOf(slow);
    }));
    ASSERT_TRUE(runUntil([&] { return list().starBtn->label()->stringValue() == "全部暂停"; }, 30s));

    auto& settings = libvelmora::logger::profile::profile_instance();
    settings.setString("deployment.web_service_word", "Refused1");
    const struct {
        const char* name;
        std::function<void()> ask;
    } asks[] = {
        {"the row's pause", [&] { click(*rowOf(slow)->downloadOperationBtn()); }},
        {"全部暂停", [&] { click(*list().starBtn->btn()); }},
    };
    for (const auto& a : asks) {
        SCOPED_TRACE(a.name);
        slow->setCommandRefused(false);
        a.ask();
        // The framework has handled the command: it paused the task, or it said it could
        // not and the row has had the refresh that tells so (posted after the flag is set).
        ASSERT_TRUE(runUntil(
            [&] {
                auto* row = rowOf(slow);
                return (slow->commandRefused() && row && row->downloadInfBtn()->toolTip() == kCommandRefusedText) ||
                       slow->downloadState() != DownloadTaskStateDownloading;
            },
            60s));
        ASSERT_TRUE(runUntil([&] { return list().starBtn->enabled(); }, 30s));
        settle();
        EXPECT_EQ(slow->downloadState(), DownloadTaskStateDownloading);
        EXPECT_TRUE(slow->commandRefused());
        auto* row = rowOf(slow);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->downloadInfBtn()->downLoadStatusLabel()->stringValue(), "开始");
        EXPECT_EQ(row->downloadInfBtn()->nextStatus(), "暂停");
        EXPECT_EQ(row->downloadOperationBtn()->toolTip(), "暂停");
        EXPECT_EQ(row->downloadInfBtn()->toolTip(), kCommandRefusedText);
        EXPECT_EQ(list().starBtn->label()->stringValue(), "全部暂停");
        EXPECT_TRUE(ZelTaskManager::sharedInstance().pausedTasks().empty());
    }

    // Commands taken again: the row follows the engine's progress by itself; a pause
    // now pauses, and the notice goes.
    const std::int32_t before = slow->downloadProgress();
    settings.setString("deployment.web_service_word", libvelmora::web_server::default_service_word);
    ASSERT_TRUE(runUntil([&] { return slow->downloadProgress() > before; }, 60s));
    EXPECT_TRUE(runUntil(
        [&] { return rowOf(slow)->downloadInfBtn()->progressView()->frame().width > 161.0 * before / 1000; }, 30s))
        << "the row shows the engine's progress";
    click(*rowOf(slow)->downloadOperationBtn());
    ASSERT_TRUE(runUntil([&] { return slow->downloadState() == DownloadTaskStatePaused; }, 60s));
    ASSERT_TRUE(
        runUntil([&] { return rowOf(slow)->downloadInfBtn()->downLoadStatusLabel()->stringValue() == "已暂停"; }, 30s));
    EXPECT_FALSE(slow->commandRefused());
    EXPECT_TRUE(runUntil([&] { return rowOf(slow)->downloadInfBtn()->toolTip().empty(); }, 30s));
}
