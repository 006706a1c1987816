// The page as its web view's delegate (titles, the keyword, the web view's height per
// page, the sniff and the web history record per address, the current address) and the
// address bar: its clicks, its bookmark state over the web notes store and the store's
// database file (read with sqlite3), and the bookmarks page's deletion notices.
#include "ResultPageFixture.hpp"
#include "WebNoteSupport.hpp"

#include "Brivano/classes/UI/Search/Views/ZelWebURLTopBar.hpp"
#include "Brivano/classes/UI/WebNote/ZelWebNoteManager.hpp"
#include "Brivano/classes/UI/WebNote/ZelWebNotePage.hpp"

#include "base/NotificationCenter.hpp"

#include <future>
#include <optional>

namespace brivano_test {
namespace {

using namespace brivano;
namespace ui = platform::ui;
using brivano::testing::drain;
using brivano::testing::emptyWebNotes;
using brivano::testing::tableRows;
using brivano::testing::urlsOf;

class ResultPageTitles : public ResultPageFixture {};

// The keyword follows the engine's result titles, but for the first one after a search.
TEST_F(ResultPageTitles, KeywordFromTheEnginesTitles) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> titles;  // (address, title) after the search's own page
        std::string keyword;
    };
    const std::string other = kOtherSite;
    const std::vector<Case> cases = {
        {"the first title after a search", {}, "kw"},
        {"T and the suffix", {{enginePage("T"), "T_百度搜索"}}, "T"},
        {"the suffix twice", {{enginePage("A"), "A_百度搜索B_百度搜索"}}, "A"},
        {"no suffix", {{enginePage("A"), "A - results"}}, "kw"},
        {"another site with the suffix", {{other, "X_百度搜索"}}, "kw"},
        {"a title that is the bare suffix", {{enginePage(""), "_百度搜索"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Page& p = open(mindEntry("start"), SearchFrom::INPUT, "kw");
        // The search's own page: its title never names the keyword.
        web().receiveTitle("start_百度搜索");
        EXPECT_EQ(p.keyword, std::optional<std::string>("kw"));
        for (const auto& [address, title] : c.titles) {
            web().navigate(address);
            web().receiveTitle(title);
        }
        EXPECT_EQ(p.keyword, std::optional<std::string>(c.keyword));
        EXPECT_TRUE(p.isBaiduLinkKeyword);
        // A new search: its first title again leaves the keyword alone.
        p.keyword = "again";
        p.beginSearch(mindEntry("next"), SearchFrom::INPUT);
        EXPECT_FALSE(p.isBaiduLinkKeyword);
        web().receiveTitle("next_百度搜索");
        EXPECT_EQ(p.keyword, std::optional<std::string>("again"));
        closePage();
    }
}

TEST_F(ResultPageTitles, TheSettingsNameTheSuffixAndTheMarker) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.set(kWebSearchTitleSuffixKey, platform::JsonValue(" - Engine"));
    Page& p = open(mindEntry("start"), SearchFrom::INPUT, "kw");
    web().receiveTitle("first - Engine");
    web().navigate(enginePage("T"));
    web().receiveTitle("T - Engine_百度搜索");
    EXPECT_EQ(p.keyword, std::optional<std::string>("T"));
    // With the other site as the marker, its pages count as the engine's: tall, no sniff.
    defaults.set(kWebSearchMarkerKey, platform::JsonValue("other.site"));
    web().navigate(kOtherSite);
    web().receiveTitle("O - Engine");
    EXPECT_EQ(p.keyword, std::optional<std::string>("O"));
    EXPECT_EQ(p.webView()->frame().height, p.view()->frame().height - 47);
    EXPECT_EQ(p.snifferViewController()->snifferURL(), std::nullopt);
}

TEST_F(ResultPageTitles, MarkerFromTheSearchHostWhenUnset) {
    auto& defaults = platform::UserDefaults::standard();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"websearch.velmora.invalid", "websearch.velmora"}, {"http://127.0.0.1:8765", "127.0.0"},
        {"https://www.engine.test", "www.engine"},           {"search.test:99", "search"},
        {"https://engine.test/", "engine"},                  {"http://[::1]:80", "[::1]"},
    };
    for (const auto& [host, marker] : cases) {
        defaults.set(kWebSearchHostKey, platform::JsonValue(host));
        EXPECT_EQ(webSearchMarker(), marker) << host;
    }
    defaults.set(kWebSearchMarkerKey, platform::JsonValue("given"));
    EXPECT_EQ(webSearchMarker(), "given");
}

TEST_F(ResultPageTitles, TheWebViewReachesUnderTheBarsOnlyOnTheEnginesPages) {
    Page& p = open(mindEntry("start"));
    const double height = p.view()->frame().height;
    EXPECT_EQ(p.webView()->frame(), (ui::Rect{0, 0, p.view()->frame().width, height - 47}));
    web().receiveTitle("start_百度搜索");
    web().navigate(kOtherSite);
    EXPECT_EQ(p.webView()->frame().height, height - 97);
    EXPECT_EQ(p.urlTopBar()->leftButton()->defaultImage().pixels(), ui::Image::named("ic_web_back_hover").pixels());
    // Back to the engine's page: tall again as its load starts.
    click(*p.urlTopBar()->leftButton());
    EXPECT_EQ(web().mainFrameURL(), webSearchAddress("start"));
    EXPECT_EQ(p.webView()->frame().height, height - 47);
    EXPECT_EQ(p.urlTopBar()->leftButton()->defaultImage().pixels(), ui::Image::named("ic_web_back").pixels());
    EXPECT_EQ(p.urlTopBar()->rightButton()->defaultImage().pixels(), ui::Image::named("ic_web_foward_hover").pixels());
    click(*p.urlTopBar()->rightButton());
    EXPECT_EQ(web().mainFrameURL(), kOtherSite);
    EXPECT_EQ(p.webView()->frame().height, height - 97);
}

TEST_F(ResultPageTitles, OneSniffAndOneHistoryRecordPerNewAddress) {
    emptyWebNotes();
    auto& store = ZelWebNoteManager::shareInstance();
    Page& p = open(mindEntry("start"));
    const std::string engine = webSearchAddress("start");
    web().receiveTitle("start_百度搜索");
    drain(store);
    EXPECT_EQ(urlsOf(store.historyArray()), std::vector<std::string>{engine});
    EXPECT_EQ(p.snifferViewController()->snifferURL(), std::nullopt);
    web().navigate(kOtherSite);
    p.snifferViewController()->snifferCount = 3;
    web().receiveTitle("Other");
    web().receiveTitle("Other, retitled");
    web().finishLoad();
    EXPECT_EQ(sniffedURLs(1), std::vector<std::string>{kOtherSite});
    EXPECT_EQ(p.snifferViewController()->snifferURL(), std::optional<std::string>(kOtherSite));
    EXPECT_EQ(p.snifferViewController()->snifferCount, 0);
    drain(store);
    EXPECT_EQ(urlsOf(store.historyArray()), (std::vector<std::string>{kOtherSite, engine}));
    EXPECT_EQ(urlsOf(tableRows("WEB_HISTORY")), (std::vector<std::string>{engine, kOtherSite}));
    EXPECT_EQ(p.urlTopBar()->currentURL(), std::optional<std::string>(kOtherSite));
    EXPECT_EQ(p.urlTopBar()->addressLabel()->stringValue(), kOtherSite);
    EXPECT_EQ(p.currentMainFrameURL(), kOtherSite);
    EXPECT_EQ(p.currentMainFrameTitle, "Other, retitled");
    EXPECT_EQ(p.snifferViewController()->currentURL, kOtherSite);
    // Another site, then the first one again: each is sniffed anew.
    web().navigate("http://third.site.test/");
    web().receiveTitle("Third");
    // (A new sniff cancels the one still running: wait for this one to arrive first.)
    EXPECT_EQ(sniffedURLs(2).back(), "http://third.site.test/");
    web().goBack();
    web().receiveTitle("Other");
    EXPECT_EQ(sniffedURLs(3), (std::vector<std::string>{kOtherSite, "http://third.site.test/", kOtherSite}));
}

TEST_F(ResultPageTitles, WithoutAMainFrameAddressTheStepsThatNeedOneAreSkipped) {
    emptyWebNotes();
    // An address the view refuses leaves a view that has loaded nothing.
    page = std::make_unique<Page>(pageServices);
    page->netManager = [] { return true; };
    page->mindEntity = mindEntry("start");
    page->keyword = "kw";
    mainScreen().addCurrentViewController(page.get());
    page->setUrlStr("about:blank");
    ASSERT_EQ(web().mainFrameURL(), "");
    web().receiveTitle("T_百度搜索");
    web().receiveTitle("U_百度搜索");
    web().finishLoad();
    Page& q = *page;
    EXPECT_EQ(q.currentMainFrameTitle, "U_百度搜索");
    EXPECT_EQ(q.keyword, std::optional<std::string>("kw"));
    EXPECT_EQ(q.currentMainFrameURL(), "");
    EXPECT_EQ(q.urlTopBar()->currentURL(), std::nullopt);
    drain(ZelWebNoteManager::shareInstance());
    EXPECT_TRUE(ZelWebNoteManager::shareInstance().historyArray().empty());
    EXPECT_TRUE(tableRows("WEB_HISTORY").empty());
    EXPECT_EQ(q.snifferViewController()->snifferURL(), std::nullopt);
}

class ResultPageURLBar : public ResultPageFixture {
protected:
    void SetUp() override {
        ResultPageFixture::SetUp();
        if (IsSkipped()) return;
        brivano::testing::emptyWebNotes();
    }
    // A bar of the page's width in a window of its own, recording its clicks.
    ZelWebURLTopBar& bar() {
        if (!bar_) {
            auto& w = host(1008, 36);
            bar_ = new ZelWebURLTopBar({0, 0, 1008, 36});
            bar_->topBarAction = [this](ZelURLTopClickType c) { clicks.push_back(c); };
            w.add(bar_);
        }
        return *bar_;
    }
    static void bookmark(const std::string& url) {
        ZelWebNoteManager::shareInstance().collectThisWebAddress("k", "c", "T", url, "media", false);
    }
    static bool lit(ZelButton* b, const char* image) {
        return b->defaultImage().pixels() == ui::Image::named(image).pixels() &&
               b->selectedImage().pixels() == ui::Image::named(image).pixels();
    }
    ZelWebURLTopBar* bar_ = nullptr;
    std::vector<ZelURLTopClickType> clicks;
};

TEST_F(ResultPageURLBar, BeforeTheFirstPageAndWithNoAddress) {
    auto& b = bar();
    EXPECT_EQ(b.addressLabel()->stringValue(), std::string(kEngineHost) + "/");
    EXPECT_TRUE(lit(b.collectButton(), "ic_search_collect"));
    EXPECT_EQ(b.addressLabel()->frame(), (ui::Rect{32, 4, 668, 14}));
    EXPECT_EQ(b.bgView()->frame(), (ui::Rect{74, 8, 848, 20}));
    bookmark(kOtherSite);
    drain(ZelWebNoteManager::shareInstance());
    b.setCurrentURL(std::string(kOtherSite));
    EXPECT_TRUE(b.isCollect());
    // None: the text and the state stay.
    b.setCurrentURL(std::nullopt);
    EXPECT_EQ(b.addressLabel()->stringValue(), kOtherSite);
    EXPECT_TRUE(b.isCollect());
    EXPECT_TRUE(lit(b.collectButton(), "ic_search_collect_hover"));
}

TEST_F(ResultPageURLBar, ClicksReachTheOwnerButTheUnbookmarking) {
    struct Case {
        const char* what;
        long tag;
        bool litBefore;
        std::optional<ZelURLTopClickType> sent;
        bool litAfter;
    };
    const std::vector<Case> cases = {
        {"back, nowhere to go", ZelWebURLTopBar::kLeftTag, false, ZelURLTopClickType::Left, false},
        {"forward, nowhere to go", ZelWebURLTopBar::kRightTag, true, ZelURLTopClickType::Right, true},
        {"bookmark on", ZelWebURLTopBar::kCollectTag, false, ZelURLTopClickType::Collect, true},
        {"bookmark off", ZelWebURLTopBar::kCollectTag, true, std::nullopt, false},
        {"another tag", 7, false, ZelURLTopClickType::Left, false},
    };
    auto& b = bar();
    b.setCurrentURL(std::string("http://nowhere.test/"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clicks.clear();
        b.setIsCollect(c.litBefore);
        ui::View sender;
        sender.setTag(c.tag);
        b.topBarClick(&sender);
        EXPECT_EQ(clicks.empty(), !c.sent);
        if (c.sent) EXPECT_EQ(clicks, std::vector<ZelURLTopClickType>{*c.sent});
        EXPECT_EQ(b.isCollect(), c.litAfter);
        EXPECT_TRUE(lit(b.collectButton(), c.litAfter ? "ic_search_collect_hover" : "ic_search_collect"));
    }
    // Real clicks on the arrows (which show that nothing is that way) still go out.
    clicks.clear();
    click(*b.leftButton());
    click(*b.rightButton());
    EXPECT_EQ(clicks, (std::vector<ZelURLTopClickType>{ZelURLTopClickType::Left, ZelURLTopClickType::Right}));
}

TEST_F(ResultPageURLBar, UnbookmarkingRemovesTheFirstEntryAndItsRowOnTheStoresQueue) {
    auto& store = ZelWebNoteManager::shareInstance();
    const std::string kept = "http://kept.test/";
    bookmark(kOtherSite);
    bookmark(kept);
    drain(store);
    auto& b = bar();
    b.setCurrentURL(std::string(kOtherSite));
    ASSERT_TRUE(b.isCollect());
    click(*b.collectButton());
    drain(store);
    EXPECT_FALSE(b.isCollect());
    EXPECT_TRUE(clicks.empty());
    EXPECT_EQ(urlsOf(store.collectArray()), std::vector<std::string>{kept});
    EXPECT_EQ(urlsOf(tableRows("WEB_COLLECT")), std::vector<std::string>{kept});
    // Bookmarked twice: one click removes the newest entry only, and the address still
    // shows as bookmarked.
    bookmark(kOtherSite);
    bookmark(kOtherSite);
    drain(store);
    const WebEntity older = store.collectAt(1);
    b.setCurrentURL(std::string(kOtherSite));
    click(*b.collectButton());
    drain(store);
    EXPECT_EQ(urlsOf(store.collectArray()), (std::vector<std::string>{kOtherSite, kept}));
    EXPECT_EQ(store.collectAt(0), older);
    b.setCurrentURL(std::string(kOtherSite));
    EXPECT_TRUE(b.isCollect());
}

TEST_F(ResultPageURLBar, UnbookmarkingWaitsForABookmarkStillQueued) {
    auto& store = ZelWebNoteManager::shareInstance();
    auto& b = bar();
    b.setCurrentURL(std::string(kOtherSite));
    // The store's queue is busy: the bookmark's insertion waits behind the gate.
    std::promise<void> gate;
    store.dispatch_currentQueue().async([f = gate.get_future().share()] { f.wait(); });
    bookmark(kOtherSite);
    b.setIsCollect(true);
    click(*b.collectButton());
    EXPECT_FALSE(b.isCollect());
    gate.set_value();
    drain(store);
    EXPECT_TRUE(store.collectArray().empty());
    EXPECT_TRUE(tableRows("WEB_COLLECT").empty());
}

TEST_F(ResultPageURLBar, TheBookmarksPagesDeletionNotices) {
    struct Case {
        const char* what;
        std::optional<std::string> shown;
        bool withObject;
        std::optional<std::string> deleted;
        bool litAfter;
    };
    const std::vector<Case> cases = {
        {"the shown address", kOtherSite, true, kOtherSite, false},
        {"another address", kOtherSite, true, std::string("http://another.test/"), true},
        {"all of them", kOtherSite, false, std::nullopt, false},
        {"an entry without address, none shown", std::nullopt, true, std::nullopt, false},
        {"an entry without address, one shown", kOtherSite, true, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bar_ = nullptr;
        auto& b = bar();
        if (c.shown) b.setCurrentURL(c.shown);
        b.setIsCollect(true);
        platform::UserInfo info;
        auto entity = std::make_shared<corbelle::ZelWebHistoryEntity>();
        entity->webURL = c.deleted;
        if (c.withObject) info["object"] = WebEntity(entity);
        platform::NotificationCenter::defaultCenter().post(TIKO_DELETECOLLECT, c.withObject ? entity.get() : nullptr,
                                                           std::move(info));
        EXPECT_EQ(b.isCollect(), c.litAfter);
        EXPECT_TRUE(lit(b.collectButton(), c.litAfter ? "ic_search_collect_hover" : "ic_search_collect"));
    }
}

TEST_F(ResultPageURLBar, ThePagesBarGoesBackAndBookmarksThroughThePage) {
    Page& p = open(mindEntry("start"));
    // Nowhere to go back: nothing but the pop-up closes.
    p.historyButtonClicked();
    click(*p.urlTopBar()->leftButton());
    EXPECT_EQ(p.webToolBar(), nullptr);
    EXPECT_EQ(web().mainFrameURL(), webSearchAddress("start"));
    web().receiveTitle("start_百度搜索");
    web().navigate(kOtherSite);
    web().receiveTitle("Other");
    click(*p.urlTopBar()->collectButton());
    EXPECT_TRUE(p.urlTopBar()->isCollect());
    drain(ZelWebNoteManager::shareInstance());
    EXPECT_EQ(urlsOf(ZelWebNoteManager::shareInstance().collectArray()), std::vector<std::string>{kOtherSite});
    click(*p.urlTopBar()->leftButton());
    EXPECT_EQ(web().mainFrameURL(), webSearchAddress("start"));
}

}  // namespace
}  // namespace brivano_test
