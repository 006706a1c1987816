// The result page on the real browser view (Qt WebEngine), one suite so that one
// process and one browser serve every case: a Python engine on 127.0.0.1 whose result
// titles carry the suffix, holding an iframe from 127.0.0.2 with a title of its own, a
// link to 127.0.0.2, a new-window link and links of other schemes, with the search
// stand-in for the box's suggestions. As root (CI) the fixture turns Chromium's sandbox
// off, which refuses to run as root otherwise; any other user keeps it.
#include "BrowserPageFixture.hpp"
#include "WebNoteSupport.hpp"

#include "ui/Event.hpp"
#include "ui/Window.hpp"

#include <QLineEdit>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace brivano_test {
namespace {

using namespace brivano;
namespace ui = platform::ui;

class ResultPageEngine : public BrowserPageFixture {
protected:
    static void SetUpTestSuite() { startPages("result_page_engine_standin.py"); }
    void SetUp() override {
        BrowserPageFixture::SetUp();
        if (IsSkipped()) return;
        // The web history is the process's: each case checks its own addresses.
        brivano::testing::emptyWebNotes();
    }

    // The requests the engine and the other site saw, as "<host> <path and query>".
    static std::vector<std::string> served() {
        std::vector<std::string> out;
        std::stringstream lines(engine_->log());
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) out.push_back(line);
        return out;
    }
    static bool servedLine(const std::string& line) {
        const auto all = served();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    std::string servedText() const override { return ::testing::PrintToString(served()); }

    bool arrowLit(ZelButton* arrow, const char* image) {
        return arrow->defaultImage().pixels() == ui::Image::named(image).pixels();
    }
};

TEST_F(ResultPageEngine, ASearchThenASearchInsideTheEnginesPage) {
    Page& p = open(mindEntry("a b"), SearchFrom::INPUT, "typed");
    // The page searches "inner" in its form by itself once it has loaded.
    ASSERT_TRUE(waitForPage(engineURL("/s?wd=inner"), "inner_百度搜索"));
    EXPECT_TRUE(servedLine("127.0.0.1 /s?wd=a%20bBT%E4%B8%8B%E8%BD%BD")) << ::testing::PrintToString(served());
    EXPECT_TRUE(servedLine("127.0.0.2 /frame.html"));
    // The first title did not name the keyword; the search inside the page did.
    EXPECT_EQ(p.keyword, std::optional<std::string>("inner"));
    // The web view reaches under the bars on the engine's pages.
    EXPECT_EQ(p.webView()->frame(), (ui::Rect{0, 0, p.view()->frame().width, p.view()->frame().height - 47}));
    // The frame from 127.0.0.2 changed none of it.
    EXPECT_EQ(p.snifferViewController()->snifferURL(), std::nullopt);
    brivano::testing::drain(ZelWebNoteManager::shareInstance());
    for (const auto& recorded : brivano::testing::urlsOf(ZelWebNoteManager::shareInstance().historyArray()))
        EXPECT_EQ(recorded.rfind(engineHost, 0), 0u) << recorded;
    EXPECT_EQ(p.urlTopBar()->currentURL(), std::optional<std::string>(engineURL("/s?wd=inner")));
    EXPECT_EQ(p.snifferViewController()->currentURL, engineURL("/s?wd=inner"));
}

TEST_F(ResultPageEngine, ALinkToAnotherSiteAndBack) {
    Page& p = open(mindEntry("start"));
    ASSERT_TRUE(waitForPage(engineURL("/s?wd=inner"), "inner_百度搜索"));
    p.setUrlStr(engineURL("/s?wd=to%20other"));
    ASSERT_TRUE(waitForPage(otherURL("/other.html"), "Other site"));
    // The view ends at the address bar, which shows the address with the back arrow lit.
    EXPECT_EQ(p.webView()->frame().height, p.view()->frame().height - 97);
    EXPECT_EQ(p.urlTopBar()->addressLabel()->stringValue(), otherURL("/other.html"));
    EXPECT_TRUE(arrowLit(p.urlTopBar()->leftButton(), "ic_web_back_hover"));
    EXPECT_EQ(sniffedURLs(1), std::vector<std::string>{otherURL("/other.html")});
    // Back: an engine page again, reaching under the bars. (The browser passes over the
    // page that left by itself without a user's gesture: back lands on the one before.)
    click(*p.urlTopBar()->leftButton());
    ASSERT_TRUE(waitFor(
        [&] {
            const std::string& url = p.currentMainFrameURL();
            const std::string& title = p.currentMainFrameTitle;
            return url.rfind(engineHost + "/s?wd=", 0) == 0 && title.size() > std::strlen("_百度搜索") &&
                   title.compare(title.size() - std::strlen("_百度搜索"), std::string::npos, "_百度搜索") == 0;
        },
        kBrowserBound))
        << p.currentMainFrameURL() << " " << p.currentMainFrameTitle;
    EXPECT_EQ(p.webView()->frame().height, p.view()->frame().height - 47);
    EXPECT_TRUE(arrowLit(p.urlTopBar()->rightButton(), "ic_web_foward_hover"));
    EXPECT_EQ(sniffedURLs(1), std::vector<std::string>{otherURL("/other.html")});
}

TEST_F(ResultPageEngine, ANewWindowLinkLoadsInPlaceAndBackReturns) {
    Page& p = open(mindEntry("start"));
    ASSERT_TRUE(waitForPage(engineURL("/s?wd=inner"), "inner_百度搜索"));
    p.setUrlStr(engineURL("/s?wd=to%20blank"));
    ASSERT_TRUE(waitForPage(engineURL("/s?wd=from%20blank"), "from blank_百度搜索"));
    EXPECT_TRUE(p.webView()->canGoBack());
    click(*p.urlTopBar()->leftButton());
    ASSERT_TRUE(waitForPage(engineURL("/s?wd=to%20blank"), "to blank_百度搜索"));
}

TEST_F(ResultPageEngine, LinksOfOtherSchemesLoadNothing) {
    Page& p = open(mindEntry("start"));
    ASSERT_TRUE(waitForPage(engineURL("/s?wd=inner"), "inner_百度搜索"));
    p.setUrlStr(engineURL("/s?wd=to%20file"));
    // The page followed both links, then searched: only the search loaded.
    ASSERT_TRUE(waitForPage(engineURL("/s?wd=after+refused"), "after refused_百度搜索"));
    brivano::testing::drain(ZelWebNoteManager::shareInstance());
    for (const auto& recorded : brivano::testing::urlsOf(ZelWebNoteManager::shareInstance().historyArray()))
        EXPECT_EQ(recorded.rfind("http", 0), 0u) << recorded;
    EXPECT_EQ(p.snifferViewController()->currentURL.rfind("http", 0), 0u) << p.snifferViewController()->currentURL;
}

TEST_F(ResultPageEngine, TypingDownAndReturnSearchWithTheOriginInput) {
    Page& p = open(mindEntry("start"), SearchFrom::HISTORY);
    ASSERT_TRUE(waitForPage(engineURL("/s?wd=inner"), "inner_百度搜索"));
    scriptAnswers({{cuewordBody({"sa", "sb"}), 200, 0, 0}});
    QLineEdit* editor = p.searchField()->textField()->editor();
    click(*p.searchField()->textField());
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("s"));
    ASSERT_TRUE(waitFor([&] { return !p.searchMindTable()->isHidden(); }));
    QTest::keyClick(editor, Qt::Key_Down);  // onto the first row
    QTest::keyClick(editor, Qt::Key_Down);
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(p.resourceFrom, SearchFrom::INPUT);
    EXPECT_EQ(p.mindEntity->name, std::optional<std::string>("sb"));
    // The engine gets the search and the page searches "inner" in it again.
    ASSERT_TRUE(waitFor([&] { return servedLine("127.0.0.1 /s?wd=sbBT%E4%B8%8B%E8%BD%BD"); }, kBrowserBound));
    EXPECT_EQ(storedNames().front(), "sb");
}

}  // namespace
}  // namespace brivano_test
