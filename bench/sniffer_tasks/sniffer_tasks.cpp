// The way of a sniffed magnet link to the new-task panel, and the duplicate test:
//  - magnetToPanel: the page-sniff list's magnet row handed to the sniffer panel until
//    the new-task panel opens (the torrent-cache lookup on the search stand-in, the
//    panel's 0.3 s step, the wait dialog asking the engine, which fetches the metadata
//    from an aria2c seeder on 127.0.0.2 named by an opentracker); one fresh torrent per
//    iteration, so no metadata is known beforehand;
//  - aria2Metadata: `aria2c --bt-metadata-only` fetching the metadata of a fresh torrent
//    of the same kind from the same kind of seeder (its start-up included);
//  - duplicateTest / taskListLookup: the panel's duplicate test over 5,000 tasks
//    (a hash none of them has, so the whole list is walked) against the task list's own
//    findTaskWithHashId of that hash.
// The last line prints the times and the ratios magnetToPanel / aria2Metadata and
// duplicateTest / taskListLookup.
//
// The application with its engine as its tests launch it (loopback peers allowed); the
// panel on a search client of its own that asks the search stand-in; offscreen Qt, a
// home of this run's own.
#include "AppFixture.hpp"
#include "SearchStandIn.hpp"
#include "TorrentSwarm.hpp"
#include "screen_bench.hpp"

#include "Brivano/classes/UI/Search/ZelSnifferViewController.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskCommon.hpp"

#include "Corbelle/remote/HttpClient.hpp"
#include "Corbelle/store/KXDataBase.hpp"
#include "DownloadSerivce/ZelDownloadTaskManager.hpp"
#include "DownloadSerivce/ZelTaskManager.hpp"
#include "support/TempDir.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using TaskPtr = std::shared_ptr<ZelTaskEntity>;

namespace {

constexpr int kRounds = 3;
constexpr int kTasks = 5000;

std::unique_ptr<brivano_test::TorrentSwarm> freshSwarm(int n) {
    return std::make_unique<brivano_test::TorrentSwarm>(
        "bench" + std::to_string(n), std::vector<std::pair<std::string, std::size_t>>{{"a.mkv", 400000}, {"b.txt", 9000}},
        unsigned(100 + n));
}

class Session : public brivano_test::AppFixture {
public:
    void TestBody() override {}
    bool start() {
        search = std::make_unique<corbelle::test::SearchStandIn>();
        search->script("/v2/btsync/torrentdownload",
                       {{R"({"retcode":"200","retmsg":"ok","resources":[{"referurl":"x","cachurl":"http://127.0.0.1:9/none.torrent"}]})"}});
        brivano_test::LaunchOptions options;
        options.allowLoopbackPeers = true;
        launch(options);
        ZelDownloadTaskManager::sharedInstance().listenNetwork(true);
        client = std::make_unique<corbelle::ZelSearchRequest>(search->host(), corbelle::HttpClient::shared());
        panel = std::make_unique<brivano::ZelSnifferViewController>(services());

        store = std::make_unique<corbelle::KXDataBase>(dir.file("bench.sqlite"));
        lists = std::make_unique<ZelTaskManager>(*store);
        lists->loadAllTasks();
        for (int i = 0; i < kTasks; ++i) {
            auto t = std::make_shared<ZelTaskEntity>();
            char hash[41];
            std::snprintf(hash, sizeof hash, "%040X", i + 1);
            t->setInfoHash(std::string(hash));
            t->setType(std::string("magnet"));
            lists->addTask(t);
        }
        brivano::ZelSnifferServices withList = services();
        withList.taskList = [list = lists.get()]() -> ZelTaskManager& { return *list; };
        listPanel = std::make_unique<brivano::ZelSnifferViewController>(std::move(withList));
        return lists->allTasks().size() == std::size_t(kTasks);
    }
    // The shell's record, with this session's search client (which asks the stand-in).
    brivano::ZelSnifferServices services() {
        brivano::ZelSnifferServices s = AppDelegate::standardSnifferServices();
        s.searchClient = [c = client.get()]() -> corbelle::ZelSearchRequest& { return *c; };
        return s;
    }
    void stop() {
        listPanel.reset();
        panel.reset();
        client.reset();
        lists.reset();
        store.reset();
        TearDown();
        search.reset();
    }

    support::TempDir dir;
    std::unique_ptr<corbelle::test::SearchStandIn> search;
    std::unique_ptr<corbelle::ZelSearchRequest> client;
    std::unique_ptr<brivano::ZelSnifferViewController> panel;
    std::unique_ptr<corbelle::KXDataBase> store;
    std::unique_ptr<ZelTaskManager> lists;
    std::unique_ptr<brivano::ZelSnifferViewController> listPanel;
};

Session* g_session = nullptr;
int g_swarm = 0;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void magnetToPanel(benchmark::State& state) {
    auto& entry = AppDelegate::taskCreation();
    for (auto _ : state) {
        const auto swarm = freshSwarm(g_swarm++);
        if (!swarm->listed()) {
            state.SkipWithError("the seeder was not listed");
            return;
        }
        auto found = std::make_shared<corbelle::ZelWebSnifferEntity>();
        found->type = "magnet";
        found->name = swarm->torrent->name();
        found->referurl = swarm->magnet();
        found->infohash = swarm->torrent->infoHashHex();
        const auto start = std::chrono::steady_clock::now();
        g_session->panel->webSnifferDownloadButtonDidSelected(found);
        const bool opened = g_session->runUntil([&] { return entry.taskPanel() != nullptr; }, 120s);
        state.SetIterationTime(secondsSince(start));
        if (!opened) {
            state.SkipWithError("no panel");
            return;
        }
        entry.taskPanel()->performClose();
        brivano_test::AppFixture::settle();
    }
}
BENCHMARK(magnetToPanel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);

void aria2Metadata(benchmark::State& state) {
    for (auto _ : state) {
        const auto swarm = freshSwarm(g_swarm++);
        if (!swarm->listed()) {
            state.SkipWithError("the seeder was not listed");
            return;
        }
        support::TempDir out;
        const std::string command =
            "aria2c --bt-metadata-only=true --bt-save-metadata=true --dir='" + out.path() +
            "' --enable-dht=false --enable-dht6=false --enable-peer-exchange=false --bt-enable-lpd=false "
            "--disable-ipv6=true --interface=127.0.0.1 --console-log-level=error --summary-interval=0 '" + swarm->magnet() + "' 2>&1";
        int code = -1;
        const auto start = std::chrono::steady_clock::now();
        const std::string output = support::runCommand(command, &code);
        state.SetIterationTime(secondsSince(start));
        if (code != 0) {
            state.SkipWithError(("aria2c failed (" + std::to_string(code) + "): " + output).c_str());
            return;
        }
    }
}
BENCHMARK(aria2Metadata)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);

const std::string kMissing(40, 'f');

void duplicateTest(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(g_session->listPanel->isContainThisTaskInAllTask(kMissing));
}
BENCHMARK(duplicateTest)->Unit(benchmark::kMicrosecond);

void taskListLookup(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(g_session->lists->findTaskWithHashId(kMissing));
}
BENCHMARK(taskListLookup)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    Session session;
    return bench::runScreenBench(
        argc, argv, "bench_sniffer_tasks",
        bench::sessionBench(session, g_session, [](bench::RatioReporter& reporter) {
            const double click = bench::timeNamed(reporter.realTimes, "magnetToPanel");
            const double aria = bench::timeNamed(reporter.realTimes, "aria2Metadata");
            const double dup = bench::timeNamed(reporter.times, "duplicateTest");
            const double own = bench::timeNamed(reporter.times, "taskListLookup");
            std::printf("sniffer tasks: magnet row to panel %.0f ms, aria2c --bt-metadata-only %.0f ms; ratio "
                        "(panel / aria2c) %.2f; duplicate test over %d tasks %.1f us, task list lookup %.1f us; "
                        "ratio %.2f\n",
                        click, aria, aria > 0 ? click / aria : 0.0, kTasks, dup, own, own > 0 ? dup / own : 0.0);
            return click > 0 && aria > 0 ? 0 : 1;
        }));
}
