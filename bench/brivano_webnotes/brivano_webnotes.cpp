// The result page's web notes at scale.
//
// historyRecord: one page title of a new address, through the page as its web view
// reports it (the address bar takes the address, the page looks it up in the 10,000
// stored history entries and queues a new record), until the store's queue has
// written it; against storeInsert: the store's own insert of a new entry on its queue,
// waited for the same way. Both over the same store in the same run, so the ratio is
// the page's cost on top of the store's write. Real time: both wait on the store's
// thread.
//
// Memory: resident set size after one result page opened and dropped, and after 49
// more, printed with the growth per page; a page that stays behind (its views, web
// view or sniffer panel) shows as growth.
#include "ResultPageFixture.hpp"
#include "screen_bench.hpp"

#include "Brivano/classes/UI/WebNote/ZelWebNoteManager.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

constexpr int kStoredEntries = 10000;

class Session : public brivano_test::ResultPageFixture {
public:
    void TestBody() override {}
    void start() {
        SetUp();
        auto& store = brivano::ZelWebNoteManager::shareInstance();
        store.dispatch_currentQueue().sync([&] {
            for (int i = 0; i < kStoredEntries; ++i) store.insertWebEntity(entry("http://stored.example/" + std::to_string(i)), true);
        });
        open(brivano_test::mindEntry("bench"), SearchFrom::INPUT, "kw");
    }
    void stop() { TearDown(); }
    using ResultPageFixture::closePage;

    static brivano::WebEntity entry(const std::string& url) {
        auto e = std::make_shared<corbelle::ZelWebHistoryEntity>();
        e->webURL = url;
        e->webTitle = "页面";
        e->keyword = "关键词";
        e->code = "code";
        e->rtype = "media";
        e->time = 1700000000;
        return e;
    }
    platform::ui::web::FakeWebView& view() { return web(); }
    void openAndDrop() {
        open(brivano_test::mindEntry("bench"), SearchFrom::INPUT, "kw");
        closePage();
        // The parts the page gave up go with the deferred deletions.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
    }
    void reopen() { open(brivano_test::mindEntry("bench"), SearchFrom::INPUT, "kw"); }
};

Session* g_session = nullptr;
double g_rssAfterOne = 0;
double g_rssAfterFifty = 0;

// Resident set size in kibibytes.
double residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1024.0;
}

void historyRecord(benchmark::State& state) {
    Session& s = *g_session;
    auto& store = brivano::ZelWebNoteManager::shareInstance();
    long n = 0;
    for (auto _ : state) {
        s.view().navigate("http://visited.example/" + std::to_string(n++));
        s.view().receiveTitle("Visited");
        store.dispatch_currentQueue().sync([] {});
    }
}
BENCHMARK(historyRecord)->Unit(benchmark::kMicrosecond)->UseRealTime();

void storeInsert(benchmark::State& state) {
    auto& store = brivano::ZelWebNoteManager::shareInstance();
    long n = 0;
    for (auto _ : state) {
        const brivano::WebEntity e = Session::entry("http://inserted.example/" + std::to_string(n++));
        store.dispatch_currentQueue().async([&store, e] { store.insertWebEntity(e, true); });
        store.dispatch_currentQueue().sync([] {});
    }
}
BENCHMARK(storeInsert)->Unit(benchmark::kMicrosecond)->UseRealTime();

void pagesOpenedAndDropped(benchmark::State& state) {
    Session& s = *g_session;
    for (auto _ : state) {
        s.closePage();
        s.openAndDrop();
        g_rssAfterOne = residentKiB();
        for (int i = 1; i < 50; ++i) s.openAndDrop();
        g_rssAfterFifty = residentKiB();
        s.reopen();
    }
}
BENCHMARK(pagesOpenedAndDropped)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    Session session;
    return bench::runScreenBench(
        argc, argv, "bench_brivano_webnotes",
        bench::sessionBench(session, g_session, [](bench::RatioReporter& reporter) {
            const double page = bench::timeNamed(reporter.realTimes, "historyRecord");
            const double store = bench::timeNamed(reporter.realTimes, "storeInsert");
            std::printf("resident after 1 result page opened and dropped %.0f KiB, after 50 %.0f KiB (%+.1f KiB per "
                        "page)\n",
                        g_rssAfterOne, g_rssAfterFifty, (g_rssAfterFifty - g_rssAfterOne) / 49.0);
            std::printf("web history record of one title over %d stored entries %.1f us; the store's own insert "
                        "%.1f us (ratio %.2f)\n",
                        kStoredEntries, page, store, store > 0 ? page / store : 0.0);
            return page <= 0 || store <= 0 || g_rssAfterOne <= 0 ? 1 : 0;
        }));
}
