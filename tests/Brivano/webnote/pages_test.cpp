// The web-history and bookmarks pages in the main screen's right-hand area of the
// application (its screens on the fixture's virtual clock, the shared store over the
// real database in the test's HOME): rows and day groups, row clicks and deletes, the
// clear-all confirmation, the deletion notices of the bookmarks page, and goldens.
#include "Brivano/classes/UI/WebNote/ZelWebCollectController.hpp"
#include "Brivano/classes/UI/WebNote/ZelWebHistoryController.hpp"

#include "AppFixture.hpp"
#include "WebNoteSupport.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include "base/NotificationCenter.hpp"

#include <gtest/gtest.h>

#include <any>
#include <memory>

namespace brivano::testing {
namespace {

using corbelle::ZelHistroyDayType;
using namespace std::chrono_literals;
using platform::ui::View;

class WebNotePages : public brivano_test::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        if (IsSkipped()) return;
        launchScreens();
        emptyWebTables();
        deleteObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            TIKO_DELETECOLLECT, [this](const platform::Notification& n) {
                WebEntity object;
                if (auto it = n.userInfo.find("object"); it != n.userInfo.end())
                    object = std::any_cast<WebEntity>(it->second);
                notices.push_back({object, n.sender});
            });
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(deleteObserver_);
        closePage();
        // The shared store outlives the case: leave it empty for the next one.
        store().deleteAllHistoryAddress([] {});
        store().deleteAllCollectWebAddress([] {});
        drain(store());
        AppFixture::TearDown();
    }

    static ZelWebNoteManager& store() { return ZelWebNoteManager::shareInstance(); }

    // History entries at these ages in days, newest first (the first listed is the most
    // recent), as the browser records them. Ages count back from today's local noon, so
    // the day groups do not depend on the hour the test runs at.
    void history(const std::vector<std::pair<std::string, double>>& pages) {
        const std::time_t t = std::time_t(wallSeconds());
        std::tm tm{};
        localtime_r(&t, &tm);
        const double now = localSeconds(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 12, 0);
        for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
            store().collectThisWebAddress("关键词", "code", "标题 " + it->first, it->first, "1", true);
            drain(store());
            store().findWebEntityWithURL(it->first, true)->time = now - it->second * 86400;
        }
    }
    void bookmarks(const std::vector<std::string>& urls) {
        for (auto it = urls.rbegin(); it != urls.rend(); ++it)
            store().collectThisWebAddress("书签", "code", "收藏 " + *it, *it, "1", false);
        drain(store());
    }

    template <class Page>
    Page& open() {
        closePage();
        auto page = std::make_unique<Page>();
        Page& p = *page;
        openInMainScreen(mainWindow(), p);
        p.reloadData();
        page_ = std::move(page);
        settle();
        return p;
    }
    void closePage() {
        if (!page_) return;
        // Back to a tab of the main screen: the page's view leaves the right-hand area.
        mainWindow().mainViewController->searchBtnClick();
        page_.reset();
        settle();
    }

    ZelWebHistoryCellView* row(ZelWebNotePage& page, long index) {
        return dynamic_cast<ZelWebHistoryCellView*>(page.tableView()->viewAt(index, 0, true));
    }
    std::vector<double> heights(ZelWebNotePage& page) {
        std::vector<double> out;
        for (long i = 0; i < page.tableView()->numberOfRows(); ++i) out.push_back(page.tableView()->rectOfRow(i).height);
        return out;
    }
    static bool shown(View* v) { return v && v->superview() && !v->isHiddenOrHasHiddenAncestor(); }
    // Hovers a row (its delete icon shows) and clicks the icon.
    void deleteRow(ZelWebNotePage& page, long index) {
        ZelWebHistoryCellView* cell = row(page, index);
        ASSERT_TRUE(cell);
        moveTo(mainWindow(), centreOf(*cell->bottomView()));
        ASSERT_FALSE(cell->deleteButton()->isHidden());
        click(*cell->deleteButton());
    }

    struct Notice {
        WebEntity object;
        const void* sender;
    };
    std::vector<Notice> notices;

private:
    std::unique_ptr<platform::ui::ViewController> page_;
    platform::NotificationCenter::ObserverToken deleteObserver_ = 0;
};

TEST_F(WebNotePages, HistoryRowsShowTheirDayGroups) {
    struct Case {
        const char* what;
        std::vector<double> ages;
        std::vector<double> heights;
        std::vector<std::string> dayTitles; // "-" where the row has none
    } cases[] = {
        {"mixed dates", {0, 0.01, 0.02, 3}, {96, 46, 46, 96}, {"今天", "-", "-", "一周内"}},
        {"one entry", {10}, {96}, {"一月内"}},
        {"an older group's start", {0, 200, 300}, {96, 96, 46}, {"今天", "", "-"}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, double>> pages;
        for (std::size_t i = 0; i < c.ages.size(); ++i) pages.push_back({"http://p" + std::to_string(i) + ".example/", c.ages[i]});
        history(pages);
        auto& page = open<ZelWebHistoryController>();
        EXPECT_EQ(heights(page), c.heights) << c.what;
        for (long i = 0; i < long(c.ages.size()); ++i) {
            ZelWebHistoryCellView* cell = row(page, i);
            ASSERT_TRUE(cell) << c.what;
            const std::string title = cell->dayLabel()->isHidden() ? "-" : cell->dayLabel()->stringValue();
            EXPECT_EQ(title, c.dayTitles[std::size_t(i)]) << c.what << " row " << i;
            EXPECT_EQ(cell->titleLabel()->stringValue(), "标题 " + pages[std::size_t(i)].first) << c.what;
            EXPECT_EQ(cell->index, i);
        }
        EXPECT_TRUE(page.notHistoryView()->isHidden()) << c.what;
        EXPECT_FALSE(page.deleteButton()->isHidden()) << c.what;
        store().deleteAllHistoryAddress([] {});
        drain(store());
    }
}

TEST_F(WebNotePages, HistoryRowClickAndDelete) {
    history({{"http://a.example/", 0}, {"http://b.example/", 1}, {"http://c.example/", 2}});
    auto& page = open<ZelWebHistoryController>();
    std::vector<WebEntity> opened;
    page.historyCellAction = [&](const WebEntity& e) { opened.push_back(e); };
    click(*row(page, 1)->bottomView());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], store().historyAt(1));

    // A row's delete removes that entry and its row of WEB_HISTORY.
    deleteRow(page, 1);
    drain(store());
    EXPECT_EQ(urlsOf(store().historyArray()), (std::vector<std::string>{"http://a.example/", "http://c.example/"}));
    EXPECT_EQ(page.tableView()->numberOfRows(), 2);
    EXPECT_EQ(urlsOf(tableRows("WEB_HISTORY")), (std::vector<std::string>{"http://c.example/", "http://a.example/"}));
    EXPECT_EQ(opened.size(), 1u); // the icon's click does not open the entry

    // Deleting the last rows with the confirmation open: the empty view shows, the
    // confirmation stays.
    click(*page.deleteButton());
    ASSERT_TRUE(shown(page.clearAlert()));
    deleteRow(page, 0);
    deleteRow(page, 0);
    drain(store());
    EXPECT_EQ(page.tableView()->numberOfRows(), 0);
    EXPECT_TRUE(tableRows("WEB_HISTORY").empty());
    EXPECT_TRUE(shown(page.notHistoryView()));
    EXPECT_TRUE(page.deleteButton()->isHidden());
    EXPECT_TRUE(shown(page.clearAlert()));
}

TEST_F(WebNotePages, HistoryClearAllThroughTheConfirmation) {
    history({{"http://a.example/", 0}, {"http://b.example/", 0}, {"http://c.example/", 8}, {"http://d.example/", 100}});
    auto& page = open<ZelWebHistoryController>();
    EXPECT_TRUE(matchesGolden(mainWindow(), "tests/Brivano/webnote/golden/history_filled.png"));
    std::vector<WebEntity> opened;
    page.historyCellAction = [&](const WebEntity& e) { opened.push_back(e); };

    // "删除" toggles the confirmation.
    click(*page.deleteButton());
    EXPECT_TRUE(shown(page.clearAlert()));
    click(*page.deleteButton());
    EXPECT_FALSE(shown(page.clearAlert()));
    // A row click while it is shown only closes it; cancel closes it too.
    click(*page.deleteButton());
    click(*row(page, 2)->bottomView());
    EXPECT_FALSE(shown(page.clearAlert()));
    EXPECT_TRUE(opened.empty());
    click(*page.deleteButton());
    click(*page.clearAlert()->cancelButton());
    EXPECT_FALSE(shown(page.clearAlert()));
    EXPECT_EQ(store().historyCount(), 4u);

    click(*page.deleteButton());
    advance(300ms); // the fade-in's end
    EXPECT_EQ(page.clearAlert()->titleLabel()->stringValue(), "确定要删除所有浏览记录吗?");
    EXPECT_TRUE(matchesGolden(mainWindow(), "tests/Brivano/webnote/golden/history_confirm.png"));
    // "确定": the confirmation stays while the store works...
    {
        StoreQueueHold working(store());
        click(*page.clearAlert()->sureButton());
        EXPECT_TRUE(shown(page.clearAlert()));
        EXPECT_EQ(page.tableView()->numberOfRows(), 4);
    }
    // ...and goes with the completion: table and list empty, the empty view shown.
    drain(store());
    settle();
    EXPECT_FALSE(shown(page.clearAlert()));
    EXPECT_EQ(page.tableView()->numberOfRows(), 0);
    EXPECT_EQ(store().historyCount(), 0u);
    EXPECT_TRUE(tableRows("WEB_HISTORY").empty());
    EXPECT_TRUE(shown(page.notHistoryView()));
    EXPECT_TRUE(page.deleteButton()->isHidden());
    advance(300ms);
    EXPECT_TRUE(matchesGolden(mainWindow(), "tests/Brivano/webnote/golden/history_empty.png"));
}

TEST_F(WebNotePages, EmptyPagesAtLoad) {
    auto& history = open<ZelWebHistoryController>();
    EXPECT_TRUE(shown(history.notHistoryView()));
    EXPECT_TRUE(history.deleteButton()->isHidden());
    EXPECT_EQ(history.tableView()->numberOfRows(), 0);
    auto& collect = open<ZelWebCollectController>();
    EXPECT_TRUE(shown(collect.notCollectView()));
    EXPECT_TRUE(collect.deleteButton()->isHidden());
    EXPECT_EQ(collect.tableView()->numberOfRows(), 0);
    EXPECT_TRUE(matchesGolden(mainWindow(), "tests/Brivano/webnote/golden/collect_empty.png"));
}

TEST_F(WebNotePages, BookmarkRowsAndTheirDeletionNotices) {
    bookmarks({"http://a.example/", "http://b.example/", "http://c.example/"});
    // Bookmarks of any age: every row 46 points, no day title.
    store().collectAt(2)->time -= 400 * 86400;
    auto& page = open<ZelWebCollectController>();
    EXPECT_EQ(heights(page), (std::vector<double>{46, 46, 46}));
    for (long i = 0; i < 3; ++i) EXPECT_TRUE(row(page, i)->dayLabel()->isHidden());
    EXPECT_TRUE(matchesGolden(mainWindow(), "tests/Brivano/webnote/golden/collect_filled.png"));

    std::vector<WebEntity> opened;
    page.collectCellAction = [&](const WebEntity& e) { opened.push_back(e); };
    click(*row(page, 2)->bottomView());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->webURL, "http://c.example/");

    // A row delete posts once, with the deleted entry.
    const WebEntity b = store().collectAt(1);
    deleteRow(page, 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].object, b);
    EXPECT_EQ(notices[0].sender, b.get());
    drain(store());
    EXPECT_EQ(urlsOf(tableRows("WEB_COLLECT")), (std::vector<std::string>{"http://c.example/", "http://a.example/"}));

    // The end of a window resize reloads the table; the states stay.
    click(*page.deleteButton());
    store().collectThisWebAddress("书签", "code", "收藏 new", "http://new.example/", "1", false);
    drain(store());
    EXPECT_EQ(page.tableView()->numberOfRows(), 2);
    platform::NotificationCenter::defaultCenter().post(kWebNoteWindowDidEndResizeNoti, nullptr);
    settle();
    EXPECT_EQ(page.tableView()->numberOfRows(), 3);
    EXPECT_TRUE(shown(page.clearAlert()));
    EXPECT_FALSE(page.deleteButton()->isHidden());
    EXPECT_TRUE(page.notCollectView()->isHidden());
    advance(300ms);
    EXPECT_EQ(page.clearAlert()->titleLabel()->stringValue(), "确定要清空收藏夹吗?");
    EXPECT_TRUE(matchesGolden(mainWindow(), "tests/Brivano/webnote/golden/collect_confirm.png"));

    // Clear-all: one notice without an object, after the page shows its empty state.
    notices.clear();
    bool emptyAtNotice = false;
    const auto watch = platform::NotificationCenter::defaultCenter().addObserver(
        TIKO_DELETECOLLECT, [&](const platform::Notification&) {
            emptyAtNotice = page.tableView()->numberOfRows() == 0 && !shown(page.clearAlert()) &&
                            shown(page.notCollectView()) && page.deleteButton()->isHidden();
        });
    {
        StoreQueueHold working(store()); // no notice while the store works
        click(*page.clearAlert()->sureButton());
        EXPECT_TRUE(notices.empty());
    }
    drain(store());
    settle();
    platform::NotificationCenter::defaultCenter().removeObserver(watch);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_FALSE(notices[0].object);
    EXPECT_EQ(notices[0].sender, nullptr);
    EXPECT_TRUE(emptyAtNotice);
    EXPECT_EQ(store().collectCount(), 0u);
    EXPECT_TRUE(tableRows("WEB_COLLECT").empty());
}

TEST_F(WebNotePages, LastBookmarkDeletedPostsThenShowsTheEmptyView) {
    bookmarks({"http://only.example/"});
    auto& page = open<ZelWebCollectController>();
    bool listStateAtNotice = false;
    const auto watch = platform::NotificationCenter::defaultCenter().addObserver(
        TIKO_DELETECOLLECT, [&](const platform::Notification&) { listStateAtNotice = page.notCollectView()->isHidden(); });
    deleteRow(page, 0);
    platform::NotificationCenter::defaultCenter().removeObserver(watch);
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_TRUE(listStateAtNotice);
    EXPECT_TRUE(shown(page.notCollectView()));
    EXPECT_TRUE(page.deleteButton()->isHidden());
}

TEST_F(WebNotePages, RowScrolledUnderARestingPointerTakesTheHoverLook) {
    std::vector<std::pair<std::string, double>> pages;
    for (int i = 0; i < 30; ++i) pages.push_back({"http://p" + std::to_string(i) + ".example/", 0});
    history(pages);
    auto& page = open<ZelWebHistoryController>();
    ZelWebHistoryCellView* first = row(page, 1);
    const platform::ui::Point resting = centreOf(*first->bottomView());
    moveTo(mainWindow(), resting);
    EXPECT_FALSE(first->deleteButton()->isHidden());
    EXPECT_EQ(first->bottomView()->layerStyle().backgroundColor, rgbColor(240, 240, 240));
    // The wheel moves other rows under the pointer, which does not move.
    wheel(mainWindow(), resting, -3);
    long under = page.tableView()->rowAtPoint(
        page.tableView()->convertPointFrom(resting, nullptr));
    ASSERT_GT(under, 1);
    ZelWebHistoryCellView* now = row(page, under);
    EXPECT_FALSE(now->deleteButton()->isHidden());
    EXPECT_EQ(now->bottomView()->layerStyle().backgroundColor, rgbColor(240, 240, 240));
    for (long r : page.tableView()->realizedRows())
        if (r != under) EXPECT_TRUE(row(page, r)->deleteButton()->isHidden()) << r;
}

TEST_F(WebNotePages, RowsOutsideTheListAreEmptyAndClicksOnThemDoNothing) {
    // A change between the table's count and its row request (or a click on a row the
    // list no longer has) gives an empty row, never a crash.
    history({{"http://a.example/", 0}});
    auto& page = open<ZelWebHistoryController>();
    std::vector<WebEntity> opened;
    page.historyCellAction = [&](const WebEntity& e) { opened.push_back(e); };
    View* cell = page.viewForTableColumn(*page.tableView(), "webHistory", 5);
    auto* row = dynamic_cast<ZelWebHistoryCellView*>(cell);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->titleLabel()->stringValue(), "");
    EXPECT_TRUE(row->dayLabel()->isHidden());
    EXPECT_EQ(page.heightOfRow(*page.tableView(), 5), 46);
    page.didSelectedCellAtIndex(5);
    page.cellDeletaButtonClicked(5);
    page.didSelectedCellAtIndex(-1);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(store().historyCount(), 1u);
    delete row;
}

} // namespace
} // namespace brivano::testing
