// The main screen's routing of the search screens' requests, on the application
// fixture's screens with scripted web views (each one numbered, so that a test sees
// which page still holds its view): the search home's searches and pop-up rows, the
// ranking page's entries, the result page's home button and pop-up rows, the
// web-notes pages' rows and back buttons, and the bar around them.
#include "ResultPageFixture.hpp"

#include "Brivano/classes/UI/Common/ZelEnterMouseButton.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingViewController.hpp"
#include "Brivano/classes/UI/Search/ZelSearchViewController.hpp"
#include "Brivano/classes/UI/WebNote/ZelWebNoteManager.hpp"

#include "base/UserDefaults.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brivano_test {
namespace {

using namespace brivano;
namespace ui = platform::ui;
namespace web = platform::ui::web;

// A scripted web view that knows whether it still exists.
class NumberedWebView : public web::FakeWebView {
public:
    // The pre-increment starts the numbers at 1, and the view enters the live set here and leaves
    // it in the destructor, so the set mirrors which views exist at any moment.
    explicit NumberedWebView(ui::Rect frame) : FakeWebView(frame), number(++made) { live().insert(number); }
    ~NumberedWebView() override { live().erase(number); }
    // A function-local static, so the set exists before the first view asks for it and is shared
    // by all tests of the process.
    static std::set<int>& live() {
        static std::set<int> views;
        return views;
    }
    // Not reset between tests. A number therefore stays unique for the whole process, whereas the
    // memory address of a destroyed view may be handed out again.
    static inline int made = 0;
    const int number;
};

// Drives the main screen through its own callbacks and reads the outcome from three places: the
// controller shown, the children of the right area, and the requests recorded by each page's
// numbered web view.
class WebNotesRouting : public ResultPageFixture {
protected:
    void SetUp() override {
        ResultPageFixture::SetUp();
        if (IsSkipped()) return;
        // Installed after the base fixture's set-up and before a test opens a page. held() and
        // webOf() cast without a check, so a result page whose view came from another factory
        // would make those casts invalid.
        web::setWebViewFactory([](ui::Rect frame) { return new NumberedWebView(frame); });
        // Whatever the set-up recorded is discarded, so a later check for an empty list speaks of
        // the test's own steps.
        events().clear();
    }

    static ZelWebNoteManager& store() { return ZelWebNoteManager::shareInstance(); }
    std::vector<std::string>& events() { return mainScreenEvents(); }
    // An unchecked downcast: it holds as long as the main screen really puts a
    // ZelSearchViewController in searchVC.
    ZelSearchViewController& home() { return static_cast<ZelSearchViewController&>(*mainScreen().searchVC); }
    ZelRankingViewController& ranking() { return *mainScreen().rankingVC; }
    // Borrowed from the main screen's owning pointer and null while no result page is open. The
    // value goes stale once the main screen replaces or closes the page, so ask again after each
    // such step.
    Page* resultPage() { return mainScreen().searchResultViewController.get(); }
    ui::ViewController* current() { return mainScreen().currntViewController; }

    // A page with the number of its web view, to ask later whether it was dropped.
    struct Held {
        // Dereference this only while the page is still open; after a drop the number below is
        // what can still be looked up.
        Page* page = nullptr;
        int view = 0;
    };
    // Must run while the page is alive, since the number is read out of its web view.
    Held held(Page* p) { return {p, static_cast<NumberedWebView*>(p->webView())->number}; }
    // Whether the page is gone (once the event that dropped it is over).
    bool dropped(const Held& h) {
        // The release is deferred, so without settling first a page already let go could still be
        // found in the live set. The web view stands in for the page: its destruction is taken as
        // the page's.
        settle();
        return NumberedWebView::live().count(h.view) == 0;
    }
    NumberedWebView& webOf(Page* p) { return *static_cast<NumberedWebView*>(p->webView()); }
    bool inRightArea(ui::ViewController* page) {
        // The order of the tests matters: a null page or one without a loaded view answers false
        // before view() is called. Being a direct child is enough, so a page covered by another
        // one in the right area still counts as inside.
        return page && page->isViewLoaded() && page->view()->superview() == mainScreen().rightView;
    }

    // A search from the home, as a click on one of its history rows starts it.
    Page* homeSearch(const std::string& name) {
        // The result is unused; the call is there so that the home has its view before the search
        // begins.
        home().view();
        home().beginSearch(mindEntry(name), SearchFrom::HISTORY);
        settle();
        // Read after settling, so this is the page the search opened and not one it replaced.
        return resultPage();
    }
    void clickBar(ui::Button* button) {
        click(*button);
        settle();
    }
    // True when the search button alone looks selected. For i = 0 the expected image is
    // "search_mainBar_hover" on the darker background; for i = 1 it is "ranking_mainBar" on the
    // lighter one. One mismatch in image or background fails the whole check.
    bool searchTabLook() {
        auto& m = mainScreen();
        ui::Button* buttons[4] = {m.searchBtn, m.rankingBtn, m.downLoadBtn, m.historyBtn};
        const char* images[4] = {"search_mainBar", "ranking_mainBar", "downLoad_mainBar", "history_mainBar"};
        for (int i = 0; i < 4; ++i) {
            const std::string image = std::string(images[i]) + (i == 0 ? "_hover" : "");
            // Pixels are compared, so the result does not depend on both sides sharing one image
            // object.
            if (buttons[i]->image().pixels() != ui::Image::named(image).pixels()) return false;
            const ui::Color bg = i == 0 ? ui::Color::rgb255(27, 27, 53, 0.98) : ui::Color::rgb255(33, 33, 63, 0.98);
            if (buttons[i]->layerStyle().backgroundColor != bg) return false;
        }
        return true;
    }
    // A missing optional stays missing in the entity, which is not the same as an empty string;
    // the row tests depend on that difference. The time is left at its default.
    static WebEntity entry(std::optional<std::string> url, std::optional<std::string> code,
                           std::optional<std::string> rtype, std::optional<std::string> keyword) {
        auto e = std::make_shared<corbelle::ZelWebHistoryEntity>();
        e->webURL = std::move(url);
        e->code = std::move(code);
        e->rtype = std::move(rtype);
        e->keyword = std::move(keyword);
        e->webTitle = "title";
        return e;
    }
};

TEST_F(WebNotesRouting, EachHomeSearchOpensANewPageAndDropsTheOneBefore) {
    Page* first = homeSearch("one");
    ASSERT_NE(first, nullptr);
    // Taken before the second search, because `first` may not be read once that search has
    // replaced the page.
    const Held one = held(first);
    EXPECT_EQ(current(), first);
    EXPECT_TRUE(inRightArea(first));
    EXPECT_FALSE(inRightArea(mainScreen().searchVC.get()));
    EXPECT_EQ(first->urlStr(), std::optional<std::string>(webSearchAddress("one")));
    EXPECT_EQ(webOf(first).requests(), std::vector<std::string>{webSearchAddress("one")});
    EXPECT_EQ(first->resourceFrom, SearchFrom::HISTORY);
    EXPECT_EQ(first->mindEntity->code, std::optional<std::string>("cone"));
    // A search from a history row leaves the keyword empty although the entry is named "one"; the
    // hot-word search further down carries its word over as the keyword.
    EXPECT_EQ(first->keyword, std::optional<std::string>(""));
    EXPECT_EQ(first->delegate, &mainScreen());
    EXPECT_TRUE(first->webToolBarAction);

    // The second search, through a hot-word poster this time, while the first page shows.
    corbelle::ZelSearchHotEntity hot;
    hot.id = "7";
    hot.code = "ctwo";
    hot.rtype = "media";
    hot.hotword = "two";
    // The poster takes another way in than beginSearch(), yet must end in the same replacement of
    // the page, with RECOMMEND as the source.
    home().posterCellViewClick(hot);
    settle();
    Page* second = resultPage();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(dropped(one));
    EXPECT_EQ(current(), second);
    EXPECT_EQ(second->keyword, std::optional<std::string>("two"));
    EXPECT_EQ(second->resourceFrom, SearchFrom::RECOMMEND);
    EXPECT_EQ(webOf(second).requests(), std::vector<std::string>{webSearchAddress("two")});
    EXPECT_TRUE(events().empty()) << ::testing::PrintToString(events());
}

TEST_F(WebNotesRouting, ARankingEntryWithAPageOpenSearchesInThatPage) {
    Page* page = homeSearch("one");
    const Held h = held(page);
    clickBar(mainScreen().rankingBtn);
    ASSERT_EQ(current(), &ranking());
    // Cleared after the bar click, so the final check covers the ranking entry alone.
    events().clear();
    // The page has already loaded the search for "one". Comparing with this count plus one shows
    // that the entry caused exactly one further load.
    const std::size_t loadsBefore = webOf(page).requests().size();

    // The address passed differs from the one built from "picked", so the last request tells which
    // of the two was used.
    ranking().beginSearchAction("http://unused.test/never", mindEntry("picked"), SearchFrom::RECOMMEND);
    settle();
    EXPECT_EQ(resultPage(), page);
    // The same pointer alone would not prove reuse; the live number shows that the original web
    // view was kept as well.
    EXPECT_FALSE(dropped(h));
    EXPECT_EQ(current(), page);
    EXPECT_TRUE(inRightArea(page));
    EXPECT_FALSE(inRightArea(&ranking()));
    EXPECT_TRUE(searchTabLook());
    EXPECT_EQ(page->keyword, std::optional<std::string>("picked"));
    // The page searched the entry itself: saved first in the history, its own address
    // loaded; the ranking page's address is not.
    EXPECT_EQ(storedNames().front(), "picked");
    EXPECT_EQ(page->resourceFrom, SearchFrom::RECOMMEND);
    EXPECT_EQ(page->mindEntity->name, std::optional<std::string>("picked"));
    const auto& loads = webOf(page).requests();
    ASSERT_EQ(loads.size(), loadsBefore + 1);
    EXPECT_EQ(loads.back(), webSearchAddress("picked"));
    EXPECT_TRUE(events().empty()) << ::testing::PrintToString(events());
}

TEST_F(WebNotesRouting, ARankingEntryWithoutAPageOpensOneOnItsAddress) {
    struct Case {
        std::optional<std::string> name;
        std::string keyword;
    };
    // The second case has no name at all: the page's keyword must then be an empty string, not a
    // missing value.
    for (const Case& c : {Case{std::string("picked"), "picked"}, Case{std::nullopt, ""}}) {
        SCOPED_TRACE(c.keyword);
        // The first case leaves its page open. If it stayed, the second entry would be searched
        // inside that page and no new one would open on the address.
        if (resultPage()) mainScreen().searchResultBackButtonAction();
        clickBar(mainScreen().rankingBtn);
        events().clear();
        corbelle::ZelSearchMindEntity entity = mindEntry("x");
        entity.name = c.name;
        // The query says "ranked" while the entry is named "picked" or nothing, so a page that
        // built its own search address would be noticed. The scripted view records the request.
        const std::string address = "http://127.0.0.1:9/s?wd=ranked";
        ranking().beginSearchAction(address, entity, SearchFrom::RECOMMEND);
        settle();
        Page* page = resultPage();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(current(), page);
        EXPECT_TRUE(searchTabLook());
        EXPECT_EQ(page->keyword, std::optional<std::string>(c.keyword));
        EXPECT_EQ(page->urlStr(), std::optional<std::string>(address));
        EXPECT_EQ(webOf(page).requests(), std::vector<std::string>{address});
        EXPECT_EQ(page->resourceFrom, SearchFrom::RECOMMEND);
        EXPECT_TRUE(events().empty()) << ::testing::PrintToString(events());
    }
}

TEST_F(WebNotesRouting, TheHomeButtonShowsTheHomeAndDropsThePage) {
    const Held h = held(homeSearch("one"));
    // The page is still alive here; after this click only its number is used.
    click(*h.page->backButton());
    EXPECT_EQ(current(), mainScreen().searchVC.get());
    EXPECT_TRUE(inRightArea(mainScreen().searchVC.get()));
    EXPECT_EQ(resultPage(), nullptr);
    EXPECT_TRUE(dropped(h));
    // The search tab shows the home from now on.
    clickBar(mainScreen().downLoadBtn);
    clickBar(mainScreen().searchBtn);
    EXPECT_EQ(current(), mainScreen().searchVC.get());
}

TEST_F(WebNotesRouting, EachPopUpRowOpensAFreshPageOverThePageShown) {
    struct Case {
        const char* what;
        bool fromResultPage;
        bool history;
    };
    for (const Case& c : {Case{"home, history", false, true}, Case{"home, bookmarks", false, false},
                          Case{"result page, history", true, true}, Case{"result page, bookmarks", true, false}}) {
        SCOPED_TRACE(c.what);
        if (resultPage()) mainScreen().searchResultBackButtonAction();
        // An earlier case can leave a web-notes page on top without a result page open. The search
        // button brings the home back, so each case starts from the same screen.
        clickBar(mainScreen().searchBtn);
        ui::ViewController* under = c.fromResultPage ? homeSearch("one") : mainScreen().searchVC.get();
        // The callback belongs to the page beneath, which must outlive both calls below.
        const auto& action = c.fromResultPage ? resultPage()->webToolBarAction : home().webToolBarAction;
        ASSERT_TRUE(action);
        // Asks the main screen anew on each call, since the second action replaces the controller.
        // The cast gives both branches of the conditional one common pointer type.
        auto opened = [&]() -> ui::ViewController* {
            return c.history ? static_cast<ui::ViewController*>(mainScreen().webHistoryController.get())
                             : mainScreen().webCollectController.get();
        };
        events().clear();
        action(c.history);
        settle();
        ui::ViewController* first = opened();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(current(), first);
        EXPECT_TRUE(inRightArea(first));
        // The page it was opened from stays in the right area, beneath it.
        EXPECT_TRUE(inRightArea(under));
        // The last subview lies on top, so the new page covers the one it was opened from.
        EXPECT_EQ(mainScreen().rightView->subviews().back(), first->view());
        // Kept because `first` may be gone after the next action; from then on the pointer is
        // compared and not followed.
        ui::View* firstView = first->view();
        // Runs while the first web-notes page is still showing, so it must replace that page and
        // not stack a second one over it.
        action(c.history);
        // The first page left the right area at once (it goes once the event is over).
        const auto sub = mainScreen().rightView->subviews();
        EXPECT_EQ(std::count(sub.begin(), sub.end(), firstView), 0);
        settle();
        ui::ViewController* second = opened();
        EXPECT_NE(second, first);
        EXPECT_EQ(current(), second);
        EXPECT_TRUE(inRightArea(second));
        EXPECT_TRUE(inRightArea(under));
        EXPECT_EQ(mainScreen().rightView->subviews().back(), second->view());
        EXPECT_TRUE(events().empty()) << ::testing::PrintToString(events());
    }
}

TEST_F(WebNotesRouting, TheHistoryPagesDeleteButtonFollowsTheStore) {
    home().webToolBarAction(true);
    settle();
    EXPECT_TRUE(mainScreen().webHistoryController->deleteButton()->isHidden());
    // The sync call returns after the insertion has run on the store's queue, so the count below
    // already includes it. The flag true files the entry under history; false would make it a
    // bookmark.
    store().dispatch_currentQueue().sync([] { store().insertWebEntity(entry("http://a.test/", "c", "media", "k"), true); });
    ASSERT_EQ(store().historyCount(), 1u);
    // Opens a fresh page, and the checks that follow read that one: the button is visible and the
    // table has one row because the store now holds one entry.
    home().webToolBarAction(true);
    settle();
    EXPECT_FALSE(mainScreen().webHistoryController->deleteButton()->isHidden());
    EXPECT_EQ(mainScreen().webHistoryController->tableView()->numberOfRows(), 1);
}

TEST_F(WebNotesRouting, LeavingAWebNotesPageByTheBarComesBackToTheResultPageOrTheHome) {
    for (bool withPage : {false, true}) {
        SCOPED_TRACE(withPage ? "a page open" : "no page");
        if (resultPage()) mainScreen().searchResultBackButtonAction();
        if (withPage) homeSearch("one");
        // The page that both ways out must lead to: the open result page if there is one,
        // otherwise the home.
        ui::ViewController* expected = withPage ? static_cast<ui::ViewController*>(resultPage()) : mainScreen().searchVC.get();
        for (bool history : {true, false}) {
            const auto& popUpRow = withPage ? resultPage()->webToolBarAction : home().webToolBarAction;
            // This lambda hides the fixture's held() inside the loop; it returns the web-notes
            // controller the main screen currently owns.
            auto held = [&]() -> ui::ViewController* {
                return history ? static_cast<ui::ViewController*>(mainScreen().webHistoryController.get())
                               : mainScreen().webCollectController.get();
            };
            popUpRow(history);
            settle();
            // Remembered before going back, to show that leaving takes the page out of the right
            // area without releasing it.
            ui::ViewController* notes = current();
            ASSERT_EQ(notes, held());
            // Its back button: the search tab's page; the web-notes page stays held.
            (history ? mainScreen().webHistoryController->backAction : mainScreen().webCollectController->backAction)();
            settle();
            EXPECT_EQ(current(), expected);
            EXPECT_FALSE(inRightArea(notes));
            EXPECT_EQ(held(), notes);
            // Away by a bar click and back by the search button.
            popUpRow(history);
            settle();
            ui::ViewController* again = current();
            EXPECT_NE(again, notes);
            clickBar(mainScreen().rankingBtn);
            EXPECT_EQ(current(), &ranking());
            EXPECT_FALSE(inRightArea(again));
            // The search button leads to the page beneath and not to the web-notes page that was
            // showing when the tab was left.
            clickBar(mainScreen().searchBtn);
            EXPECT_EQ(current(), expected);
            EXPECT_TRUE(inRightArea(expected));
            EXPECT_FALSE(inRightArea(again));
        }
    }
}

TEST_F(WebNotesRouting, AWebNotesRowOpensANewPageOnItsAddressFromEitherPage) {
    const std::string engine = std::string(kEngineHost) + "/s?wd=x";
    struct Case {
        const char* what;
        WebEntity row;
        // Expected true when the address is on the engine's host and the row has both a code and a
        // keyword. The scheme plays no part: the last case is true here although its address is
        // not loaded.
        bool isLoadPage;
        // Whether the web view receives a request. A missing address and the ftp one give none; a
        // missing code or keyword does not prevent loading.
        bool loads;
    };
    const Case cases[] = {
        {"the engine's page", entry(engine, "c1", "media", "one"), true, true},
        {"another site", entry("http://other.site.test/page", "c1", "media", "one"), false, true},
        {"the engine's page without a code", entry(engine, std::nullopt, "media", "one"), false, true},
        {"the engine's page without a keyword", entry(engine, "c1", "media", std::nullopt), false, true},
        {"no address", entry(std::nullopt, "c1", "media", "one"), false, false},
        {"an address of another scheme", entry("ftp://search.engine.test/x", "c1", "media", "one"), true, false},
    };
    for (bool history : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (history ? " (history)" : " (bookmarks)"));
            // Each case starts with a result page open, so that opening the row can be seen to
            // replace it.
            Page* before = homeSearch("open");
            const Held open = held(before);
            before->webToolBarAction(history);
            settle();
            // Stays valid after the row is opened, because the main screen goes on holding the
            // web-notes page, as checked below.
            ui::ViewController* notes = current();
            if (history)
                mainScreen().webHistoryController->historyCellAction(c.row);
            else
                mainScreen().webCollectController->collectCellAction(c.row);
            settle();
            Page* page = resultPage();
            ASSERT_NE(page, nullptr);
            EXPECT_NE(page, open.page);
            EXPECT_TRUE(dropped(open));
            EXPECT_EQ(current(), page);
            EXPECT_TRUE(inRightArea(page));
            EXPECT_FALSE(inRightArea(notes));
            EXPECT_EQ(notes, history ? static_cast<ui::ViewController*>(mainScreen().webHistoryController.get())
                                     : mainScreen().webCollectController.get());
            // The page keeps the row's address even when it is not loaded: in the ftp case
            // urlStr() is set while the request list is empty.
            EXPECT_EQ(page->urlStr(), c.row->webURL);
            // The address is dereferenced only when a load is expected, which keeps the case
            // without an address from reading an empty optional.
            EXPECT_EQ(webOf(page).requests(),
                      c.loads ? std::vector<std::string>{*c.row->webURL} : std::vector<std::string>{});
            EXPECT_EQ(page->resourceFrom, SearchFrom::HISTORY);
            ASSERT_TRUE(page->mindEntity);
            const corbelle::ZelSearchMindEntity& e = *page->mindEntity;
            // Fields a web-notes row has no value for become empty strings, while code, type and
            // keyword are carried over as they are, missing ones included. The row's keyword
            // becomes the entry's name.
            EXPECT_EQ(e.id, std::optional<std::string>(""));
            EXPECT_EQ(e.release_date, std::optional<std::string>(""));
            EXPECT_EQ(e.area, std::optional<std::string>(""));
            EXPECT_EQ(e.code, c.row->code);
            EXPECT_EQ(e.rtype, c.row->rtype);
            EXPECT_EQ(e.name, c.row->keyword);
            EXPECT_EQ(page->keyword, c.row->keyword);
            EXPECT_EQ(e.isLoadPage, c.isLoadPage);
            // Closes the page, so the next case opens its own from the home.
            mainScreen().searchResultBackButtonAction();
        }
    }
}

TEST(WebSearchHostName, IsTheHostOfTheSetting) {
    auto& defaults = platform::UserDefaults::standard();
    // Scheme, user part, port and path are all cut off, and a setting without a scheme works too.
    // A bracketed IPv6 host keeps its brackets, so the colons inside them must not be taken for
    // the start of a port. An empty setting falls back to the default host.
    const std::map<std::string, std::string> cases = {
        {"http://127.0.0.1:8080", "127.0.0.1"},
        {"https://search.example.test/", "search.example.test"},
        {"search.example.test:443", "search.example.test"},
        {"http://user:pw@search.example.test:81/base", "search.example.test"},
        {"http://[::1]:8080", "[::1]"},
        {"", kDefaultWebSearchHost},
    };
    for (const auto& [setting, host] : cases) {
        // Each pass overwrites the one key in the process-wide defaults, so the order in which the
        // map yields the cases does not matter.
        defaults.set(kWebSearchHostKey, platform::JsonValue(setting));
        // An EXPECT and not an ASSERT: a failed case does not end the test, so the setting is
        // still removed below.
        EXPECT_EQ(webSearchHostName(), host) << setting;
    }
    // Leaves no value behind for other tests, and lets the last check show that an absent setting
    // gives the same host as an empty one.
    defaults.remove(kWebSearchHostKey);
    EXPECT_EQ(webSearchHostName(), kDefaultWebSearchHost);
}

}  // namespace
}  // namespace brivano_test
