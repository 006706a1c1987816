// The result page tests' fixture: the application's screens on the virtual clock with
// the search stand-in (SearchBoxFixture) and a statistics recorder, every web view a
// scripted one (FakeWebView) unless a test program of the real browser says otherwise
// (its main then installs the browser's view),
// the engine at "http://search.engine.test:8" (so its marker is "search.engine") unless
// engineHost names another, and the page opened in the main screen's right-hand area
// as the main screen opens it for a search: made, given the origin, the entity and the
// keyword, put in place, then its address, its delegate and its web notes action.
#pragma once

#include "SearchBoxFixture.hpp"

#include "Brivano/classes/UI/Search/ZelSearchHistoryHelper.hpp"
#include "Brivano/classes/UI/Search/ZelSearchResultViewController.hpp"
#include "Brivano/classes/UI/Search/ZelWebSearchAddress.hpp"
#include "Brivano/classes/main/ZelMainViewController.hpp"

#include "Corbelle/remote/KXReport.hpp"

#include "support/RequestRecorder.hpp"
#include "support/FakeWebView.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace brivano_test {

inline constexpr const char* kEngineHost = "http://search.engine.test:8";
inline constexpr const char* kOtherSite = "http://other.site.test/page";

// The main screen's side of the page.
struct HomeRecorder : brivano::ZelSearchResultViewControllerDelegate {
    int backActions = 0;
    void searchResultBackButtonAction() override { ++backActions; }
};

class ResultPageFixture : public SearchBoxFixture {
protected:
    using Page = brivano::ZelSearchResultViewController;
    using SearchFrom = corbelle::KXReportCommon::SearchFrom;

    void SetUp() override {
        auto& defaults = platform::UserDefaults::standard();
        defaults.set(brivano::kWebSearchHostKey, platform::JsonValue(engineHost));
        // Every case starts with the suffix unset and the marker as engineMarker gives
        // it, whatever a case before it in this process chose.
        if (engineMarker.empty())
            defaults.remove(brivano::kWebSearchMarkerKey);
        else
            defaults.set(brivano::kWebSearchMarkerKey, platform::JsonValue(engineMarker));
        defaults.remove(brivano::kWebSearchTitleSuffixKey);
        statisticsRecorder = std::make_unique<support::RequestRecorder>();
        defaults.set(corbelle::KXReport::kStatisticsHostKey,
                     platform::JsonValue("127.0.0.1:" + std::to_string(statisticsRecorder->port())));
        defaults.synchronize();
        brivano::ZelSearchHistoryHelper::shareInstance().deleteAllHistoryInfo();
        SearchBoxFixture::SetUp();
        if (IsSkipped() || !scriptedViews) return;
        platform::ui::web::setWebViewFactory([this](platform::ui::Rect frame) {
            auto* v = new platform::ui::web::FakeWebView(frame);
            madeViews.push_back(v);
            return v;
        });
    }
    void TearDown() override {
        closePage();
        if (scriptedViews) platform::ui::web::setWebViewFactory({});
        SearchBoxFixture::TearDown();
    }

    ZelMainViewController& mainScreen() { return *mainWindow().mainViewController; }

    // Opens a page for `entity` as the main screen does for a search.
    Page& open(const corbelle::ZelSearchMindEntity& entity, SearchFrom from = SearchFrom::INPUT,
               const std::string& keyword = "") {
        page = std::make_unique<Page>(pageServices);
        page->netManager = [this] { return online; };
        page->resourceFrom = from;
        page->mindEntity = entity;
        page->keyword = keyword;
        mainScreen().addCurrentViewController(page.get());
        page->setUrlStr(brivano::webSearchAddress(entity.name.value_or("")));
        page->delegate = &home;
        page->webToolBarAction = [this](bool history) { toolBarRows.push_back(history); };
        settle();
        return *page;
    }
    // Back to the search home, then the page goes (as the home button's road does).
    void closePage() {
        if (!page) return;
        mainScreen().addCurrentViewController(mainScreen().searchVC.get());
        page.reset();
        settle();
    }

    platform::ui::web::FakeWebView& web() { return *static_cast<platform::ui::web::FakeWebView*>(page->webView()); }
    // The engine's result page for a typed text, as the engine's own search box would ask.
    static std::string enginePage(const std::string& words) { return std::string(kEngineHost) + "/s?wd=" + words; }
    bool mindShown() { return !page->searchMindTable()->isHidden(); }
    bool historyShown() { return !page->searchHistoryTable()->isHidden(); }
    // The stored history's names, newest first.
    static std::vector<std::string> storedNames() {
        auto& store = brivano::ZelSearchHistoryHelper::shareInstance();
        store.fetchHistoryInfoInLocal();
        std::vector<std::string> out;
        for (const auto& e : store.getHistoryInfoModel()) out.push_back(e.name.value_or("?"));
        return out;
    }
    static std::vector<std::string> namesOf(const std::optional<std::vector<corbelle::ZelSearchMindEntity>>& list) {
        std::vector<std::string> out;
        for (const auto& e : list.value_or(std::vector<corbelle::ZelSearchMindEntity>{})) out.push_back(e.name.value_or("?"));
        return out;
    }
    // Stores `n` searches named prefix0 ... (the last one newest).
    static void storeSearches(int n, const std::string& prefix = "s") {
        for (int i = 0; i < n; ++i) brivano::ZelSearchHistoryHelper::shareInstance().saveSearchHistoryInfo(mindEntry(prefix + std::to_string(i)));
    }

    // The values of `key` in the search stand-in's requests to `path` since the test
    // began, waiting (events, with a generous safety bound) until there are `n`.
    std::vector<std::string> requested(const std::string& path, const std::string& key, std::size_t n) {
        std::vector<std::string> out;
        waitFor([&] {
            out.clear();
            const auto all = standIn().records();
            for (std::size_t i = seen; i < all.size(); ++i)
                if (all[i].path == path) out.push_back(all[i].members()[key]);
            return out.size() >= n;
        });
        return out;
    }
    // The pages the sniffer panel was asked to sniff, and the suggestions it looked up
    // (their two seconds run first), `n` of each at least.
    std::vector<std::string> sniffedURLs(std::size_t n) { return requested("/v2/btsync/sniffer", "url", n); }
    std::vector<std::string> pageInfoLoads(std::size_t n) {
        advance(std::chrono::seconds(2));
        return requested("/v2/btsync/media", "name", n);
    }
    // Whether the panel sent a suggestion lookup within the next two seconds.
    bool looksUpWithinTwoSeconds() {
        const auto before = corbelle::ZelSearchRequest::shareInstance().mediaRequest;
        advance(std::chrono::seconds(2));
        return corbelle::ZelSearchRequest::shareInstance().mediaRequest != before;
    }

    // Chosen before SetUp.
    bool scriptedViews = true;
    // The record each page is made with: the application's unless a test says otherwise.
    Page::Services pageServices = AppDelegate::standardSearchResultServices();
    std::string engineHost = kEngineHost;
    // "WebSearchMarker" for the case; empty leaves it unset (derived from engineHost).
    std::string engineMarker;

    bool online = true;
    std::unique_ptr<Page> page;
    HomeRecorder home;
    std::vector<bool> toolBarRows;
    std::vector<platform::ui::web::FakeWebView*> madeViews;
    std::unique_ptr<support::RequestRecorder> statisticsRecorder;
};

}  // namespace brivano_test
