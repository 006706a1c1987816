// The web view on the real Qt WebEngine, against pages served on loopback. All cases
// are one suite, so one process and one browser serve them. As root (the CI machine)
// the fixture turns Chromium's sandbox off, which refuses to run as root otherwise;
// any other user keeps it.
#include "ui/web/WebView.hpp"

#include "base/LogLine.hpp"
#include "support/PythonStandIn.hpp"
#include "support/TempDir.hpp"

#include <QAccessible>
#include <QTest>
#include <QWebEngineView>
#include <QWidget>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <utility>
#include <memory>
#include <string>
#include <vector>

namespace web = platform::ui::web;

namespace {

// Generous bound of each wait for the browser: a safety net on a loaded machine, never
// a measure of anything.
constexpr int kBrowserBoundMs = 120000;

struct Recorder : web::WebViewDelegate {
    std::vector<std::string> events;
    web::WebView* closeOnStart = nullptr;
    void webViewDidStartProvisionalLoad(web::WebView& v) override {
        events.push_back("start " + v.mainFrameURL());
        if (closeOnStart) closeOnStart->close();
    }
    void webViewDidReceiveTitle(web::WebView&, const std::string& t) override { events.push_back("title " + t); }
    void webViewDidFinishLoad(web::WebView&) override { events.push_back("finish"); }
    size_t finishes() const { return std::count(events.begin(), events.end(), std::string("finish")); }
};

bool logged(const platform::LogCapture& capture, const std::string& text) {
    for (const auto& [module, line] : capture.lines())
        if (module == "web view" && line.find(text) != std::string::npos) return true;
    return false;
}

class QtWebViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = std::make_unique<support::TempHome>();
        if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        pages_ = std::make_unique<support::PythonStandIn>("web_pages_standin.py");
        pages_->start({});
    }
    static void TearDownTestSuite() {
        // The profile is off the record: nothing of the browser lands in the home.
        std::vector<std::string> written;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home_->path())) {
            const std::string path = entry.path().string();
            if (path.find("QtWebEngine") != std::string::npos || path.find(".pki") != std::string::npos)
                written.push_back(path);
        }
        EXPECT_EQ(written, std::vector<std::string>{});
        pages_.reset();
        home_.reset();
    }

    void SetUp() override {
        view_.reset(web::makeWebView({0, 0, 800, 600}));
        view_->setDelegate(&recorder_);
    }
    void TearDown() override { view_.reset(); }

    std::string url(const std::string& path) const { return pages_->url(path); }
    // Runs the event loop until the view has reported `n` finished loads in all.
    void waitForFinishes(size_t n) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder_.finishes() >= n; }, kBrowserBoundMs))
            << "events so far: " << testing::PrintToString(recorder_.events);
    }
    void loadAndWait(const std::string& path) {
        const size_t before = recorder_.finishes();
        ASSERT_TRUE(view_->loadRequest(url(path)));
        waitForFinishes(before + 1);
    }

    static std::unique_ptr<support::TempHome> home_;
    static std::unique_ptr<support::PythonStandIn> pages_;
    std::unique_ptr<web::WebView> view_;
    Recorder recorder_;
};

std::unique_ptr<support::TempHome> QtWebViewTest::home_;
std::unique_ptr<support::PythonStandIn> QtWebViewTest::pages_;

TEST_F(QtWebViewTest, BrowserFillsTheView) {
    auto engines = view_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(engines.size(), 1);
    EXPECT_EQ(engines[0]->geometry(), QRect(0, 0, 800, 600));
    view_->setFrame({0, 0, 640, 300});
    EXPECT_EQ(engines[0]->geometry(), QRect(0, 0, 640, 300));
}

// The main frame's start (with the address being loaded), title and finish, once each;
// the iframe from the other address loads, but its title is not the page's.
TEST_F(QtWebViewTest, ReportsTheMainFrameOnly) {
    EXPECT_EQ(view_->mainFrameURL(), "");
    ASSERT_TRUE(view_->loadRequest(url("/one.html")));
    EXPECT_EQ(view_->mainFrameURL(), url("/one.html"));
    waitForFinishes(1);
    EXPECT_EQ(recorder_.events,
              (std::vector<std::string>{"start " + url("/one.html"), "title One", "finish"}));
    EXPECT_EQ(view_->mainFrameURL(), url("/one.html"));
    EXPECT_NE(pages_->log().find("127.0.0.2 /frame.html"), std::string::npos) << pages_->log();
}

// A page without a title: Qt WebEngine's placeholder (the address) is not reported.
TEST_F(QtWebViewTest, PlaceholderTitleNotReported) {
    loadAndWait("/untitled.html");
    EXPECT_EQ(recorder_.events, (std::vector<std::string>{"start " + url("/untitled.html"), "finish"}));
}

TEST_F(QtWebViewTest, BackAndForward) {
    EXPECT_FALSE(view_->canGoBack());
    loadAndWait("/one.html");
    loadAndWait("/two.html");
    EXPECT_TRUE(view_->canGoBack());
    EXPECT_FALSE(view_->canGoForward());

    recorder_.events.clear();
    view_->goBack();
    waitForFinishes(1);
    EXPECT_EQ(recorder_.events,
              (std::vector<std::string>{"start " + url("/one.html"), "title One", "finish"}));
    EXPECT_EQ(view_->mainFrameURL(), url("/one.html"));
    EXPECT_FALSE(view_->canGoBack());
    EXPECT_TRUE(view_->canGoForward());

    recorder_.events.clear();
    view_->goForward();
    waitForFinishes(1);
    EXPECT_EQ(recorder_.events,
              (std::vector<std::string>{"start " + url("/two.html"), "title Two", "finish"}));
    EXPECT_TRUE(view_->canGoBack());
    EXPECT_FALSE(view_->canGoForward());
}

// A target="_blank" link loads in the same view and joins its back list.
TEST_F(QtWebViewTest, NewWindowLoadsInPlace) {
    ASSERT_TRUE(view_->loadRequest(url("/new_window.html")));  // follows its link once loaded
    // The page's own load may end before the link's starts or together with it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder_.events.empty() && recorder_.events.back() == "finish" &&
                                             view_->mainFrameURL() == url("/two.html"); },
                                kBrowserBoundMs))
        << testing::PrintToString(recorder_.events);
    std::vector<std::string> reports;
    std::copy_if(recorder_.events.begin(), recorder_.events.end(), std::back_inserter(reports),
                 [](const std::string& e) { return e != "finish"; });
    EXPECT_EQ(reports, (std::vector<std::string>{"start " + url("/new_window.html"), "title New window",
                                                 "start " + url("/two.html"), "title Two"}));
    ASSERT_TRUE(view_->canGoBack());
    recorder_.events.clear();
    view_->goBack();
    waitForFinishes(1);
    EXPECT_EQ(recorder_.events, (std::vector<std::string>{"start " + url("/new_window.html"), "title New window", "finish"}));
    EXPECT_EQ(view_->mainFrameURL(), url("/new_window.html"));
    EXPECT_FALSE(view_->canGoBack());
    EXPECT_TRUE(view_->canGoForward());
}

// Other schemes load nothing, whether a page's link or the caller asks; the refusal is
// logged without the address's user name and password.
TEST_F(QtWebViewTest, OtherSchemesRefused) {
    for (const char* address : {"file:///etc/passwd", "ftp://someone:secret@127.0.0.1/x", "foo:bar"}) {
        SCOPED_TRACE(address);
        platform::LogCapture capture;
        EXPECT_FALSE(view_->loadRequest(address));
        ASSERT_EQ(capture.lines().size(), 1u);
        const std::string line = capture.lines()[0].second;
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("someone"), std::string::npos) << line;
        EXPECT_NE(line.find(address[0] == 'f' && address[1] == 't' ? "ftp://127.0.0.1/x" : address), std::string::npos)
            << line;
    }
    EXPECT_EQ(view_->mainFrameURL(), "");
    EXPECT_TRUE(recorder_.events.empty());

    // The page follows its link once loaded: the link is refused and logged, the page stays.
    {
        platform::LogCapture capture;
        recorder_.events.clear();
        loadAndWait("/custom_link.html");
        ASSERT_TRUE(QTest::qWaitFor([&] { return logged(capture, "refused to load foo:bar"); }, kBrowserBoundMs));
        EXPECT_EQ(view_->mainFrameURL(), url("/custom_link.html"));
        for (const auto& e : recorder_.events)
            if (e.rfind("start ", 0) == 0) EXPECT_EQ(e, "start " + url("/custom_link.html"));
    }
    // A link to a local file never even reaches the view's check: the browser's page
    // refuses it itself. The page then follows a link to /two.html, which is the next
    // load after its own.
    recorder_.events.clear();
    ASSERT_TRUE(view_->loadRequest(url("/file_link.html")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder_.events.empty() && recorder_.events.back() == "finish" &&
                                             view_->mainFrameURL() == url("/two.html"); },
                                kBrowserBoundMs))
        << testing::PrintToString(recorder_.events);
    std::vector<std::string> starts;
    std::copy_if(recorder_.events.begin(), recorder_.events.end(), std::back_inserter(starts),
                 [](const std::string& e) { return e.rfind("start ", 0) == 0; });
    EXPECT_EQ(starts, (std::vector<std::string>{"start " + url("/file_link.html"), "start " + url("/two.html")}));
    EXPECT_FALSE(view_->canGoForward());
}

// Closed while a load starts: nothing more reaches the delegate, and the view refuses
// new loads.
TEST_F(QtWebViewTest, CloseEndsCallbacks) {
    recorder_.closeOnStart = view_.get();
    ASSERT_TRUE(view_->loadRequest(url("/one.html")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder_.events.empty(); }, kBrowserBoundMs));

    // Another view loads the same page to its end; the closed one stays silent meanwhile.
    Recorder other;
    std::unique_ptr<web::WebView> second(web::makeWebView({0, 0, 800, 600}));
    second->setDelegate(&other);
    ASSERT_TRUE(second->loadRequest(url("/one.html")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.finishes() == 1; }, kBrowserBoundMs));
    EXPECT_EQ(recorder_.events, (std::vector<std::string>{"start " + url("/one.html")}));
    EXPECT_FALSE(view_->loadRequest(url("/two.html")));
    EXPECT_FALSE(view_->canGoBack());
}

// A plain top-level QWebEngineView beside the views (whose accessibility factory is in
// place once a view exists): shown, it loads a page to its end; asking each of its
// objects for its accessible interface answers for that object.
TEST_F(QtWebViewTest, PlainBrowserWindowBesideTheViews) {
    QWebEngineView plain;
    plain.resize(400, 300);
    bool finished = false;
    QObject::connect(&plain, &QWebEngineView::loadFinished, [&](bool) { finished = true; });
    plain.show();
    plain.load(QUrl(QString::fromStdString(url("/one.html"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, kBrowserBoundMs));
    QList<QObject*> objects = plain.findChildren<QObject*>();
    objects.prepend(&plain);
    for (QObject* object : objects) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
        if (face) EXPECT_EQ(face->object(), object);
    }
}

}  // namespace
