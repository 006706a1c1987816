// A page flip of the search home's hot-word list: the pager's arrow, the five posters'
// GETs to nginx on 127.0.0.1, the replies on the main queue and the five PNGs decoded
// and shown; against curl fetching the same five files in one run (one process, one
// connection reused). The last line prints the ratio (wall time: both wait on nginx).
//
// The list as its tests run it: a window of its own on the search home tests' fixture
// (the application's screens on a virtual clock), offscreen Qt, a home of this run's
// own. The flip waits by running the main thread's events without sleeping.
#include "SearchHomeFixture.hpp"
#include "screen_bench.hpp"

#include "Brivano/classes/UI/Search/Views/ZelSearchHotView.hpp"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

class Session : public brivano_test::SearchHomeFixture {
public:
    Session() { posterCount = 10; }
    void TestBody() override {}
    bool start() {
        SetUp();
        auto& w = host(800, 300);
        list = new brivano::ZelSearchHotView({20, 10, 750, 270}, AppDelegate::standardHotPosterServices());
        w.add(list);
        std::vector<brivano_test::HotWord> words = brivano_test::hotWords(10, "p");
        for (int i = 0; i < 10; ++i) words[std::size_t(i)].poster = posters->url(i);
        list->requestSuccessFinish(brivano_test::hotReply(words));
        return spinUntil([&] { return allDecoded(); });
    }
    void stop() { TearDown(); }

    bool allDecoded() const {
        for (auto* poster : list->hotCellView()->posterViewArray())
            if (placeholderShown(poster) || poster->posterImgView()->image().isNull()) return false;
        return true;
    }
    // Runs the main thread's events until `done` holds; false after a generous
    // real-time safety bound.
    static bool spinUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            settle();
        }
        return true;
    }
    std::string curlCommand(int firstPoster) const {
        std::string command = "curl -sf";
        for (int i = firstPoster; i < firstPoster + 5; ++i) command += " -o /dev/null " + posters->url(i);
        return command;
    }

    brivano::ZelSearchHotView* list = nullptr;
};

Session* g_session = nullptr;

void curlFiveFiles(benchmark::State& state) {
    const std::string command = g_session->curlCommand(5);
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
}
BENCHMARK(curlFiveFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void pageFlip(benchmark::State& state) {
    Session& s = *g_session;
    brivano::ZelRefreshHotButton* pager = s.list->hotRefresh();
    for (auto _ : state) {
        // Right to page 1, left back to page 0: each a flip of five posters.
        pager->currentIndex() == 0 ? pager->rightButtonClicked() : pager->leftButtonClicked();
        if (!Session::spinUntil([&] { return s.allDecoded(); })) {
            state.SkipWithError("the posters were not shown");
            break;
        }
    }
}
BENCHMARK(pageFlip)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    Session session;
    return bench::runScreenBench(argc, argv, "bench_search_home", bench::sessionBench(
        session, g_session,
        [](bench::RatioReporter& reporter) {
            const double curl = reporter.realTimes["curlFiveFiles/real_time"];
            const double flip = reporter.realTimes["pageFlip/real_time"];
            std::printf("hot-word page flip, 5 posters from nginx: curl fetching the 5 "
                        "files %.3f ms; flip to all 5 shown %.3f ms (ratio %.2f)\n",
                        curl, flip, curl > 0 ? flip / curl : 0.0);
            return curl <= 0 || flip <= 0 ? 1 : 0;
        },
        "the first page's posters were not shown"));
}
