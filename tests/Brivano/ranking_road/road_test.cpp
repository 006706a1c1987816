// The ranking tab on the application with its engine and the real browser: the search
// stand-in answers the blocks, the contents and the suggestions (as "RankingHost" and
// "SearchApiHost"), nginx serves the posters, and the Python engine of the result page
// tests on 127.0.0.1 ("WebSearchHost") logs what the result page asks it. From the
// blocks to a ranked entry's search in the result page, then a search from the page's
// own box and its history. As root (CI) Chromium's sandbox is turned off, which
// refuses to run as root otherwise; any other user keeps it.
#include "BrowserAppFixture.hpp"
#include "PosterServer.hpp"
#include "RankingSupport.hpp"
#include "SearchStandIn.hpp"
#include "SuggestionReplies.hpp"

#include "Brivano/classes/UI/Common/ZelEnterMouseButton.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingMediaContentView.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingNaviView.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingRequest.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingSoftCellView.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingViewController.hpp"
#include "Brivano/classes/UI/Search/ZelSearchHistoryHelper.hpp"
#include "Brivano/classes/UI/Search/ZelSearchResultViewController.hpp"
#include "Brivano/classes/UI/Search/ZelWebSearchAddress.hpp"
#include "Brivano/classes/main/ZelMainViewController.hpp"

#include "Corbelle/remote/ZelSearchMindEntity.hpp"
#include "Corbelle/remote/ZelSearchRequest.hpp"

#include "base/UserDefaults.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace brivano_test {
namespace {

using namespace brivano;
namespace ui = platform::ui;
using SearchFrom = corbelle::KXReportCommon::SearchFrom;

std::vector<std::string> names(const std::vector<corbelle::ZelSearchMindEntity>& entities) {
    std::vector<std::string> out;
    for (const auto& e : entities) out.push_back(e.name.value_or("?"));
    return out;
}

class RankingRoad : public BrowserAppFixture {
protected:
    void SetUp() override {
        BrowserAppFixture::SetUp();
        if (IsSkipped()) return;
        posters_ = std::make_unique<PosterServer>(2);
        search_ = std::make_unique<corbelle::test::SearchStandIn>();
        search_->script(kBlocks, {{blocksBody({{"电影", "poster"}, {"热词", "text"}})}});
        // The poster block asks first (it is chosen when the bar is built), the text
        // block when its button is clicked.
        search_->script(kContents, {{rankedContentsBody({{"海报一", posters_->url(0)}, {"海报二", posters_->url(1)}}, false)},
                                    {rankedContentsBody({{"甲", ""}, {"Tom & Jerry", ""}, {"丙", ""}, {"丁", ""}}, false)}});
        search_->script(kCuewordPath, {{cuewordBody({"ab1", "ab2", "ab3"})}});
        LaunchOptions options;
        options.defaults[corbelle::ZelSearchRequest::kHostKey] = platform::JsonValue(search_->host());
        options.defaults[ZelRankingRequest::kHostKey] = platform::JsonValue(search_->host());
        launchWithEngine(options);
    }
    void TearDown() override {
        BrowserAppFixture::TearDown();
        search_.reset();
        posters_.reset();
    }

    ZelMainViewController& screen() { return *mainWindow().mainViewController; }
    ZelRankingViewController& ranking() { return *screen().rankingVC; }
    QLineEdit* editor() { return ranking().searchField()->textField()->editor(); }
    bool mindShown() { return !ranking().searchMindTable()->isHidden(); }
    bool historyShown() { return !ranking().searchHistoryTable()->isHidden(); }
    bool searchTabLook() {
        auto& m = screen();
        ui::Button* buttons[4] = {m.searchBtn, m.rankingBtn, m.downLoadBtn, m.historyBtn};
        const char* images[4] = {"search_mainBar", "ranking_mainBar", "downLoad_mainBar", "history_mainBar"};
        for (int i = 0; i < 4; ++i)
            if (buttons[i]->image().pixels() != ui::Image::named(std::string(images[i]) + (i ? "" : "_hover")).pixels())
                return false;
        return true;
    }
    // The "wd" values of the engine's result page requests, in arrival order, as the
    // engine logged them (the query as received, decoded here).
    std::vector<std::string> searchedWords() const {
        std::vector<std::string> out;
        std::stringstream lines(engine_->log());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("127.0.0.1 /s?", 0) != 0) continue;
            const auto params = Poco::URI(line.substr(line.find(' ') + 1)).getQueryParameters();
            out.push_back(params.size() == 1 && params[0].first == "wd" ? params[0].second : "<" + line + ">");
        }
        return out;
    }
    bool searched(const std::string& words) const {
        const auto all = searchedWords();
        return std::find(all.begin(), all.end(), words) != all.end();
    }
    // The search history as a fresh reader of the defaults file sees it.
    static std::vector<std::string> storedHistory() {
        platform::UserDefaults reader(platform::UserDefaults::standardPath());
        std::vector<std::string> out;
        if (const auto value = reader.object(ZelSearchHistoryHelper::kHistoryKey))
            if (const auto* array = value->arrayValue())
                for (const auto& element : *array)
                    out.push_back(element.stringValue()
                                      ? corbelle::ZelSearchMindEntity::initWithCoder(*element.stringValue()).name.value_or("?")
                                      : "<not text>");
        return out;
    }

    std::unique_ptr<PosterServer> posters_;
    std::unique_ptr<corbelle::test::SearchStandIn> search_;
};

TEST_F(RankingRoad, FromTheBlocksToARankedEntrysSearchAndTheBoxsSearch) {
    click(*screen().rankingBtn);
    ASSERT_TRUE(runUntil([&] { return ranking().contentViews.size() == 2; }));
    // One row of block buttons on a page as high as the right area (the main window
    // holds it to at least 626 points): the bar 79 points under the page's top, the
    // content 95 points plus the row shorter than the page.
    const double h = ranking().view()->frame().height;
    EXPECT_EQ(h, screen().rightView->frame().height);
    EXPECT_EQ(ranking().naviView->frame(), (ui::Rect{51, h - 99, 906, 20}));
    auto* media = dynamic_cast<ZelRankingMediaContentView*>(ranking().contentViews[0]);
    auto* words = dynamic_cast<ZelRankingSoftwareView*>(ranking().contentViews[1]);
    ASSERT_NE(media, nullptr);
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(media->frame(), (ui::Rect{51, 0, 957, h - 115}));
    EXPECT_FALSE(media->isHidden());
    EXPECT_TRUE(words->isHidden());
    ASSERT_TRUE(runUntil([&] { return media->contentData != nullptr; }));

    // The text block: two entries a row, ranked down the rows.
    click(*ranking().naviView->naviBtns()[1]);
    EXPECT_TRUE(media->isHidden());
    EXPECT_FALSE(words->isHidden());
    ASSERT_TRUE(runUntil([&] { return words->contentData != nullptr; }));
    settle();
    auto rowOf = [&](long r) { return softRow(*words, r); };
    ASSERT_NE(rowOf(0), nullptr);
    ASSERT_NE(rowOf(1), nullptr);
    const auto ranks = softRanks(*words, {0L, 1L});
    EXPECT_EQ(ranks, (std::vector<std::string>{"1 甲", "2 Tom & Jerry", "3 丙", "4 丁"}));

    // "Tom & Jerry": the search tab's look and a result page searching the whole name.
    click(*rowOf(0)->posterViewArray()[1]);
    EXPECT_TRUE(searchTabLook());
    ZelSearchResultViewController* page = screen().searchResultViewController.get();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(screen().currntViewController, page);
    EXPECT_EQ(page->resourceFrom, SearchFrom::RECOMMEND);
    EXPECT_EQ(page->keyword, std::optional<std::string>("Tom & Jerry"));
    ASSERT_TRUE(runUntil([&] { return searched("Tom & JerryBT下载"); })) << engine_->log();
    EXPECT_EQ(searchedWords().front(), "Tom & JerryBT下载");
    ASSERT_FALSE(storedHistory().empty());
    EXPECT_EQ(storedHistory().front(), "Tom & Jerry");

    // Back on the ranking tab, the page's box: "ab", the second suggestion by the keys.
    click(*screen().rankingBtn);
    click(*ranking().searchField()->textField());
    ASSERT_EQ(QApplication::focusWidget(), editor());
    QTest::keyClicks(editor(), QStringLiteral("ab"));
    ASSERT_TRUE(runUntil([&] { return mindShown() && ranking().keyword == "ab"; }));
    QTest::keyClick(editor(), Qt::Key_Down);  // onto the first row
    QTest::keyClick(editor(), Qt::Key_Down);
    QTest::keyClick(editor(), Qt::Key_Return);
    // The search goes to the open result page, with the origin INPUT (its keyword read
    // before the browser's titles may replace it).
    EXPECT_EQ(page->keyword, std::optional<std::string>("ab2"));
    settle();
    EXPECT_EQ(screen().searchResultViewController.get(), page);
    EXPECT_EQ(screen().currntViewController, page);
    EXPECT_TRUE(searchTabLook());
    ASSERT_TRUE(page->mindEntity);
    EXPECT_EQ(page->mindEntity->name, std::optional<std::string>("ab2"));
    EXPECT_EQ(page->resourceFrom, SearchFrom::INPUT);
    ASSERT_TRUE(runUntil([&] { return searched("ab2BT下载"); })) << engine_->log();
    EXPECT_EQ(editor()->text(), QString());
    EXPECT_FALSE(mindShown());
    EXPECT_FALSE(historyShown());

    // Focusing the empty box shows the history, newest first.
    // (The box also asks for suggestions of the empty text: none this time.)
    search_->script(kCuewordPath, {{cuewordBody({})}});
    click(*screen().rankingBtn);
    click(*ranking().searchField()->textField());
    ASSERT_TRUE(runUntil([&] { return historyShown(); }));
    const auto& rows = ranking().searchHistoryTable()->dataSourceArray();
    ASSERT_TRUE(rows);
    EXPECT_EQ(names(*rows), (std::vector<std::string>{"ab2", "Tom & Jerry"}));
    EXPECT_EQ(storedHistory(), (std::vector<std::string>{"ab2", "Tom & Jerry"}));
}

}  // namespace
}  // namespace brivano_test
