// The ranking page in a window of the test's own, with the search stand-in answering
// the blocks, the contents and the suggestions (as "RankingHost" and "SearchApiHost")
// and nginx serving posters: where the bar, the blocks, the box and its drop-downs go;
// the suggestion reports; the searches with their address, origin and history; the keys;
// block replies that fail, keep nothing or come later; and the page's goldens.
#include "PosterServer.hpp"
#include "RankingFixture.hpp"
#include "SearchBoxFixture.hpp"

#include "Brivano/classes/UI/Ranking/ZelRankingMediaCellView.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingMediaContentView.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingNaviView.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingRequest.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingSoftCellView.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingViewController.hpp"
#include "Brivano/classes/UI/Search/ZelSearchHistoryHelper.hpp"
#include "Brivano/classes/UI/Search/ZelWebSearchAddress.hpp"
#include "Brivano/classes/main/ZelMainViewController.hpp"

#include "Corbelle/remote/HttpClient.hpp"

#include "ui/Event.hpp"
#include "ui/Window.hpp"

#include "base/MainQueue.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivano_test {
namespace {

using namespace brivano;
namespace ui = platform::ui;
using corbelle::ZelSearchMindEntity;
using corbelle::test::ScriptedReply;
using SearchFrom = corbelle::KXReportCommon::SearchFrom;

struct PageSearch {
    std::string url;
    ZelSearchMindEntity entity;
    SearchFrom from;
    std::vector<std::string> storedThen;  // the stored history when the search came
};

// A contents reply: one entry per (name, poster URL).
std::string pageContents(const std::vector<std::pair<std::string, std::string>>& entries) {
    return rankedContentsBody(entries, true);
}

std::vector<std::string> names(const std::vector<ZelSearchMindEntity>& entities) {
    std::vector<std::string> out;
    for (const auto& e : entities) out.push_back(e.name.value_or("?"));
    return out;
}

// The stored history's names, newest first.
std::vector<std::string> stored() {
    auto& store = ZelSearchHistoryHelper::shareInstance();
    store.fetchHistoryInfoInLocal();
    return names(store.getHistoryInfoModel());
}

class RankingPage : public SearchBoxFixture {
protected:
    void SetUp() override {
        auto& defaults = platform::UserDefaults::standard();
        defaults.set(ZelRankingRequest::kHostKey, platform::JsonValue(standIn().host()));
        defaults.set(kWebSearchHostKey, platform::JsonValue("http://127.0.0.1:8"));
        defaults.synchronize();
        ZelSearchHistoryHelper::shareInstance().deleteAllHistoryInfo();
        SearchBoxFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        page = std::make_shared<ZelRankingViewController>(rankingServices);
        page->beginSearchAction = [this](const std::string& url, const ZelSearchMindEntity& e, SearchFrom from) {
            searches.push_back({url, e, from, stored()});
        };
    }
    void TearDown() override {
        if (page && page->isViewLoaded()) page->view()->removeFromSuperview();
        page.reset();
        SearchBoxFixture::TearDown();
    }

    // Builds the page in a window of its height (the blocks are asked for at once).
    ui::Window& open(double height = 624) {
        HostWindow& w = host(1008, height);
        ui::View* v = page->view();
        v->setFrame({0, 0, 1008, height});
        w.add(v);
        settle();
        return w.window;
    }
    std::size_t requests(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : standIn().records())
            if (r.path == path) ++n;
        return n;
    }
    // Waits for the bar's reply to be handled.
    bool barReplied() { return waitFor([&] { return !page->naviView->requesting(); }); }

    QLineEdit* editor() { return page->searchField()->textField()->editor(); }
    bool mindShown() { return !page->searchMindTable()->isHidden(); }
    bool historyShown() { return !page->searchHistoryTable()->isHidden(); }
    std::vector<std::string> historyRows() {
        const auto& rows = page->searchHistoryTable()->dataSourceArray();
        return rows ? names(*rows) : std::vector<std::string>{};
    }
    // Where `v` stands among the background view's subviews, counted each time it occurs.
    std::vector<std::size_t> placesOf(ui::View* v) {
        std::vector<std::size_t> out;
        const auto& subs = page->backgroundView->subviews();
        for (std::size_t i = 0; i < subs.size(); ++i)
            if (subs[i] == v) out.push_back(i);
        return out;
    }

    std::shared_ptr<ZelRankingViewController> page;
    std::vector<PageSearch> searches;
    // The record the pages are made with: the application's (the posters come from nginx
    // through the shared client).
    ZelRankingServices rankingServices = AppDelegate::standardRankingServices();
};

// The page built (its block request failing): the band, the transparent container over
// it, the bar alone in it; the history drop-down filled from the stored searches, neither
// shown nor placed.
TEST_F(RankingPage, BuildingShowsTheBandAndTheBarOnly) {
    standIn().script(kBlocks, {{"", 500}});
    auto& store = ZelSearchHistoryHelper::shareInstance();
    for (const char* n : {"old", "new"}) store.saveSearchHistoryInfo(mindEntry(n));
    open();
    ui::View* root = page->view();
    EXPECT_EQ(root->frame(), (ui::Rect{0, 0, 1008, 624}));
    ASSERT_EQ(root->subviews().size(), 2u);
    ui::View* band = root->subviews()[0];
    EXPECT_EQ(band->frame(), (ui::Rect{0, 566, 1011, 58}));
    EXPECT_EQ(band->layerStyle().backgroundColor, ui::Color::rgb255(231, 235, 244));
    EXPECT_EQ(root->subviews()[1], page->backgroundView);
    EXPECT_EQ(page->backgroundView->frame(), root->bounds());
    EXPECT_EQ(page->backgroundView->subviews(), std::vector<ui::View*>{page->naviView});
    EXPECT_EQ(page->naviView->frame(), (ui::Rect{51, 525, 906, 20}));
    ASSERT_TRUE(barReplied());
    EXPECT_EQ(requests(kBlocks), 1u);
    EXPECT_TRUE(page->contentViews.empty());
    EXPECT_EQ(page->backgroundView->subviews(), std::vector<ui::View*>{page->naviView});
    EXPECT_EQ(historyRows(), (std::vector<std::string>{"new", "old"}));
    EXPECT_FALSE(historyShown());
    EXPECT_EQ(page->searchHistoryTable()->superview(), nullptr);
    EXPECT_EQ(page->searchField()->superview(), nullptr);
}

// Where everything goes once the bar has laid out its blocks, for the page's height and
// the bar's rows; then the block switch.
TEST_F(RankingPage, LayoutFollowsThePageHeightAndTheBarsRows) {
    const std::string longName = "一个相当长的排行榜名称";
    const struct {
        double height;
        long rows;
        ui::Rect bar;
        double content;
        ui::Rect field, mind, history;
    } cases[] = {
        {624, 1, {51, 525, 906, 20}, 509, {51, 576, 420, 33}, {51, 381, 420, 196}, {51, 343, 420, 234}},
        {624, 2, {51, 505, 906, 40}, 489, {51, 576, 420, 33}, {51, 381, 420, 196}, {51, 343, 420, 234}},
        {700, 1, {51, 601, 906, 20}, 585, {51, 652, 420, 33}, {51, 457, 420, 196}, {51, 419, 420, 234}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " high, rows " + std::to_string(c.rows));
        // Two rows: enough long names to pass the bar's width.
        std::vector<std::pair<std::string, std::string>> blocks{{"电影", "poster"}, {"软件", "text"}};
        if (c.rows == 2)
            for (int i = 0; i < 6; ++i) blocks.push_back({longName + std::to_string(i), i % 2 ? "text" : "poster"});
        standIn().script(kBlocks, {{blocksBody(blocks)}});
        standIn().script(kContents, {{pageContents({{"甲", ""}, {"乙", ""}})}});
        page = std::make_shared<ZelRankingViewController>(rankingServices);
        open(c.height);
        ASSERT_TRUE(barReplied());
        ASSERT_EQ(page->naviView->lines(), c.rows);
        EXPECT_EQ(page->naviView->frame(), c.bar);
        ASSERT_EQ(page->contentViews.size(), blocks.size());
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            SCOPED_TRACE(blocks[i].first);
            auto* content = page->contentViews[i];
            const bool text = blocks[i].second == "text";
            EXPECT_EQ(dynamic_cast<ZelRankingSoftwareView*>(content) != nullptr, text);
            EXPECT_EQ(dynamic_cast<ZelRankingMediaContentView*>(content) != nullptr, !text);
            EXPECT_EQ(content->frame(), (text ? ui::Rect{0, 0, 1008, c.content} : ui::Rect{51, 0, 957, c.content}));
            EXPECT_EQ(content->itemData->block_id, std::to_string(i + 1));
            EXPECT_EQ(content->controller().lock(), page);
            EXPECT_EQ(content->isHidden(), i != 0) << "the first block is shown";
        }
        EXPECT_EQ(page->searchField()->frame(), c.field);
        EXPECT_EQ(page->searchMindTable()->frame(), c.mind);
        EXPECT_EQ(page->searchHistoryTable()->frame(), c.history);
        // The box and its drop-downs lie over the blocks.
        const auto& subs = page->backgroundView->subviews();
        ASSERT_GE(subs.size(), 3u);
        EXPECT_EQ(std::vector<ui::View*>(subs.end() - 3, subs.end()),
                  (std::vector<ui::View*>{page->searchField(), page->searchMindTable(), page->searchHistoryTable()}));
        page->view()->removeFromSuperview();
        windows.clear();
    }

    // Choosing the second block hides the first, shows the second and asks for its entries.
    page = std::make_shared<ZelRankingViewController>(rankingServices);
    standIn().script(kBlocks, {{blocksBody({{"电影", "poster"}, {"软件", "text"}})}});
    open();
    ASSERT_TRUE(barReplied());
    ASSERT_TRUE(waitFor([&] { return page->contentViews[0]->contentData != nullptr; }));
    const std::size_t mark = standIn().records().size();
    click(*page->naviView->naviBtns()[1]);
    EXPECT_TRUE(page->contentViews[0]->isHidden());
    EXPECT_FALSE(page->contentViews[1]->isHidden());
    ASSERT_TRUE(waitFor([&] { return page->contentViews[1]->contentData != nullptr; }));
    std::vector<std::string> asked;
    const auto records = standIn().records();
    for (std::size_t i = mark; i < records.size(); ++i)
        if (records[i].path == kContents) asked.push_back(records[i].members()["block_id"]);
    // (Earlier pages' requests for their first block may still come in.)
    EXPECT_NE(std::find(asked.begin(), asked.end(), "2"), asked.end());
}

// The suggestion reports and what each leaves shown.
TEST_F(RankingPage, ReportsDriveTheDropDowns) {
    open();
    auto& store = ZelSearchHistoryHelper::shareInstance();
    const auto three = mindAnswer({"s1", "s2", "s3"});
    const auto none = mindAnswer({});

    // Suggestions: that drop-down shows, the history hides.
    for (const char* n : {"h2", "h1", "h0"}) store.saveSearchHistoryInfo(mindEntry(n));
    page->requestDataFinish(nullptr, true, "");
    ASSERT_TRUE(historyShown());
    page->requestDataFinish(&three, false, "s");
    EXPECT_TRUE(mindShown());
    EXPECT_FALSE(historyShown());
    EXPECT_EQ(page->keyword, "s");
    EXPECT_EQ(page->searchMindTable()->selectEntity->name, "s1");

    // An empty text with three stored searches: the history of three, newest first.
    page->requestDataFinish(nullptr, true, "");
    EXPECT_TRUE(historyShown());
    EXPECT_FALSE(mindShown());
    EXPECT_EQ(historyRows(), (std::vector<std::string>{"h0", "h1", "h2"}));
    EXPECT_EQ(page->keyword, "");

    // No suggestions for a non-empty text: the history stays as it was, shown or hidden.
    page->requestDataFinish(&three, false, "s");
    page->requestDataFinish(&none, false, "sx");
    EXPECT_FALSE(mindShown());
    EXPECT_FALSE(historyShown());
    page->requestDataFinish(nullptr, true, "");
    page->requestDataFinish(&none, false, "sx");
    EXPECT_TRUE(historyShown());
    EXPECT_EQ(page->keyword, "sx");

    // No stored searches: an empty text shows nothing.
    store.deleteAllHistoryInfo();
    page->requestDataFinish(nullptr, true, "");
    EXPECT_FALSE(historyShown());
    EXPECT_FALSE(mindShown());
}

// The searches the box starts, and the ones it refuses.
TEST_F(RankingPage, SearchesTakeASuggestionOrAnEntryNeverTheTypedText) {
    standIn().script(kBlocks, {{blocksBody({{"电影", "poster"}})}});
    open();
    ASSERT_TRUE(barReplied());
    auto& store = ZelSearchHistoryHelper::shareInstance();
    ZelSearchField* field = page->searchField();

    // Before any reply: nothing, whatever is typed.
    field->textField()->setStringValue("typed");
    click(*field->searchButton());
    EXPECT_TRUE(searches.empty());
    EXPECT_TRUE(stored().empty());

    // The history shown: "搜索" does nothing even with suggestions held.
    const auto two = mindAnswer({"abc1", "abc2"});
    page->requestDataFinish(&two, false, "abc");
    store.saveSearchHistoryInfo(mindEntry("h0"));
    page->requestDataFinish(nullptr, true, "");
    ASSERT_TRUE(historyShown());
    click(*field->searchButton());
    EXPECT_TRUE(searches.empty());
    EXPECT_EQ(stored(), std::vector<std::string>{"h0"});

    // After a reply: the selected suggestion, origin INPUT, stored first; the box empties.
    page->requestDataFinish(&two, false, "abc");
    field->textField()->setStringValue("abc");
    click(*field->searchButton());
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].url, "http://127.0.0.1:8/s?wd=abc1BT%E4%B8%8B%E8%BD%BD");
    EXPECT_EQ(searches[0].entity.code, "cabc1");
    EXPECT_EQ(searches[0].from, SearchFrom::INPUT);
    EXPECT_EQ(searches[0].storedThen, (std::vector<std::string>{"abc1", "h0"}));
    EXPECT_FALSE(mindShown());
    EXPECT_FALSE(historyShown());
    EXPECT_EQ(field->textField()->stringValue(), "");

    // A known code moves to the top instead of a second entry.
    page->beginSearch(mindEntry("h0"), SearchFrom::RECOMMEND);
    ASSERT_EQ(searches.size(), 2u);
    EXPECT_EQ(searches[1].storedThen, (std::vector<std::string>{"h0", "abc1"}));
    EXPECT_EQ(historyRows(), (std::vector<std::string>{"h0", "abc1"}));

    // The eleventh distinct search drops the oldest.
    store.deleteAllHistoryInfo();
    for (int i = 0; i < 11; ++i) page->beginSearch(mindEntry("n" + std::to_string(i)), SearchFrom::RECOMMEND);
    std::vector<std::string> newest;
    for (int i = 10; i >= 1; --i) newest.push_back("n" + std::to_string(i));
    EXPECT_EQ(stored(), newest);
    EXPECT_EQ(historyRows(), newest);

    // A nameless entry starts nothing and stores nothing.
    const std::size_t made = searches.size();
    ZelSearchMindEntity nameless = mindEntry("x");
    nameless.name.reset();
    page->beginSearch(nameless, SearchFrom::HISTORY);
    EXPECT_EQ(searches.size(), made);
    EXPECT_EQ(stored(), newest);

    // Without beginSearchAction: stored, drop-downs hidden, box emptied.
    page->beginSearchAction = nullptr;
    page->requestDataFinish(&two, false, "abc");
    field->textField()->setStringValue("quiet");
    page->beginSearch(mindEntry("quiet"), SearchFrom::HISTORY);
    EXPECT_EQ(stored().front(), "quiet");
    EXPECT_FALSE(mindShown());
    EXPECT_FALSE(historyShown());
    EXPECT_EQ(field->textField()->stringValue(), "");
}

// Names with the query's own characters reach the engine as one value.
TEST_F(RankingPage, TheAddressCarriesTheWholeNameAsOneValue) {
    const char* names[] = {"Tom & Jerry", "a=b", "C++", "50% #1", "abc"};
    for (const char* n : names) {
        SCOPED_TRACE(n);
        page->beginSearch(mindEntry(n), SearchFrom::RECOMMEND);
        ASSERT_FALSE(searches.empty());
        const Poco::URI uri(searches.back().url);
        EXPECT_EQ(uri.getPath(), "/s");
        const auto params = uri.getQueryParameters();
        ASSERT_EQ(params.size(), 1u) << searches.back().url;
        EXPECT_EQ(params[0].first, "wd");
        EXPECT_EQ(params[0].second, std::string(n) + "BT下载");
    }
    EXPECT_EQ(searches.back().url, "http://127.0.0.1:8/s?wd=abcBT%E4%B8%8B%E8%BD%BD");
}

// A ranking entry clicked, a poster and then a keyword: the entry searched with
// RECOMMEND, its name whole in the address, and stored first.
TEST_F(RankingPage, AnEntryClickedSearchesItWholeFromEitherBlock) {
    PosterServer posters(2);
    standIn().script(kBlocks, {{blocksBody({{"电影", "poster"}, {"软件", "text"}})}});
    standIn().script(kContents, {{pageContents({{"Tom & Jerry", posters.url(0)}, {"乙", posters.url(1)}})},
                                 {pageContents({{"甲", ""}, {"Tom & Jerry", ""}, {"丙", ""}, {"A=B+C", ""}})}});
    open();
    ASSERT_TRUE(barReplied());
    auto* media = dynamic_cast<ZelRankingMediaContentView*>(page->contentViews[0]);
    ASSERT_NE(media, nullptr);
    ASSERT_TRUE(waitFor([&] { return media->contentData != nullptr; }));
    auto* cell = dynamic_cast<ZelRankingMediaCellView*>(media->tableview()->tableView()->viewAt(0, 0, true));
    ASSERT_NE(cell, nullptr);
    click(*cell->posterViewArray()[0]);

    click(*page->naviView->naviBtns()[1]);
    auto* words = dynamic_cast<ZelRankingSoftwareView*>(page->contentViews[1]);
    ASSERT_NE(words, nullptr);
    ASSERT_TRUE(waitFor([&] { return words->contentData != nullptr; }));
    settle();
    auto rowOf = [&](long r) { return softRow(*words, r); };
    ASSERT_NE(rowOf(0), nullptr);
    ASSERT_NE(rowOf(1), nullptr);
    const auto ranks = softRanks(*words, {0L, 1L});
    EXPECT_EQ(ranks, (std::vector<std::string>{"1 甲", "2 Tom & Jerry", "3 丙", "4 A=B+C"}));
    click(*rowOf(0)->posterViewArray()[1]);
    click(*rowOf(1)->posterViewArray()[1]);

    const struct {
        const char* name;
        const char* wd;
    } expected[] = {{"Tom & Jerry", "Tom & JerryBT下载"}, {"Tom & Jerry", "Tom & JerryBT下载"}, {"A=B+C", "A=B+CBT下载"}};
    ASSERT_EQ(searches.size(), std::size(expected));
    for (std::size_t i = 0; i < searches.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(searches[i].from, SearchFrom::RECOMMEND);
        EXPECT_EQ(searches[i].entity.name, expected[i].name);
        EXPECT_EQ(searches[i].storedThen.front(), expected[i].name);
        const auto params = Poco::URI(searches[i].url).getQueryParameters();
        ASSERT_EQ(params.size(), 1u) << searches[i].url;
        EXPECT_EQ(params[0], (std::pair<std::string, std::string>{"wd", expected[i].wd}));
    }
}

// Typing, the arrows and Return in the box, focusing it empty, and the page's own click.
TEST_F(RankingPage, TypingArrowsReturnAndTheBackgroundClick) {
    standIn().script(kBlocks, {{blocksBody({{"电影", "poster"}})}});
    ui::Window& window = open();
    ASSERT_TRUE(barReplied());
    ASSERT_EQ(page->searchField()->superview(), page->backgroundView);

    scriptAnswers({{cuewordBody({"ab1", "ab2", "ab3"}), 200, 0, 0}});
    click(*page->searchField()->textField());
    ASSERT_EQ(QApplication::focusWidget(), editor());
    QTest::keyClicks(editor(), QStringLiteral("ab"));
    ASSERT_TRUE(waitFor([&] { return mindShown() && page->keyword == "ab"; }));
    // One request per keystroke may go out ("a", then "ab"); each takes its own way to
    // the stand-in, so the test waits for the one of the whole text.
    EXPECT_TRUE(waitFor([&] {
        const auto asked = keywordsAsked();
        return std::find(asked.begin(), asked.end(), "ab") != asked.end();
    })) << "suggestion requests: " << ::testing::PrintToString(keywordsAsked());
    QTest::keyClick(editor(), Qt::Key_Down);  // onto the first row
    QTest::keyClick(editor(), Qt::Key_Down);
    EXPECT_EQ(page->searchMindTable()->selectEntity->name, "ab2");
    QTest::keyClick(editor(), Qt::Key_Return);
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].entity.name, "ab2");
    EXPECT_EQ(searches[0].from, SearchFrom::INPUT);
    EXPECT_EQ(editor()->text(), QString());
    EXPECT_FALSE(mindShown());
    EXPECT_FALSE(historyShown());

    // Focusing the empty box shows the history, newest first.
    page->beginSearch(mindEntry("later"), SearchFrom::RECOMMEND);
    window.makeFirstResponder(nullptr);
    scriptAnswers({{cuewordBody({}), 200, 0, 0}});
    click(*page->searchField()->textField());
    ASSERT_TRUE(waitFor([&] { return historyShown(); }));
    EXPECT_EQ(historyRows(), (std::vector<std::string>{"later", "ab2"}));

    // Return on the history without a highlighted row: nothing; with one: that entry.
    QTest::keyClick(editor(), Qt::Key_Return);
    EXPECT_EQ(searches.size(), 2u);
    EXPECT_TRUE(historyShown());
    QTest::keyClick(editor(), Qt::Key_Down);
    QTest::keyClick(editor(), Qt::Key_Down);
    ASSERT_TRUE(page->searchHistoryTable()->currentEntity);
    const std::string current = *page->searchHistoryTable()->currentEntity->name;
    QTest::keyClick(editor(), Qt::Key_Return);
    ASSERT_EQ(searches.size(), 3u);
    EXPECT_EQ(searches[2].entity.name, current);
    EXPECT_EQ(searches[2].from, SearchFrom::HISTORY);
    EXPECT_FALSE(historyShown());

    // A click on the page's own background drops the focus and both drop-downs.
    page->requestDataFinish(nullptr, true, "");
    click(*page->searchField()->textField());
    ASSERT_EQ(QApplication::focusWidget(), editor());
    page->requestDataFinish(nullptr, true, "");
    ASSERT_TRUE(historyShown());
    click(window, {900, 590});
    EXPECT_FALSE(historyShown());
    EXPECT_FALSE(mindShown());
    EXPECT_NE(QApplication::focusWidget(), editor());
}

// The editor's commands and the history's own buttons.
TEST_F(RankingPage, ArrowsGoToTheOneShownDropDownDeletionsAndClearAll) {
    open();
    auto& store = ZelSearchHistoryHelper::shareInstance();
    ui::Event down;
    down.type = ui::EventType::KeyDown;
    down.keyCode = ui::keycode::DownArrow;
    const auto three = mindAnswer({"s1", "s2", "s3"});

    // Both hidden, or both shown: taken, nothing moves. Other commands are not taken.
    struct {
        bool mind, history;
    } const states[] = {{false, false}, {true, true}};
    page->requestDataFinish(&three, false, "s");
    for (const auto& s : states) {
        page->searchMindTable()->setHidden(!s.mind);
        page->searchHistoryTable()->setHidden(!s.history);
        for (const char* command : {"moveUp:", "moveDown:"}) {
            SCOPED_TRACE(command);
            EXPECT_TRUE(page->doCommandBySelector(command, down));
            EXPECT_EQ(page->searchMindTable()->selectEntity->name, "s1");
        }
    }
    EXPECT_FALSE(page->doCommandBySelector("insertNewline:", down));
    EXPECT_FALSE(page->doCommandBySelector("moveLeft:", down));

    // Deleting the last row hides the history; the key keeps the (empty) list.
    store.saveSearchHistoryInfo(mindEntry("only"));
    page->requestDataFinish(nullptr, true, "");
    ASSERT_TRUE(historyShown());
    page->searchHistoryTable()->deleteAction(0);
    EXPECT_FALSE(historyShown());
    EXPECT_TRUE(stored().empty());

    // "清空" empties the history, removes the key and hides the drop-down.
    for (const char* n : {"a", "b"}) page->beginSearch(mindEntry(n), SearchFrom::RECOMMEND);
    page->requestDataFinish(nullptr, true, "");
    ASSERT_TRUE(historyShown());
    ASSERT_TRUE(platform::UserDefaults::standard().object("SEARCH_HISTORY_INFO").has_value());
    page->searchHistoryTable()->deleteAllAction();
    EXPECT_FALSE(historyShown());
    EXPECT_FALSE(platform::UserDefaults::standard().object("SEARCH_HISTORY_INFO").has_value());
    EXPECT_TRUE(historyRows().empty());
}

// Block replies: a failure places nothing; one keeping no block places the box only; a
// later good one adds the blocks and places the box again, once.
TEST_F(RankingPage, FailedEmptyAndLaterBlockReplies) {
    standIn().script(kBlocks, {{"", 500}, {blocksBody({{"视频", "video"}})},
                                   {blocksBody({{"电影", "poster"}, {"软件", "text"}})}});
    open();
    ASSERT_TRUE(barReplied());
    EXPECT_TRUE(page->contentViews.empty());
    EXPECT_EQ(page->searchField()->superview(), nullptr);
    EXPECT_EQ(page->backgroundView->subviews(), std::vector<ui::View*>{page->naviView});

    page->requestNavi();
    ASSERT_TRUE(barReplied());
    EXPECT_EQ(requests(kBlocks), 2u);
    EXPECT_TRUE(page->contentViews.empty());
    EXPECT_EQ(page->backgroundView->subviews(),
              (std::vector<ui::View*>{page->naviView, page->searchField(), page->searchMindTable(),
                                      page->searchHistoryTable()}));
    EXPECT_EQ(page->searchField()->frame(), (ui::Rect{51, 576, 420, 33}));

    page->requestNavi();
    ASSERT_TRUE(barReplied());
    ASSERT_EQ(page->contentViews.size(), 2u);
    EXPECT_FALSE(page->contentViews[0]->isHidden());
    EXPECT_EQ(page->backgroundView->subviews(),
              (std::vector<ui::View*>{page->naviView, page->contentViews[0], page->contentViews[1],
                                      page->searchField(), page->searchMindTable(), page->searchHistoryTable()}));
    EXPECT_EQ(placesOf(page->searchField()).size(), 1u);

    // Blocks held: asking again sends nothing and adds nothing.
    page->requestNavi();
    settle();
    EXPECT_EQ(requests(kBlocks), 3u);
    EXPECT_EQ(page->contentViews.size(), 2u);
}

// The main screen's ranking tab: the page made at launch is shown in the right area and
// its bar asks for the blocks at each switch until it holds some.
TEST_F(RankingPage, TheRankingTabAsksForTheBlocksUntilItHoldsThem) {
    standIn().script(kBlocks, {{"", 500}, {blocksBody({{"电影", "poster"}})}});
    ZelMainViewController& screen = *mainWindow().mainViewController;
    ASSERT_NE(screen.rankingVC, nullptr);
    EXPECT_EQ(requests(kBlocks), 0u) << "the page's view is built when first shown";
    const struct {
        void (ZelMainViewController::*open)();
        std::size_t requests;
        std::size_t contentViews;
    } steps[] = {{&ZelMainViewController::rankingBtnClick, 1, 0},
                 {&ZelMainViewController::searchBtnClick, 1, 0},
                 {&ZelMainViewController::showRankingView, 2, 1},
                 {&ZelMainViewController::rankingBtnClick, 2, 1}};
    for (const auto& step : steps) {
        (screen.*step.open)();
        ASSERT_TRUE(waitFor([&] { return !screen.rankingVC->naviView->requesting(); }));
        EXPECT_EQ(requests(kBlocks), step.requests);
        EXPECT_EQ(screen.rankingVC->contentViews.size(), step.contentViews);
    }
    EXPECT_EQ(screen.currntViewController, static_cast<platform::ui::ViewController*>(screen.rankingVC.get()));
    EXPECT_EQ(screen.rankingVC->view()->superview(), screen.rightView);
    EXPECT_EQ(screen.rankingVC->view()->frame(), screen.rightView->bounds());
}

// The main screen hands the ranking record it was made with to its ranking page, and the
// page hands it on to its poster blocks: the posters come through that record's client.
TEST_F(RankingPage, ThePostersComeThroughTheMainScreensRecord) {
    PosterServer posters(2);
    standIn().script(kBlocks, {{blocksBody({{"电影", "poster"}})}});
    standIn().script(kContents, {{pageContents({{"甲", posters.url(0)}, {"乙", posters.url(1)}})}});
    // A client of the test's own that counts the replies it hands on the main queue.
    auto handled = std::make_shared<int>(0);
    auto client = std::make_unique<corbelle::HttpClient>([handled](std::function<void()> done) {
        platform::mainQueue().async([handled, done = std::move(done)] {
            done();
            ++*handled;
        });
    });
    {
        // A record that asks nothing else (the block and entry lists through the shell's client).
        ZelMainViewController::Services services;
        services.rankingServices.httpClient = [c = client.get()]() -> corbelle::HttpClient& { return *c; };
        services.rankingServices.listClient = AppDelegate::standardRankingServices().listClient;
        // Made before the screen, so it goes after it (as the main window does).
        ui::Window window({0, 0, 1080, 624}, ui::WindowStyleBorderless);
        ZelMainViewController screen(services);
        window.setContentView(screen.view());
        window.makeKeyAndOrderFront();
        screen.rankingBtnClick();
        ASSERT_TRUE(waitFor([&] { return !screen.rankingVC->contentViews.empty(); }));
        auto* media = dynamic_cast<ZelRankingMediaContentView*>(screen.rankingVC->contentViews[0]);
        ASSERT_NE(media, nullptr);
        ASSERT_TRUE(waitFor([&] { return media->contentData != nullptr; }));
        auto* cell = dynamic_cast<ZelRankingMediaCellView*>(media->tableview()->tableView()->viewAt(0, 0, true));
        ASSERT_NE(cell, nullptr);
        ASSERT_TRUE(waitFor([&] { return *handled == 2; })) << "both posters through the record's client";
        const auto placeholder = ui::Image::named("ic_poster_bg").pixels();
        for (int i = 0; i < 2; ++i)
            EXPECT_NE(cell->posterViewArray()[std::size_t(i)]->posterImgView()->image().pixels(), placeholder) << i;
    }
    settle();
    client.reset();
}

// The page with each block type shown: the posters from nginx, then the keywords.
TEST_F(RankingPage, GoldensOfEachBlockType) {
    ASSERT_TRUE(support::pinnedFontsInstalled());
    PosterServer posters(6);
    std::vector<std::pair<std::string, std::string>> media, words;
    for (int i = 0; i < 6; ++i) media.push_back({"片名" + std::to_string(i), posters.url(i)});
    for (int i = 0; i < 7; ++i) words.push_back({"关键词" + std::to_string(i), ""});
    standIn().script(kBlocks, {{blocksBody({{"热门电影", "poster"}, {"热门软件", "text"}})}});
    standIn().script(kContents, {{pageContents(media)}, {pageContents(words)}});
    ui::Window& window = open();
    ASSERT_TRUE(barReplied());
    auto* poster = dynamic_cast<ZelRankingMediaContentView*>(page->contentViews[0]);
    ASSERT_TRUE(waitFor([&] { return poster->contentData != nullptr; }));
    auto* cell = dynamic_cast<ZelRankingMediaCellView*>(poster->tableview()->tableView()->viewAt(0, 0, true));
    ASSERT_NE(cell, nullptr);
    const auto placeholder = ui::Image::named("ic_poster_bg").pixels();
    ASSERT_TRUE(waitFor([&] {
        for (auto* item : cell->posterViewArray())
            if (item->posterImgView()->image().pixels() == placeholder) return false;
        return true;
    }));
    EXPECT_TRUE(matchesGolden(window, "tests/Brivano/ranking/golden/page_posters.png"));

    click(*page->naviView->naviBtns()[1]);
    ASSERT_TRUE(waitFor([&] { return page->contentViews[1]->contentData != nullptr; }));
    settle();
    EXPECT_TRUE(matchesGolden(window, "tests/Brivano/ranking/golden/page_keywords.png"));
}

}  // namespace
}  // namespace brivano_test
