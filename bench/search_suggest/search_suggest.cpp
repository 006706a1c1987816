// One character typed into the search box until the suggestion drop-down under it is
// reloaded: the key press, the field's requestSearchMind to the stand-in, the answer
// on the main queue, the box's callback and the drop-down's reloadTable of 10 rows;
// against the bare requestSearchMind round trip to the same stand-in with the same
// keyword and answer. The last line prints the ratio (wall time: both wait on the
// stand-in's process).
//
// The box as its tests run it: a window of its own on the search box tests' fixture
// (the application's screens on a virtual clock, the search stand-in on 127.0.0.1);
// offscreen Qt, a home of this run's own. Both paths wait by running the main thread's
// events without sleeping, so neither pays a polling interval.
#include "SearchBoxFixture.hpp"
#include "screen_bench.hpp"

#include "Brivano/classes/UI/Search/Views/ZelSearchField.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSearchMindTableView.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 10;

class Session : public brivano_test::SearchBoxFixture {
public:
    void TestBody() override {}
    bool start() {
        SetUp();
        std::vector<std::string> names;
        for (int i = 0; i < kRows; ++i) names.push_back("suggestion " + std::to_string(i));
        // Every suggestion request from now on is answered with the same 10 entries.
        scriptAnswers({{brivano_test::cuewordBody(names), 200, 0, 0}});
        auto& w = host(681, 400);
        box = new brivano::ZelSearchField({20, 40, 641, 38});
        w.add(box);
        mind = new brivano::ZelSearchMindTableView({20, 10, 641, 30});
        w.add(mind);
        // The owner's part, as the home screen does it: an answer fills the drop-down.
        box->setDataCallBack([this](const corbelle::ZelSearchMindResultEntity* data, bool, const std::string&) {
            if (!data) return;
            mind->setDataSourceArray(data->resourcelist);
            ++reloads;
        });
        settle();
        click(*box->textField());
        editor = box->textField()->editor();
        // Taking the keyboard asks for "": its answer fills the drop-down once.
        return QApplication::focusWidget() == editor && spinUntil([&] { return reloads >= 1; });
    }
    void stop() { TearDown(); }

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

    brivano::ZelSearchField* box = nullptr;
    brivano::ZelSearchMindTableView* mind = nullptr;
    QLineEdit* editor = nullptr;
    long reloads = 0;
};

Session* g_session = nullptr;

void bareRequestSearchMind(benchmark::State& state) {
    auto& request = corbelle::ZelSearchRequest::shareInstance();
    long answers = 0, failures = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        const long before = answers + failures;
        request.requestSearchMind(
            "a",
            [&](const corbelle::ZelSearchMindResultEntity& r) {
                rows = r.resourcelist ? r.resourcelist->size() : 0;
                ++answers;
            },
            [&](const std::string&) { ++failures; });
        if (!Session::spinUntil([&] { return answers + failures > before; })) {
            state.SkipWithError("no answer");
            break;
        }
    }
    if (failures > 0 || rows != std::size_t(kRows)) state.SkipWithError("the answer was not 10 entries");
}
BENCHMARK(bareRequestSearchMind)->Unit(benchmark::kMillisecond)->UseRealTime();

void typedToDropDown(benchmark::State& state) {
    Session& s = *g_session;
    for (auto _ : state) {
        state.PauseTiming();
        s.box->clearTextField();  // set in code: does not ask
        const long before = s.reloads;
        state.ResumeTiming();
        QTest::keyClicks(s.editor, QStringLiteral("a"));
        if (!Session::spinUntil([&] { return s.reloads > before; })) {
            state.SkipWithError("the drop-down was not reloaded");
            break;
        }
    }
    if (s.mind->tableView()->numberOfRows() != kRows) state.SkipWithError("the drop-down does not show 10 rows");
}
BENCHMARK(typedToDropDown)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    Session session;
    return bench::runScreenBench(argc, argv, "bench_search_suggest", bench::sessionBench(
        session, g_session,
        [](bench::RatioReporter& reporter) {
            const double bare = reporter.realTimes["bareRequestSearchMind/real_time"];
            const double typed = reporter.realTimes["typedToDropDown/real_time"];
            std::printf("search suggestion, %d rows: bare requestSearchMind round trip %.3f ms; typed character to "
                        "the reloaded drop-down %.3f ms (ratio %.2f)\n",
                        kRows, bare, typed, bare > 0 ? typed / bare : 0.0);
            return bare <= 0 || typed <= 0 ? 1 : 0;
        },
        "the search box did not take the keyboard or got no first answer"));
}
