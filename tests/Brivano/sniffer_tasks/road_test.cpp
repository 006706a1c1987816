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
#include "RoadSteps.hpp"
#include "TorrentSwarm.hpp"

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


} // namespace

class SnifferRoad : public brivano_test::RoadSteps<brivano_test::AppFixture> {};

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

    // The search service; the web search engine's pages.
    corbelle::test::SearchStandIn search;
    const std::string magnet = trio.magnet();
    const std::string hash = trio.torrent->infoHashHex();
    brivano_test::scriptSearch(search, "地球",
                               {{"trio", "magnet", magnet, hash, nginx.url("/trio.torrent")},
                                {"single.bin", "bt", nginx.url("/single.torrent"), "", ""}});
    Pages pages;
    launch(roadOptions(search, pages));
    ZelDownloadTaskManager::sharedInstance().listenNetwork(true);

    // On the search home: a keyword typed in its box, its suggestion chosen; the main
    // screen opens the result page on the engine's page for the suggestion, which moves
    // on to the site whose files the panel sniffs.
    ZelMainViewController& screen = *mainWindow().mainViewController;
    ZelSearchResultViewController* page = searchToSniffedRows(screen, QStringLiteral("di"), "地球", pages, 2);
    ASSERT_NE(page, nullptr);
    ZelSnifferViewController& panel = *page->snifferViewController();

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
        EXPECT_EQ(served_files_test::fileSha1Hex(trioFiles.at(name)), served_files_test::fileSha1Hex(trio.seededFile(name))) << name;
    }

    // The .torrent row: the file from nginx, the panel, the download.
    click(*pageRow(panel, 1)->downloadImg());
    ASSERT_TRUE(runUntil([&] { return entry.taskPanel() != nullptr; }, 120s)) << nginx.errorLog();
    const TaskPtr torrentTask = downloadFromThePanel(*page->view(), singleSeeder.log());
    ASSERT_NE(torrentTask, nullptr);
    const auto singleFiles = filesBelow(torrentTask->save_Path().value_or("/nonexistent"));
    ASSERT_EQ(singleFiles.count("single.bin"), 1u);
    EXPECT_EQ(served_files_test::fileSha1Hex(singleFiles.at("single.bin")), served_files_test::fileSha1Hex(single.contentPath()));

    // The creation report of the magnet task.
    ASSERT_TRUE(runUntil([&] { return statisticsTargets("/Tiko/addtask").size() >= 2; }, 60s));
    const std::string first = brivano_test::decodedTarget(statisticsTargets("/Tiko/addtask")[0]);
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
