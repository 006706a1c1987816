// From a search to running downloads, on the application with its real engine
// (AppFixture::launch, loopback peers allowed) and the real browser view:
//  - an opentracker on 127.0.0.1; aria2c seeding a three-file torrent on 127.0.0.2 and a
//    one-file torrent on 127.0.0.3; nginx serving both .torrent files;
//  - the search stand-in (suggestions, media sources, page sniff, torrent-cache lookup)
//    and the fixture's statistics stand-in;
//  - the web search engine's page on 127.0.0.1 whose link leads to a page on 127.0.0.4.
// The road starts on the search home: a keyword typed in its search box, the suggestion
// chosen, the main screen's result page on the engine's page, its link followed; the
// sniffed magnet and .torrent rows each lead through the wait dialog and the new-task
// panel to a finished download with the seeders' bytes. The magnet row clicked again
// (also with its info-hash in upper case) gives the known task to the dialog, marked
// for rebuilding, and no new task.
#include "AppFixture.hpp"
#include "EngineTasks.hpp"
#include "SearchBoxFixture.hpp"
#include "SearchStandIn.hpp"
#include "TorrentSwarm.hpp"

#include "Brivano/classes/UI/Search/Cells/ZelSnifferResultDetailCellView.hpp"
#include "Brivano/classes/UI/Search/ZelSearchResultViewController.hpp"
#include "Brivano/classes/UI/Search/ZelSearchViewController.hpp"
#include "Brivano/classes/UI/Search/ZelWebSearchAddress.hpp"
#include "Brivano/classes/UI/Search/downloadAlert/ZelAddSuccessAlert.hpp"
#include "Brivano/classes/UI/Search/downloadAlert/ZelCreateTaskCommon.hpp"
#include "Brivano/classes/UI/Search/downloadAlert/ZelFolderTaskCellView.hpp"
#include "Brivano/classes/main/ZelMainViewController.hpp"

#include "Corbelle/remote/HttpClient.hpp"
#include "Corbelle/remote/ZelSearchRequest.hpp"
#include "DownloadSerivce/ZelDownloadTaskManager.hpp"
#include "DownloadSerivce/ZelTaskManager.hpp"

#include "support/PythonStandIn.hpp"
#include "support/TempDir.hpp"

#include "base/NotificationCenter.hpp"
#include "ui/Window.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <QLineEdit>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace brivano;
namespace fs = std::filesystem;
using TaskPtr = std::shared_ptr<ZelTaskEntity>;

namespace {

const std::vector<std::pair<std::string, std::size_t>> kTrio = {
    {"one.mkv", 70000}, {"three.srt", 20000}, {"two.txt", 30000}};

std::string upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

using brivano_test::filesBelow;

// A request target with its percent escapes decoded.
std::string decoded(const std::string& target) {
    std::string out;
    Poco::URI::decode(target, out);
    return out;
}

std::string sha1Of(const std::string& path) { return served_files_test::sha1Hex(served_files_test::readAll(path)); }

std::string reply(const std::string& listKey, Poco::JSON::Array::Ptr list) {
    Poco::JSON::Object top;
    top.set("retcode", "200");
    top.set("retmsg", "ok");
    top.set(listKey, list);
    return corbelle::printJson(corbelle::Json(top));
}

Poco::JSON::Object::Ptr object(std::initializer_list<std::pair<const char*, std::string>> members) {
    Poco::JSON::Object::Ptr o = new Poco::JSON::Object;
    for (const auto& [k, v] : members) o->set(k, v);
    return o;
}

} // namespace

class SnifferRoad : public brivano_test::AppFixture {
protected:
    static void SetUpTestSuite() {
        if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    }

    // The cell of row `r` of the page-sniff list.
    static ZelSnifferResultDetailCellView* pageRow(ZelSnifferViewController& panel, long r) {
        return dynamic_cast<ZelSnifferResultDetailCellView*>(panel.snifferWebView()->tableView()->viewAt(r, 0, true));
    }
    // The toasts over the page.
    static std::vector<ZelAddSuccessAlert*> toasts(platform::ui::View& page) {
        std::vector<ZelAddSuccessAlert*> out;
        for (auto* v : page.subviews())
            if (auto* t = dynamic_cast<ZelAddSuccessAlert*>(v)) out.push_back(t);
        return out;
    }
    // Ticks the rows of the files the table left unticked (it chooses the video file).
    void tickEveryFile(ZelCreateTaskPanel& taskPanel) {
        const FileList seeds = taskPanel.taskEntity()->seed_list();
        if (seeds.size() < 2) return;
        for (std::size_t r = 0; r < seeds.size(); ++r) {
            const auto& chosen = taskPanel.folderList()->selecedFileArray;
            bool ticked = false;
            for (const auto& f : chosen) ticked = ticked || f->file_name() == seeds[r]->file_name();
            if (ticked) continue;
            auto* cell =
                dynamic_cast<ZelFolderTaskCellView*>(taskPanel.folderList()->tableView()->viewAt(long(r), 0));
            ASSERT_NE(cell, nullptr);
            click(*cell->selectedButton());
        }
        EXPECT_EQ(taskPanel.folderList()->selecedFileArray.size(), seeds.size());
    }
    // "立即下载" on the open panel; the toast shows and goes; the task finishes.
    TaskPtr downloadFromThePanel(platform::ui::View& page, const std::string& log) {
        ZelCreateTaskPanel* taskPanel = entry.taskPanel();
        EXPECT_NE(taskPanel, nullptr) << log;
        if (!taskPanel) return nullptr;
        const TaskPtr task = taskPanel->taskEntity();
        tickEveryFile(*taskPanel);
        click(*taskPanel->downloadButton());
        EXPECT_EQ(entry.taskPanel(), nullptr) << "the panel closed";
        EXPECT_TRUE(runUntil([&] { return toasts(page).size() == 1; }, 60s));
        if (!toasts(page).empty()) EXPECT_EQ(toasts(page)[0]->leftTitle()->stringValue(), "下载任务创建成功");
        EXPECT_TRUE(runUntil([&] { return toasts(page).empty(); }, 60s)) << "the toast goes";
        EXPECT_TRUE(runUntil([&] { return task->downloadState() == DownloadTaskStateFinished; }))
            << "state " << task->downloadState() << "\n" << log;
        return task;
    }

    ZelCreateTaskCommon& entry = ZelCreateTaskCommon::shareInstance();
};

TEST_F(SnifferRoad, FromAKeywordToFinishedDownloads) {
    // Peers: the three-file torrent on 127.0.0.2, the one-file torrent on 127.0.0.3.
    brivano_test::TorrentSwarm trio("trio", kTrio, 1);
    support::TestTorrent::Options singleMade;
    singleMade.name = "single.bin";
    singleMade.bytes = 150000;
    singleMade.seed = 7;
    singleMade.pieceLengthExponent = 16;
    singleMade.announceUrl = trio.tracker.announceUrl();
    support::TestTorrent single(singleMade);
    trio.tracker.allow(single.infoHashHex());
    support::Aria2Seeder singleSeeder(single, "127.0.0.3", support::SeederAnnounce{trio.tracker.announceUrl(), 2});
    ASSERT_TRUE(trio.listed()) << trio.tracker.log() << "\n" << trio.seeder->log();

    // nginx with both .torrent files (its workers read only world-readable folders).
    support::TempDir web;
    const std::string www = web.path() + "/www";
    fs::create_directories(www);
    ::chmod(web.path().c_str(), 0755);
    ::chmod(www.c_str(), 0755);
    fs::copy_file(trio.torrent->torrentPath(), www + "/trio.torrent");
    fs::copy_file(single.torrentPath(), www + "/single.torrent");
    for (const char* f : {"/trio.torrent", "/single.torrent"}) ::chmod((www + f).c_str(), 0644);
    support::NginxServer nginx(www);

    // The search service.
    corbelle::test::SearchStandIn search;
    const std::string magnet = trio.magnet();
    const std::string hash = trio.torrent->infoHashHex();
    search.script(brivano_test::kCuewordPath, {{brivano_test::cuewordBody({"地球"})}});
    {
        Poco::JSON::Array::Ptr sites = new Poco::JSON::Array;
        Poco::JSON::Object::Ptr site = object({{"sitename", "影视站"}, {"siteid", "s1"}});
        Poco::JSON::Array::Ptr dl = new Poco::JSON::Array;
        dl->add(object({{"name", "trio"}, {"type", "magnet"}, {"infohash", hash}, {"referurl", magnet}}));
        site->set("dllist", dl);
        sites->add(site);
        search.script("/v2/btsync/media", {{reply("medialist", sites)}});
        Poco::JSON::Array::Ptr found = new Poco::JSON::Array;
        found->add(object({{"name", "trio"}, {"type", "magnet"}, {"referurl", magnet}, {"infohash", hash}}));
        found->add(object({{"name", "single.bin"}, {"type", "bt"}, {"referurl", nginx.url("/single.torrent")}}));
        search.script("/v2/btsync/sniffer", {{reply("resources", found)}});
        Poco::JSON::Array::Ptr cached = new Poco::JSON::Array;
        cached->add(object({{"referurl", magnet}, {"cachurl", nginx.url("/trio.torrent")}}));
        search.script("/v2/btsync/torrentdownload", {{reply("resources", cached)}});
    }

    // The engine's pages; the page follows its link once "go" exists.
    support::PythonStandIn pages("sniffer_tasks_pages.py");
    const std::string go = pages.file("go");
    pages.start({go});
    const std::string engine = "http://127.0.0.1:" + std::to_string(pages.port());

    brivano_test::LaunchOptions options;
    options.allowLoopbackPeers = true;
    options.defaults[corbelle::ZelSearchRequest::kHostKey] = platform::JsonValue(search.host());
    options.defaults[kWebSearchHostKey] = platform::JsonValue(engine);
    options.defaults[kWebSearchMarkerKey] = platform::JsonValue("127.0.0.1:" + std::to_string(pages.port()));
    options.defaults[ZelSnifferViewController::kMagnetTorrentHostKey] = platform::JsonValue(search.host());
    launch(options);
    ZelDownloadTaskManager::sharedInstance().listenNetwork(true);

    // On the search home: a keyword typed in its box, its suggestion chosen; the main
    // screen opens the result page on the engine's page for the suggestion.
    ZelMainViewController& screen = *mainWindow().mainViewController;
    auto& home = static_cast<ZelSearchViewController&>(*screen.searchVC);
    ASSERT_EQ(screen.currntViewController, &home);
    QLineEdit* editor = home.searchField()->textField()->editor();
    click(*home.searchField()->textField());
    QTest::keyClicks(editor, QStringLiteral("di"));
    ASSERT_TRUE(runUntil([&] { return !home.searchMindTable()->isHidden(); }, 60s));
    QTest::keyClick(editor, Qt::Key_Down);
    QTest::keyClick(editor, Qt::Key_Return);
    ZelSearchResultViewController* page = screen.searchResultViewController.get();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(screen.currntViewController, page);
    ASSERT_EQ(page->mindEntity->name, std::optional<std::string>("地球"));
    const std::string address = webSearchAddress("地球");
    EXPECT_EQ(page->urlStr(), std::optional<std::string>(address));
    ASSERT_FALSE(page->snifferViewController()->view()->isHidden()) << "the network probe answered unreachable";
    ZelSnifferViewController& panel = *page->snifferViewController();

    // The panel's source search for the suggestion reports; then the page moves on.
    const std::string served = "127.0.0.1 " + address.substr(engine.size()) + "\n";
    ASSERT_TRUE(runUntil([&] { return pages.log().find(served) != std::string::npos; }, 120s)) << pages.log();
    ASSERT_TRUE(runUntil(
        [&] {
            for (const auto& t : statisticsTargets("/Tiko/search"))
                if (decoded(t).find("kword=地球") != std::string::npos) return true;
            return false;
        },
        120s))
        << ::testing::PrintToString(statisticsTargets("/Tiko/"));
    std::ofstream(go) << "go";
    ASSERT_TRUE(runUntil(
        [&] {
            const auto& rows = panel.snifferWebView()->dataSoureArray();
            return !panel.snifferWebView()->isHidden() && rows && rows->size() == 2 && pageRow(panel, 1);
        },
        180s))
        << pages.log();
    EXPECT_EQ(panel.snifferURL().value_or("").rfind("http://127.0.0.4:", 0), 0u);

    // The magnet row: the lookup, the wait dialog with the seeder's metadata, the panel.
    click(*pageRow(panel, 0)->downloadImg());
    ASSERT_TRUE(runUntil([&] { return entry.taskPanel() != nullptr; }, 120s)) << trio.seeder->log();
    const auto lookups = search.records();
    bool looked = false;
    for (const auto& r : lookups)
        if (r.path == "/v2/btsync/torrentdownload") looked = r.members()["ih"] == hash;
    EXPECT_TRUE(looked);
    const TaskPtr magnetTask = downloadFromThePanel(*page->view(), trio.seeder->log());
    ASSERT_NE(magnetTask, nullptr);
    EXPECT_EQ(magnetTask->cacheurl(), magnet);
    EXPECT_EQ(magnetTask->backup_url(), nginx.url("/trio.torrent"));
    const auto trioFiles = filesBelow(magnetTask->save_Path().value_or("/nonexistent"));
    for (const auto& [name, size] : kTrio) {
        ASSERT_EQ(trioFiles.count(name), 1u) << name << " below " << magnetTask->save_Path().value_or("(none)") << ": " << ::testing::PrintToString(trioFiles);
        EXPECT_EQ(sha1Of(trioFiles.at(name)), sha1Of(trio.seededFile(name))) << name;
    }

    // The .torrent row: the file from nginx, the panel, the download.
    click(*pageRow(panel, 1)->downloadImg());
    ASSERT_TRUE(runUntil([&] { return entry.taskPanel() != nullptr; }, 120s)) << nginx.errorLog();
    const TaskPtr torrentTask = downloadFromThePanel(*page->view(), singleSeeder.log());
    ASSERT_NE(torrentTask, nullptr);
    const auto singleFiles = filesBelow(torrentTask->save_Path().value_or("/nonexistent"));
    ASSERT_EQ(singleFiles.count("single.bin"), 1u);
    EXPECT_EQ(sha1Of(singleFiles.at("single.bin")), sha1Of(single.contentPath()));

    // The creation report of the magnet task.
    ASSERT_TRUE(runUntil([&] { return statisticsTargets("/Tiko/addtask").size() >= 2; }, 60s));
    const std::string first = decoded(statisticsTargets("/Tiko/addtask")[0]);
    for (const std::string& part : {std::string("result=0"), std::string("sitename="), std::string("mname=地球"),
                                    "ih=" + hash})
        EXPECT_NE(first.find(part), std::string::npos) << part << " in " << first;

    // The magnet row again, then the same source with its info-hash in upper case: the
    // dialog gets the known task, marked for rebuilding; no second task.
    std::vector<TaskPtr> given;
    const auto watch = platform::NotificationCenter::defaultCenter().addObserver(
        platform::ui::notification::WindowDidBecomeKey, [&](const platform::Notification& n) {
            ZelCreateTaskAlert* alert = entry.taskAlert();
            if (!alert || n.sender != static_cast<const void*>(static_cast<platform::ui::Window*>(alert))) return;
            given.push_back(alert->taskEntity());
            platform::mainQueue().async([this] {
                if (entry.taskAlert()) entry.taskAlert()->performClose();
            });
        });
    click(*pageRow(panel, 0)->downloadImg());
    ASSERT_TRUE(runUntil([&] { return given.size() == 1; }, 60s));
    auto shouted = std::make_shared<corbelle::ZelWebSnifferEntity>(*panel.snifferWebView()->dataSoureArray()->at(0));
    shouted->infohash = upper(hash);
    shouted->referurl = "magnet:?xt=urn:btih:" + upper(hash) + "&tr=" +
                        corbelle::HttpClient::percentEncode(trio.tracker.announceUrl());
    panel.webSnifferDownloadButtonDidSelected(shouted);
    ASSERT_TRUE(runUntil([&] { return given.size() == 2; }, 60s));
    platform::NotificationCenter::defaultCenter().removeObserver(watch);
    settle();
    for (const auto& t : given) EXPECT_EQ(t, magnetTask);
    EXPECT_TRUE(magnetTask->reBuildTask());
    int known = 0;
    for (const auto& t : ZelTaskManager::sharedInstance().allTasks())
        if (upper(t->infoHash().value_or("")) == upper(hash)) ++known;
    EXPECT_EQ(known, 1);
    int stored = 0;
    for (const auto& [storedHash, sid] : brivano_test::storedOrder())
        if (upper(storedHash) == upper(hash)) ++stored;
    EXPECT_EQ(stored, 1);
    bool engineHasIt = false;
    ZelDownloadTaskManager::sharedInstance().queryTaskFileId(hash, [&](const FileList&) { engineHasIt = true; });
    EXPECT_TRUE(engineHasIt);

    screen.searchResultBackButtonAction();
    settle();
}
