// The result page loading a page of the loopback engine: urlStr set until the web view
// reports the page finished (through the page, its web view wrapper and Qt WebEngine),
// against a bare QWebEngineView loading the same page until its loadFinished, in the
// same run and the same browser process. The last line prints the ratio (wall time:
// both wait on the browser's processes and the engine).
//
// The page is untitled, so the page's current address changes only when the load
// finishes; each round alternates between two addresses of it.
#include "ResultPageFixture.hpp"
#include "screen_bench.hpp"

#include "support/PythonStandIn.hpp"
#include "ui/web/engine/QtWebView.hpp"

#include <QCoreApplication>
#include <QWebEngineView>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

class Session : public brivano_test::ResultPageFixture {
public:
    void TestBody() override {}
    bool start() {
        engine = std::make_unique<support::PythonStandIn>("result_page_engine_standin.py");
        engine->start({});
        scriptedViews = false;
        engineHost = engine->url("");
        SetUp();
        open(brivano_test::mindEntry("bench"));
        // The first search page (which searches "inner" by itself) has settled.
        return spinUntil([&] { return page->currentMainFrameTitle == "inner_百度搜索"; });
    }
    void stop() {
        TearDown();
        engine.reset();
    }
    brivano::ZelSearchResultViewController& resultPage() { return *page; }
    // The content view of a new window of that size, shown.
    QWidget* hostContent(double width, double height) { return host(width, height).window.contentView(); }
    std::string address(int round) const { return engine->url("/plain.html?n=" + std::to_string(round % 2)); }

    static bool spinUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            settle();
        }
        return true;
    }

    std::unique_ptr<support::PythonStandIn> engine;
};

Session* g_session = nullptr;

void bareWebEngineView(benchmark::State& state) {
    Session& s = *g_session;
    // Shown in a window of the application's own, as the page's web view is in the main
    // window (a hidden browser view is throttled).
    auto* view = new QWebEngineView(s.hostContent(1008, 577));
    view->resize(1008, 577);
    view->show();
    bool finished = false;
    QObject::connect(view, &QWebEngineView::loadFinished, [&](bool) { finished = true; });
    int round = 0;
    for (auto _ : state) {
        finished = false;
        view->load(QUrl(QString::fromStdString(s.address(round++))));
        if (!Session::spinUntil([&] { return finished; })) {
            state.SkipWithError("the bare view did not finish");
            break;
        }
    }
}
BENCHMARK(bareWebEngineView)->Unit(benchmark::kMillisecond)->UseRealTime();

void resultPageUrlStr(benchmark::State& state) {
    Session& s = *g_session;
    int round = 0;
    for (auto _ : state) {
        const std::string url = s.address(round++);
        s.resultPage().setUrlStr(url);
        if (!Session::spinUntil([&] { return s.resultPage().currentMainFrameURL() == url; })) {
            state.SkipWithError("the page did not finish");
            break;
        }
    }
}
BENCHMARK(resultPageUrlStr)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    // Chromium refuses to run as root with its sandbox.
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    // Qt WebEngine needs it before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    platform::ui::web::useQtWebView();
    Session session;
    return bench::runScreenBench(argc, argv, "bench_result_page", bench::sessionBench(
        session, g_session,
        [](bench::RatioReporter& reporter) {
            const double bare = reporter.realTimes["bareWebEngineView/real_time"];
            const double page = reporter.realTimes["resultPageUrlStr/real_time"];
            std::printf("loopback engine page: bare QWebEngineView load to loadFinished %.3f ms; result page "
                        "urlStr to finish %.3f ms (ratio %.2f)\n",
                        bare, page, bare > 0 ? page / bare : 0.0);
            return bare <= 0 || page <= 0 ? 1 : 0;
        },
        "the result page did not show the engine's page"));
}
