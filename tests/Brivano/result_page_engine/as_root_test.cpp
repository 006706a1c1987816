// The result page where the real browser view cannot run: as root with Chromium's
// sandbox on (the root check given through the page's services, so the case runs for
// any user; the sandbox switch is the real environment's, turned off nowhere). A search
// shows the page's failure state with the reason and loads nothing, no browser process
// starts, the line is logged, and the page goes on: the sniffer panel is shown and
// searches, a second search is saved in the history. Its own suite (a process of its
// own), so that no earlier case has started the browser.
#include "ResultPageFixture.hpp"

#include "Brivano/classes/UI/Common/ZelLabel.hpp"

#include "ui/web/BlankWebView.hpp"
#include "ui/web/engine/QtWebView.hpp"

#include "base/LogLine.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace brivano_test {
namespace {

using Page = brivano::ZelSearchResultViewController;

// The programs run by this process's children, from /proc (the browser's are
// "QtWebEngineProcess").
std::vector<std::string> childPrograms() {
    std::vector<std::string> out;
    std::error_code e;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", e)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": the name may hold spaces, the last ')' ends it.
        const auto close = line.rfind(')');
        const auto open = line.find('(');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid()) out.push_back(line.substr(open + 1, close - open - 1));
    }
    return out;
}

class ResultPageAsRoot : public ResultPageFixture {
protected:
    ResultPageAsRoot() { scriptedViews = false; } // the program's Qt WebEngine views
    void SetUp() override {
        if (const char* v = std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) sandboxSwitch_ = v;
        ::unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        pageServices.webViewUnavailable = [] { return platform::ui::web::qtWebViewUnavailableReason(true); };
        ResultPageFixture::SetUp();
    }
    void TearDown() override {
        ResultPageFixture::TearDown();
        if (sandboxSwitch_) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", sandboxSwitch_->c_str(), 1);
    }

private:
    std::optional<std::string> sandboxSwitch_;
};

TEST_F(ResultPageAsRoot, ASearchShowsTheFailureStateStartsNoBrowserAndThePageGoesOn) {
    ASSERT_FALSE(platform::ui::web::qtWebViewUnavailableReason(true).empty());
    platform::LogCapture log;
    Page& p = open(mindEntry("a b"), SearchFrom::INPUT, "a b");

    EXPECT_EQ(p.webViewUnavailable(), platform::ui::web::qtWebViewUnavailableReason(true));
    auto* fail = view(mainWindow(), "webFailView");
    ASSERT_NE(fail, nullptr);
    EXPECT_FALSE(fail->isHiddenOrHasHiddenAncestor());
    auto* title = view<brivano::ZelLabel>(mainWindow(), "webFailTitle");
    auto* reason = view<brivano::ZelLabel>(mainWindow(), "webFailReason");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(title->stringValue(), "网页无法显示");
    EXPECT_EQ(reason->stringValue(), p.webViewUnavailable());
    // Nothing loads: the page holds a view that loads nothing, and was asked for nothing.
    auto* web = dynamic_cast<platform::ui::web::BlankWebView*>(p.webView());
    ASSERT_NE(web, nullptr) << "a browser view was made";
    EXPECT_EQ(web->mainFrameURL(), "");
    bool logged = false;
    for (const auto& [module, text] : log.lines())
        logged = logged || (module == "result page" && text.find(p.webViewUnavailable()) != std::string::npos);
    EXPECT_TRUE(logged);

    // The rest goes on: the sniffer panel has the search, a second one is saved.
    EXPECT_FALSE(p.snifferViewController()->view()->isHidden());
    EXPECT_EQ(p.snifferViewController()->keyword, std::optional<std::string>("a b"));
    p.beginSearch(mindEntry("c"), SearchFrom::INPUT);
    settle();
    EXPECT_EQ(storedNames().front(), "c");
    EXPECT_FALSE(fail->isHiddenOrHasHiddenAncestor());
    EXPECT_EQ(p.webView(), web);
    EXPECT_EQ(web->mainFrameURL(), "");

    for (const auto& program : childPrograms()) EXPECT_EQ(program.find("QtWebEngine"), std::string::npos) << program;
}

} // namespace
} // namespace brivano_test
