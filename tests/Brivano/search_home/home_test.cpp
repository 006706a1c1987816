// The search home as the main screen's search tab: searches from the box, the
// suggestions, the history and hot words (the address, the entity stored first, the
// origin and the keyword), the keys, the pop-up, the history's deletions and the
// background click; and, in a private network namespace whose dummy link carries the
// probe host, the hot words asked for while the link is up, their posters from nginx,
// the pages, the rankings past the last page and the home's golden.
#include "SearchHomeFixture.hpp"

#include "Brivano/classes/UI/Ranking/ZelRankingViewController.hpp"

#include "ui/Event.hpp"
#include "ui/Window.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <tuple>

namespace brivano_test {
namespace {

using namespace brivano;
namespace ui = platform::ui;
using corbelle::ZelSearchMindEntity;
using SearchFrom = corbelle::KXReportCommon::SearchFrom;

struct Search {
    std::string url;
    ZelSearchMindEntity entity;
    SearchFrom from;
    std::string keyword;
    std::vector<std::string> storedThen;  // the stored history when the search came
};

class SearchHome : public SearchHomeFixture {
protected:
    void SetUp() override {
        SearchHomeFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        home().beginSearchAction = [this](const std::string& url, const ZelSearchMindEntity& e, SearchFrom from,
                                          const std::string& keyword) {
            searches.push_back({url, e, from, keyword, storedNames()});
        };
        home().webToolBarAction = [this](bool history) { toolBarRows.push_back(history); };
    }
    QLineEdit* editor() { return home().searchField()->textField()->editor(); }
    bool mindShown() { return !home().searchMindTable()->isHidden(); }
    bool historyShown() { return !home().searchHistoryTable()->isHidden(); }

    std::vector<Search> searches;
    std::vector<bool> toolBarRows;
};

TEST_F(SearchHome, LayoutAndTheTypedSearchFromTheSuggestions) {
    // The frames at creation, on a home of its own (the main screen's right area has
    // already resized the tab's).
    {
        ZelSearchViewController fresh(AppDelegate::standardHotPosterServices());
        fresh.view();
        EXPECT_EQ(fresh.view()->frame(), (ui::Rect{0, 0, 1008, 624}));
        EXPECT_EQ(fresh.searchField()->frame(), (ui::Rect{184, 416, 641, 42}));
        EXPECT_EQ(fresh.logoView()->frame(), (ui::Rect{402.5, 482, 203, 94}));
        EXPECT_EQ(fresh.searchMindTable()->frame(), (ui::Rect{184, 75, 641, 342}));
        EXPECT_EQ(fresh.searchHistoryTable()->frame(), (ui::Rect{184, 35, 641, 382}));
        EXPECT_EQ(fresh.searchHotTable()->frame(), (ui::Rect{129, 90, 750, 270}));
        EXPECT_EQ(fresh.historyButton()->frame(), (ui::Rect{958, 583, 29, 24}));
        EXPECT_EQ(fresh.view()->subviews(),
                  (std::vector<ui::View*>{fresh.searchHotTable(), fresh.searchField(), fresh.logoView(),
                                          fresh.searchMindTable(), fresh.searchHistoryTable(), fresh.historyButton()}));
    }
    ZelSearchViewController& h = home();
    ASSERT_EQ(mainScreen().currntViewController, &h);
    EXPECT_TRUE(h.searchHotTable()->isHidden()) << "the default probe host is never reachable";
    EXPECT_FALSE(mindShown());
    EXPECT_FALSE(historyShown());

    // Typing, Down twice, Return: the second suggestion, stored before the search goes out.
    scriptAnswers({{cuewordBody({"abc1", "abc2", "abc3"}), 200, 0, 0}});
    click(*h.searchField()->textField());
    ASSERT_EQ(QApplication::focusWidget(), editor());
    QTest::keyClicks(editor(), QStringLiteral("abc"));
    ASSERT_TRUE(waitFor([&] { return mindShown() && h.keyword == "abc"; }));
    EXPECT_FALSE(historyShown());
    QTest::keyClick(editor(), Qt::Key_Down);  // onto the first row
    QTest::keyClick(editor(), Qt::Key_Down);
    EXPECT_EQ(h.searchMindTable()->selectEntity->name, "abc2");
    EXPECT_EQ(editor()->text(), QStringLiteral("abc"));
    QTest::keyClick(editor(), Qt::Key_Return);
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].url, "http://127.0.0.1:8/s?wd=abc2BT%E4%B8%8B%E8%BD%BD");
    EXPECT_EQ(searches[0].entity.code, "cabc2");
    EXPECT_EQ(searches[0].from, SearchFrom::INPUT);
    EXPECT_EQ(int(searches[0].from), 2);
    EXPECT_EQ(searches[0].keyword, "abc");
    EXPECT_EQ(searches[0].storedThen, std::vector<std::string>{"abc2"});
    EXPECT_FALSE(mindShown());
    EXPECT_FALSE(historyShown());
    EXPECT_EQ(editor()->text(), QString());
}

// Each pick in turn: the address, the origin, the keyword and the history.
TEST_F(SearchHome, PicksBuildTheAddressTheEntityTheOriginAndTheKeyword) {
    ZelSearchViewController& h = home();
    auto& defaults = platform::UserDefaults::standard();

    // The address: the name and the suffix as one query value, the host as set.
    const struct {
        const char* host;  // nullptr: unset
        const char* name;
        const char* url;
    } addresses[] = {
        {"websearch.test", "Tom & Jerry", "https://websearch.test/s?wd=Tom%20%26%20JerryBT%E4%B8%8B%E8%BD%BD"},
        {"http://127.0.0.1:8080", "C++", "http://127.0.0.1:8080/s?wd=C%2B%2BBT%E4%B8%8B%E8%BD%BD"},
        {"https://w.test:8443/", "a=b#c", "https://w.test:8443/s?wd=a%3Db%23cBT%E4%B8%8B%E8%BD%BD"},
        {nullptr, "abc", "https://websearch.velmora.invalid/s?wd=abcBT%E4%B8%8B%E8%BD%BD"},
    };
    for (const auto& a : addresses) {
        if (a.host)
            defaults.set(kWebSearchHostKey, platform::JsonValue(a.host));
        else
            defaults.remove(kWebSearchHostKey);
        EXPECT_EQ(webSearchAddress(a.name), a.url);
    }
    defaults.set(kWebSearchHostKey, platform::JsonValue("http://127.0.0.1:8"));

    // abc answered, abcxyz without suggestions, then "搜索": abc's first suggestion with
    // the keyword abcxyz.
    const auto abc = mindAnswer({"abc1", "abc2", "abc3", "abc4", "abc5"});
    h.requestDataFinish(&abc, false, "abc");
    EXPECT_TRUE(mindShown());
    const auto none = mindAnswer({});
    h.requestDataFinish(&none, false, "abcxyz");
    EXPECT_FALSE(mindShown());
    click(*h.searchField()->searchButton());
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].entity.name, "abc1");
    EXPECT_EQ(searches[0].keyword, "abcxyz");
    EXPECT_EQ(searches[0].from, SearchFrom::INPUT);

    // A hot word: the entity built with empty date and area, origin 1, keyword Foo,
    // stored first; one without id and code keeps them absent.
    corbelle::ZelSearchHotEntity foo;
    foo.id = "1";
    foo.code = "2";
    foo.rtype = "media";
    foo.hotword = "Foo";
    h.posterCellViewClick(foo);
    ASSERT_EQ(searches.size(), 2u);
    EXPECT_EQ(searches[1].url, "http://127.0.0.1:8/s?wd=FooBT%E4%B8%8B%E8%BD%BD");
    EXPECT_EQ(searches[1].entity.id, "1");
    EXPECT_EQ(searches[1].entity.code, "2");
    EXPECT_EQ(searches[1].entity.release_date, "");
    EXPECT_EQ(searches[1].entity.area, "");
    EXPECT_EQ(int(searches[1].from), 1);
    EXPECT_EQ(searches[1].keyword, "Foo");
    EXPECT_EQ(searches[1].storedThen, (std::vector<std::string>{"Foo", "abc1"}));
    corbelle::ZelSearchHotEntity bare;
    bare.hotword = "Bar";
    bare.rtype = "media";
    h.posterCellViewClick(bare);
    ASSERT_EQ(searches.size(), 3u);
    EXPECT_FALSE(searches[2].entity.id);
    EXPECT_FALSE(searches[2].entity.code);

    // A pick without a name starts nothing and stores nothing.
    ZelSearchMindEntity nameless = mindEntry("x");
    nameless.name.reset();
    h.beginSearch(nameless, SearchFrom::HISTORY);
    EXPECT_EQ(searches.size(), 3u);
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"Bar", "Foo", "abc1"}));

    // Without beginSearchAction the entity is still stored, the box emptied.
    h.beginSearchAction = nullptr;
    h.searchField()->textField()->setStringValue("typed");
    h.beginSearch(mindEntry("quiet"), SearchFrom::HISTORY);
    EXPECT_EQ(storedNames().front(), "quiet");
    EXPECT_EQ(h.searchField()->textField()->stringValue(), "");
}

TEST_F(SearchHome, HistoryKeysPopUpDeletionsAndTheBackgroundClick) {
    ZelSearchViewController& h = home();
    auto& store = ZelSearchHistoryHelper::shareInstance();
    for (const char* n : {"h2", "h1", "h0"}) store.saveSearchHistoryInfo(mindEntry(n));
    ui::Window& window = mainWindow();

    // An empty-text report shows the three stored searches; an answer replaces them.
    h.requestDataFinish(nullptr, true, "");
    EXPECT_TRUE(historyShown());
    EXPECT_FALSE(mindShown());
    EXPECT_EQ(h.searchHistoryTable()->tableView()->numberOfRows(), 4);
    const auto five = mindAnswer({"s1", "s2", "s3", "s4", "s5"});
    h.requestDataFinish(&five, false, "abc");
    EXPECT_TRUE(mindShown());
    EXPECT_FALSE(historyShown());

    // Focusing the empty box shows the history; Return without a current entry does
    // nothing, with the entry at position 2 it searches that entry, origin 0.
    scriptAnswers({{cuewordBody({}), 200, 0, 0}});
    click(*h.searchField()->textField());
    ASSERT_TRUE(waitFor([&] { return historyShown() && !mindShown(); }));
    QTest::keyClick(editor(), Qt::Key_Return);
    EXPECT_TRUE(searches.empty());
    EXPECT_TRUE(historyShown());
    h.searchHistoryTable()->tableView()->selectRow(3);
    ASSERT_EQ(h.searchHistoryTable()->currentEntity->name, "h2");
    QTest::keyClick(editor(), Qt::Key_Return);
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].entity.name, "h2");
    EXPECT_EQ(int(searches[0].from), 0);
    EXPECT_EQ(searches[0].storedThen, (std::vector<std::string>{"h2", "h0", "h1"}));
    EXPECT_FALSE(historyShown());

    // The history button opens and closes the pop-up; a chosen row closes it and the
    // next click opens a new one.
    click(*h.historyButton());
    ASSERT_NE(h.webToolBar(), nullptr);
    const ui::Rect b = h.historyButton()->frame();
    EXPECT_EQ(h.webToolBar()->frame(), (ui::Rect{b.x - 128, b.y - 75, 132, 74}));
    EXPECT_EQ(h.view()->subviews().back(), h.webToolBar());
    click(*h.historyButton());
    EXPECT_EQ(h.webToolBar(), nullptr);
    click(*h.historyButton());
    ASSERT_NE(h.webToolBar(), nullptr);
    click(*h.webToolBar()->collectRowView());
    EXPECT_EQ(toolBarRows, std::vector<bool>{false});
    EXPECT_EQ(h.webToolBar(), nullptr);
    click(*h.historyButton());
    ASSERT_NE(h.webToolBar(), nullptr);
    click(*h.webToolBar()->historyRowView());
    EXPECT_EQ(toolBarRows, (std::vector<bool>{false, true}));

    // A background click drops the focus, the drop-downs and the pop-up.
    h.requestDataFinish(nullptr, true, "");
    click(*h.historyButton());
    ASSERT_TRUE(historyShown());
    click(*h.searchField()->textField());
    ASSERT_EQ(QApplication::focusWidget(), editor());
    click(window, {72 + 60, 300});
    EXPECT_FALSE(historyShown());
    EXPECT_EQ(h.webToolBar(), nullptr);
    EXPECT_NE(QApplication::focusWidget(), editor());

    // Deleting one entry keeps the rest; delete-all hides the history, and a later
    // empty-text report shows neither drop-down.
    h.requestDataFinish(nullptr, true, "");
    h.searchHistoryTable()->deleteAction(1);
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"h2", "h1"}));
    EXPECT_EQ(h.searchHistoryTable()->tableView()->numberOfRows(), 3);
    h.searchHistoryTable()->deleteAllAction();
    EXPECT_FALSE(historyShown());
    EXPECT_TRUE(storedNames().empty());
    h.requestDataFinish(nullptr, true, "");
    EXPECT_FALSE(historyShown());
    EXPECT_FALSE(mindShown());
}

// In a private network namespace: the dummy link up at start.
class SearchHomeLinkUp : public SearchHomeFixture {
protected:
    SearchHomeLinkUp() {
        inNamespace = true;
        probeHost = kProbeOnDummyLink;
        posterCount = 12;
        hotList = hotWords(12);
    }
};

TEST_F(SearchHomeLinkUp, AsksOnceShowsPostersPagesAndOpensTheRankingsPastTheLastPage) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(support::kLoopbackAndDummySetup);
    ZelSearchHotView* list = home().searchHotTable();
    ZelSearchHotCellView* row = list->hotCellView();
    ui::Window& window = mainWindow();
    const auto pageShows = [&](int first) {
        for (int k = 0; k < 5; ++k)
            if (!showsPoster(window, row->posterViewArray()[std::size_t(k)], first + k)) return false;
        return true;
    };
    ASSERT_TRUE(waitFor([&] { return !list->isHidden() && pageShows(0); }));
    EXPECT_EQ(hotRequests(), 1u);
    ASSERT_TRUE(support::pinnedFontsInstalled());
    EXPECT_TRUE(matchesGolden(window, "tests/Brivano/search_home/golden/home_posters.png"));

    click(*list->hotRefresh()->rightButton());
    EXPECT_EQ(shownNames(row), names("h", 5, 9));
    ASSERT_TRUE(waitFor([&] { return pageShows(5); }));
    click(*list->hotRefresh()->rightButton());
    EXPECT_EQ(mainScreen().currntViewController, static_cast<platform::ui::ViewController*>(mainScreen().rankingVC.get()));
    EXPECT_EQ(list->hotRefresh()->currentIndex(), 1);
    EXPECT_EQ(shownNames(row), names("h", 5, 9));
    EXPECT_EQ(hotRequests(), 1u);
}

// In a private network namespace: the dummy link down at start, then up.
class SearchHomeLinkDown : public SearchHomeLinkUp {
protected:
    SearchHomeLinkDown() { linkUpAtStart = false; }
};

TEST_F(SearchHomeLinkDown, HiddenWithoutARequestUntilTheLinkComesUp) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(support::kLoopbackAndDummySetup);
    ZelSearchHotView* list = home().searchHotTable();
    EXPECT_TRUE(list->isHidden());
    ASSERT_EQ(link("up"), 0);
    ASSERT_TRUE(waitFor([&] { return !list->isHidden(); }));
    EXPECT_EQ(hotRequests(), 1u) << "no request while the link was down, one when it came up";
    EXPECT_EQ(shownNames(list->hotCellView()), names("h", 0, 4));
}

}  // namespace
}  // namespace brivano_test
