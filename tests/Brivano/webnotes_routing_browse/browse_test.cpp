// Web history and bookmarks made by browsing in the result page's real browser view (Qt
// WebEngine) on the application fixture, with the web notes store over its real
// database file (read with sqlite3): plain pages of an engine on 127.0.0.1 and of
// another site on 127.0.0.2, and the bookmark limit's "提示" alert run modally from
// the address bar's bookmark button. One suite, one process, one browser. As root (CI)
// the fixture turns Chromium's sandbox off, which refuses to run as root otherwise.
#include "BrowserPageFixture.hpp"
#include "WebNoteSupport.hpp"

#include "Brivano/classes/UI/Search/ZelCollectAlert.hpp"
#include "Brivano/classes/UI/WebNote/ZelWebNoteManager.hpp"

#include "base/MainQueue.hpp"
#include "ui/Application.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace brivano_test {
namespace {

using namespace brivano;
namespace ui = platform::ui;
using brivano::testing::drain;
using brivano::testing::tableRows;
using brivano::testing::urlsOf;

class WebNotesBrowse : public BrowserPageFixture {
protected:
    static void SetUpTestSuite() { startPages("webnotes_browse_standin.py"); }
    void SetUp() override {
        BrowserPageFixture::SetUp();
        if (IsSkipped()) return;
        brivano::testing::emptyWebNotes();
    }

    static std::string otherPage(int n) { return otherURL("/page-" + std::to_string(n) + ".html"); }
    // Loads `url` in the page and waits until its title is in.
    ::testing::AssertionResult browse(const std::string& url, const std::string& title) {
        page->setUrlStr(url);
        return waitForPage(url, title);
    }

    ZelWebNoteManager& store = ZelWebNoteManager::shareInstance();
};

TEST_F(WebNotesBrowse, ThreePagesLeaveThreeRowsAndARevisitMovesTheFirstToTheFront) {
    Page& p = open(mindEntry("a b"), SearchFrom::INPUT, "typed");
    const std::string search = webSearchAddress("a b");
    ASSERT_TRUE(waitForPage(search, "a bBT下载_百度搜索"));
    ASSERT_TRUE(browse(otherPage(1), "Page 1"));
    ASSERT_TRUE(browse(otherPage(2), "Page 2"));
    drain(store);

    const auto rows = tableRows("WEB_HISTORY");
    ASSERT_EQ(urlsOf(rows), (std::vector<std::string>{search, otherPage(1), otherPage(2)}));
    const std::vector<std::string> titles = {"a bBT下载_百度搜索", "Page 1", "Page 2"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].url);
        EXPECT_EQ(rows[i].title, titles[i]);
        EXPECT_EQ(rows[i].keyword, "typed");
        EXPECT_EQ(rows[i].code, "ca b");
        EXPECT_EQ(rows[i].rtype, "media");
        EXPECT_GT(rows[i].time, 0);
    }
    EXPECT_EQ(urlsOf(store.historyArray()), (std::vector<std::string>{otherPage(2), otherPage(1), search}));

    // The first page again, later: its entry moves to the front with the later time,
    // its row is written anew, and no row is added.
    advance(std::chrono::seconds(30));
    p.setUrlStr(search);
    ASSERT_TRUE(waitForPage(search, "a bBT下载_百度搜索"));
    drain(store);
    const auto after = tableRows("WEB_HISTORY");
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(urlsOf(store.historyArray()), (std::vector<std::string>{search, otherPage(2), otherPage(1)}));
    EXPECT_EQ(after.back().url, search);
    // (sqlite3 prints the time to the millisecond or so.)
    EXPECT_NEAR(after.back().time, rows.front().time + 30, 1e-3);
}

TEST_F(WebNotesBrowse, The300thBookmarkIsAddedTheNextAsksAndSureReplacesTheOldest) {
    for (int i = 0; i < 299; ++i) {
        auto e = std::make_shared<corbelle::ZelWebHistoryEntity>();
        e->webURL = "http://seeded.test/" + std::to_string(i);
        e->webTitle = "Seeded " + std::to_string(i);
        e->keyword = "k";
        e->code = "c";
        e->rtype = "media";
        e->time = 1700000000 + i;
        store.dispatch_currentQueue().async([this, e] { store.insertWebEntity(e, false); });
    }
    drain(store);
    const std::string formerLast = store.collectArray().back()->webURL.value_or("");

    Page& p = open(mindEntry("start"));
    ASSERT_TRUE(waitForPage(webSearchAddress("start"), "startBT下载_百度搜索"));
    ASSERT_TRUE(browse(otherPage(1), "Page 1"));
    click(*p.urlTopBar()->collectButton());
    drain(store);
    ASSERT_EQ(store.collectCount(), 300u);
    EXPECT_EQ(store.collectAt(0)->webURL, std::optional<std::string>(otherPage(1)));
    EXPECT_EQ(tableRows("WEB_COLLECT").size(), 300u);

    ASSERT_TRUE(browse(otherPage(2), "Page 2"));
    ASSERT_FALSE(p.urlTopBar()->isCollect());
    std::string askedTitle;
    std::size_t storedWhileAsking = 0;
    platform::mainQueue().async([&] {
        ZelCollectAlert* alert = p.collectAlert();
        ASSERT_NE(alert, nullptr);
        ASSERT_EQ(ui::Application::modalWindow(), alert);
        askedTitle = alert->title();
        store.dispatch_currentQueue().sync([] {});
        storedWhileAsking = store.collectCount();
        click(*alert->sureButton());
    });
    click(*p.urlTopBar()->collectButton());
    EXPECT_EQ(askedTitle, "提示");
    EXPECT_EQ(storedWhileAsking, 300u);
    EXPECT_EQ(ui::Application::modalDepth(), 0u);
    EXPECT_TRUE(p.urlTopBar()->isCollect());
    drain(store);

    const auto list = urlsOf(store.collectArray());
    ASSERT_EQ(list.size(), 300u);
    EXPECT_EQ(list.front(), otherPage(2));
    EXPECT_EQ(std::count(list.begin(), list.end(), formerLast), 0);
    const auto rows = tableRows("WEB_COLLECT");
    EXPECT_EQ(rows.size(), 300u);
    const auto rowURLs = urlsOf(rows);
    EXPECT_EQ(std::count(rowURLs.begin(), rowURLs.end(), formerLast), 0);
    ASSERT_EQ(std::count(rowURLs.begin(), rowURLs.end(), otherPage(2)), 1);
    const auto added = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.url == otherPage(2); });
    EXPECT_EQ(added->title, "Page 2");
    EXPECT_EQ(added->code, "cstart");
}

}  // namespace
}  // namespace brivano_test
