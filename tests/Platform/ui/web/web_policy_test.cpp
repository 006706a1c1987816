// The scheme policy, the scripted web view's back list and the view that loads nothing.
#include "support/FakeWebView.hpp"
#include "ui/web/BlankWebView.hpp"
#include "ui/web/WebPolicy.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using platform::ui::web::FakeWebView;
using platform::ui::web::isLoadableMainFrameURL;
using platform::ui::web::isLoadableSubframeURL;

TEST(WebPolicy, SchemesByFrame) {
    struct Case {
        const char* url;
        bool mainFrame;
        bool subframe;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/a.html", true, true},
        {"https://example.org/", true, true},
        {"HTTP://127.0.0.1/", true, true},
        {"HtTpS://127.0.0.1/x?y#z", true, true},
        {"http://user:pass@127.0.0.1/", true, true},
        {"about:blank", false, true},
        {"about:srcdoc", false, false},
        {"file:///etc/passwd", false, false},
        {"foo:bar", false, false},
        {"javascript:alert(1)", false, false},
        {"data:text/html,hi", false, false},
        {"ftp://127.0.0.1/x", false, false},
        {"http:/127.0.0.1/", false, false},
        {"http:///etc/passwd", false, false},
        {"http://", false, false},
        {"http", false, false},
        {"", false, false},
        {"127.0.0.1/a.html", false, false},
        {"httpx://127.0.0.1/", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isLoadableMainFrameURL(c.url), c.mainFrame) << c.url;
        EXPECT_EQ(isLoadableSubframeURL(c.url), c.subframe) << c.url;
    }
}

namespace {

struct Recorder : platform::ui::web::WebViewDelegate {
    std::vector<std::string> events;
    void webViewDidStartProvisionalLoad(platform::ui::web::WebView& v) override {
        events.push_back("start " + v.mainFrameURL());
    }
    void webViewDidReceiveTitle(platform::ui::web::WebView&, const std::string& t) override {
        events.push_back("title " + t);
    }
    void webViewDidFinishLoad(platform::ui::web::WebView&) override { events.push_back("finish"); }
};

}  // namespace

TEST(FakeWebView, BackListAndPolicy) {
    FakeWebView view;
    Recorder rec;
    view.setDelegate(&rec);
    EXPECT_EQ(view.mainFrameURL(), "");
    EXPECT_FALSE(view.canGoBack());

    EXPECT_TRUE(view.loadRequest("http://127.0.0.1/a"));
    view.receiveTitle("http://127.0.0.1/a");  // the placeholder: not reported
    view.receiveTitle("A");
    view.finishLoad();
    EXPECT_TRUE(view.navigate("http://127.0.0.1/b"));
    EXPECT_TRUE(view.loadRequest("http://127.0.0.1/c"));
    EXPECT_FALSE(view.loadRequest("file:///etc/passwd"));
    EXPECT_FALSE(view.navigate("foo:bar"));
    EXPECT_EQ(view.backList(), (std::vector<std::string>{"http://127.0.0.1/a", "http://127.0.0.1/b", "http://127.0.0.1/c"}));
    EXPECT_EQ(view.refused(), (std::vector<std::string>{"file:///etc/passwd", "foo:bar"}));
    EXPECT_EQ(view.requests(), (std::vector<std::string>{"http://127.0.0.1/a", "http://127.0.0.1/c"}));

    // Back twice, forward once, then a new load drops the forward entry.
    view.goBack();
    view.goBack();
    EXPECT_FALSE(view.canGoBack());
    view.goBack();  // nothing that way
    EXPECT_EQ(view.mainFrameURL(), "http://127.0.0.1/a");
    view.goForward();
    EXPECT_EQ(view.mainFrameURL(), "http://127.0.0.1/b");
    EXPECT_TRUE(view.canGoForward());
    EXPECT_TRUE(view.navigate("http://127.0.0.1/d"));
    EXPECT_FALSE(view.canGoForward());
    EXPECT_EQ(view.backList(), (std::vector<std::string>{"http://127.0.0.1/a", "http://127.0.0.1/b", "http://127.0.0.1/d"}));

    view.close();
    EXPECT_FALSE(view.loadRequest("http://127.0.0.1/e"));
    view.receiveTitle("E");
    view.finishLoad();
    EXPECT_EQ(rec.events, (std::vector<std::string>{
                              "start http://127.0.0.1/a", "title A", "finish", "start http://127.0.0.1/b",
                              "start http://127.0.0.1/c", "start http://127.0.0.1/b", "start http://127.0.0.1/a",
                              "start http://127.0.0.1/b", "start http://127.0.0.1/d"}));
}

// The view a page holds where the installed one cannot run: every load is refused and
// the delegate hears nothing.
TEST(BlankWebView, LoadsNothing) {
    auto view = std::make_unique<platform::ui::web::BlankWebView>(platform::ui::Rect{0, 0, 10, 10});
    EXPECT_EQ(view->frame(), (platform::ui::Rect{0, 0, 10, 10}));
    Recorder rec;
    view->setDelegate(&rec);
    EXPECT_FALSE(view->loadRequest("http://127.0.0.1/a"));
    EXPECT_FALSE(view->loadRequest("https://127.0.0.1/b"));
    view->goBack();
    view->goForward();
    EXPECT_EQ(view->mainFrameURL(), "");
    EXPECT_FALSE(view->canGoBack());
    EXPECT_FALSE(view->canGoForward());
    view->close();
    EXPECT_TRUE(rec.events.empty());
}
