// The road a user feels, timed in one run:
//  - keywordToFirstFrame: from the keyword typed on the search home of the application
//    (its real start-up with the engine, the real browser view) to the player's first
//    frame of the sniffed video while the task still downloads: the suggestion chosen,
//    the result page on the web search's stand-in page leading to the sniffed site,
//    the magnet row, the wait dialog with the metadata, "立即下载", the download list's
//    row and its play button;
//  - aria2FirstByte: aria2c started on the same magnet link until the first byte of the
//    file is on disk.
// The video: a generated clip (about 15 MB) in a one-file torrent seeded by aria2c on
// 127.0.0.2 at 2 MiB/s, named by an opentracker on loopback. The search API, the web
// search and the statistics host are the tests' loopback stand-ins; loopback peers
// allowed; offscreen Qt, a home of this run's own. The machine's network must be
// reachable (a default route), as it is for a user. The last line prints both times
// and their ratio (road / aria2c).
#include "EngineScreenFixture.hpp"
#include "EngineTasks.hpp"
#include "RoadSteps.hpp"
#include "TorrentSwarm.hpp"
#include "screen_bench.hpp"

#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"

#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include "ui/web/engine/QtWebView.hpp"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSeederRate = 2 * 1024 * 1024;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class Session : public brivano_test::RoadSteps<brivano_test::EngineScreenFixture> {
public:
    void TestBody() override {}

    bool start() {
        const std::string made = folder() + "/source.mp4";
        const std::string ffmpeg = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25 -t 40 "
                                   "-c:v libx264 -preset ultrafast -b:v 3M -pix_fmt yuv420p -movflags +faststart '" +
                                   made + "' </dev/null";
        if (std::system(ffmpeg.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg could not make the clip\n");
            return false;
        }
        clip = made;
        seeded = std::make_unique<brivano_test::SeededClip>(clip, "road.mp4", kSeederRate);
        if (!waitListed(*seeded)) {
            std::fprintf(stderr, "the tracker never listed the seeder\n");
            return false;
        }
        fs::create_directories(web.path() + "/www");
        ::chmod(web.path().c_str(), 0755);
        ::chmod((web.path() + "/www").c_str(), 0755);
        fs::copy_file(seeded->torrent->torrentPath(), web.path() + "/www/road.torrent");
        ::chmod((web.path() + "/www/road.torrent").c_str(), 0644);
        nginx = std::make_unique<support::NginxServer>(web.path() + "/www");
        hash = seeded->torrent->infoHashHex();
        magnet = brivano_test::TorrentSwarm::magnetOf(hash, seeded->tracker.announceUrl());
        search = std::make_unique<corbelle::test::SearchStandIn>();
        brivano_test::scriptSearch(*search, "地球", {{"road", "magnet", magnet, hash, nginx->url("/road.torrent")}});
        pages = std::make_unique<Pages>();
        // The page moves on to the sniffed site at once, as a user's click on its link.
        std::ofstream(pages->go) << "go";
        launch(roadOptions(*search, *pages));
        if (!app().mainWindowController) return false;
        installObservedPlayers();
        return true;
    }

    void stop() {
        TearDown();
        pages.reset();
        nginx.reset();
        seeded.reset();
        search.reset();
    }

    // The road once; its time, or a negative one with `failure` set.
    double road() {
        const auto start = std::chrono::steady_clock::now();
        brivano::ZelSearchResultViewController* page =
            searchToSniffedRows(mainScreen(), QStringLiteral("di"), "地球", *pages, 1);
        if (!page) return fail("no sniffed rows");
        click(*pageRow(*page->snifferViewController(), 0)->downloadImg());
        if (!runUntil([&] { return entry.taskPanel() != nullptr; }, 120s)) return fail("no new-task panel");
        const TaskPtr task = entry.taskPanel()->taskEntity();
        click(*entry.taskPanel()->downloadButton());
        click(*mainScreen().downLoadBtn);
        if (!runUntil([&] { return rowOf(task) != nullptr; }, 60s)) return fail("no row");
        click(*rowOf(task)->playBtn());
        if (!runUntil([&] { return !players.empty(); }, 60s)) return fail("no player");
        auto& player = *players.back();
        if (!runUntil([&] { return (player.bufferOK > 0 && player.framesDrawn() > 0) || player.failed > 0; }, 300s) ||
            player.failed > 0)
            return fail("no first frame");
        const double took = secondsSince(start);
        progressAtFirstFrame = task->downloadProgress();
        app().playerWindow->close();
        settle();
        return took;
    }

    // aria2c on the magnet link until the first byte of the file is on disk.
    double aria2() {
        support::TempDir out;
        const std::string file = out.path() + "/road.mp4";
        const std::string command =
            "exec aria2c --dir='" + out.path() +
            "' --enable-dht=false --enable-dht6=false --enable-peer-exchange=false --bt-enable-lpd=false "
            "--disable-ipv6=true --interface=127.0.0.1 --file-allocation=none --seed-time=0 "
            "--console-log-level=error --summary-interval=0 '" + magnet + "' >/dev/null 2>&1";
        const auto start = std::chrono::steady_clock::now();
        FILE* child = ::popen(command.c_str(), "r");
        if (!child) return fail("aria2c did not start");
        std::error_code ec;
        while (!(fs::exists(file, ec) && fs::file_size(file, ec) > 0) && secondsSince(start) < 300)
            std::this_thread::sleep_for(2ms);
        const double took = secondsSince(start);
        ::pclose(child);   // lets aria2c finish the download
        if (!(fs::exists(file, ec) && fs::file_size(file, ec) > 0)) return fail("aria2c wrote no byte");
        return took;
    }

    double fail(const std::string& why) {
        failure = why;
        return -1;
    }

    support::TempDir web;
    std::unique_ptr<corbelle::test::SearchStandIn> search;
    std::string clip, hash, magnet, failure;
    std::unique_ptr<brivano_test::SeededClip> seeded;
    std::unique_ptr<support::NginxServer> nginx;
    std::unique_ptr<Pages> pages;
    int progressAtFirstFrame = -1;
};

Session* g_session = nullptr;

// The application launches once a process: one round of each.
void keywordToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        const double took = g_session->road();
        if (took < 0) {
            state.SkipWithError(g_session->failure.c_str());
            return;
        }
        state.SetIterationTime(took);
    }
}
BENCHMARK(keywordToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void aria2FirstByte(benchmark::State& state) {
    for (auto _ : state) {
        const double took = g_session->aria2();
        if (took < 0) {
            state.SkipWithError(g_session->failure.c_str());
            return;
        }
        state.SetIterationTime(took);
    }
}
BENCHMARK(aria2FirstByte)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // Qt WebEngine's needs: contexts shared before the application object exists,
    // software compositing; as root only with its sandbox off.
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    if (::geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    platform::ui::web::useQtWebView();
    Session session;
    return bench::runScreenBench(
        argc, argv, "bench_user_road",
        bench::sessionBench(session, g_session, [&session](bench::RatioReporter& reporter) {
            const double road = bench::timeNamed(reporter.realTimes, "keywordToFirstFrame");
            const double aria = bench::timeNamed(reporter.realTimes, "aria2FirstByte");
            std::printf("user road: keyword to first frame %.0f ms (task at %d/1000), aria2c to first byte %.0f ms; "
                        "ratio (road / aria2c) %.2f\n",
                        road, session.progressAtFirstFrame, aria, aria > 0 ? road / aria : 0.0);
            return road > 0 && aria > 0 ? 0 : 1;
        }));
}
