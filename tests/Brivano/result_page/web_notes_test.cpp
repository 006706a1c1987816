// The page's web notes over the shared store and its real database file (read with
// sqlite3): the web history record of each new address, the bookmark with its limit
// of 300 and the "提示" alert run modally from the address bar's click, and the
// "more" pop-up: which actions close it, a pop-up that took itself away, its place
// after a resize.
#include "ResultPageFixture.hpp"
#include "WebNoteSupport.hpp"

#include "Brivano/classes/UI/WebNote/ZelWebNoteManager.hpp"

#include "base/MainQueue.hpp"
#include "ui/Application.hpp"
#include "ui/Event.hpp"
#include "ui/Window.hpp"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

namespace brivano_test {
namespace {

using namespace brivano;
namespace ui = platform::ui;
using brivano::testing::drain;
using brivano::testing::tableRows;
using brivano::testing::urlsOf;
using brivano::testing::wallSeconds;

// The store is one shared instance that does its work on its own queue, so each test starts from
// an emptied store and calls drain(store) after an action before it reads the lists or the
// database tables.
class ResultPageWebNotes : public ResultPageFixture {
protected:
    void SetUp() override {
        ResultPageFixture::SetUp();
        // A skip raised in the base SetUp only returns from that function, so it has to be asked
        // for here before the store is touched.
        if (IsSkipped()) return;
        brivano::testing::emptyWebNotes();
    }

    // The reference is to the shared instance, not to anything the page owns, so it stays usable
    // after a test has released the page.
    ZelWebNoteManager& store = ZelWebNoteManager::shareInstance();

    // The page at `url` with `title`, as the web view reports it.
    void browse(const std::string& url, const std::string& title) {
        // The address comes first because the title is recorded against the address current at
        // that moment. WithoutAnEntityTheCodeAndTypeAreEmptyTexts gets its history row from an
        // address and a title alone, with no finished load.
        web().navigate(url);
        web().receiveTitle(title);
        web().finishLoad();
    }
    // One distinct address per number. Seeding uses 0 to n - 1, so tests take numbers such as 500
    // and 501 for pages that must not be among the seeded ones.
    static std::string site(int i) { return "http://site" + std::to_string(i) + ".test/"; }
    // `n` bookmarks through the store's queue, site(0) the oldest (last in the list).
    void seedBookmarks(int n) {
        // Insertion order and time agree: a later i is inserted later and carries a later second.
        // With n = 299, site(298) ends up first and site(0) last, which makes site(0) the one to
        // go at the limit.
        for (int i = 0; i < n; ++i) {
            auto e = std::make_shared<corbelle::ZelWebHistoryEntity>();
            e->webURL = site(i);
            e->webTitle = "T" + std::to_string(i);
            e->keyword = "k";
            e->code = "c";
            e->rtype = "media";
            e->time = 1700000000 + i;
            // The entity is captured by value, so the shared pointer keeps it alive until the
            // queue gets to the block.
            store.dispatch_currentQueue().async([this, e] { store.insertWebEntity(e, false); });
        }
        // Without this wait a test could click while fewer than n bookmarks are stored, and the
        // limit of 300 would not be met when expected.
        drain(store);
    }
    // Runs `inside` on the main queue once the next modal run has started.
    static void whenModal(std::function<void()> inside) { platform::mainQueue().async(std::move(inside)); }
    bool collectLit() { return page->urlTopBar()->isCollect(); }
};

TEST_F(ResultPageWebNotes, ANewAddressIsRecordedWithThePagesFieldsAndAKnownOneMovesFirst) {
    Page& p = open(mindEntry("start"), SearchFrom::INPUT, "kw");
    // Taken before the page is browsed, yet compared to within a millisecond: this works because
    // the tests' time moves by advance(), not by the time the test takes to run.
    const double firstSeen = wallSeconds();
    browse(kOtherSite, "Other page");
    // A second title of the same address records nothing more.
    web().receiveTitle("Other page, retitled");
    drain(store);
    auto rows = tableRows("WEB_HISTORY");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].url, kOtherSite);
    EXPECT_EQ(rows[0].title, "Other page");
    EXPECT_EQ(rows[0].keyword, "kw");
    EXPECT_EQ(rows[0].code, "cstart");
    EXPECT_EQ(rows[0].rtype, "media");
    // (sqlite3 prints the time to the millisecond or so.)
    EXPECT_NEAR(rows[0].time, firstSeen, 1e-3);
    // The entry in memory is compared without the rounding that the printed database value goes
    // through.
    EXPECT_DOUBLE_EQ(store.historyAt(0)->time, firstSeen);

    // The box emptied: the keyword is "", so the record takes the entity's name.
    p.keyword = "";
    advance(std::chrono::seconds(5));
    browse(site(1), "One");
    drain(store);
    EXPECT_EQ(store.historyAt(0)->keyword, std::optional<std::string>("start"));
    EXPECT_EQ(tableRows("WEB_HISTORY").back().keyword, "start");

    // Back to the first address: its entry moves to the front with the time now, and
    // no row is added.
    advance(std::chrono::seconds(5));
    // The entry of kOtherSite is at index 1 because site(1) was recorded after it. It is kept to
    // show below that the same entry moves to the front, not a fresh one in its place.
    const WebEntity first = store.historyAt(1);
    browse(kOtherSite, "Other page");
    drain(store);
    EXPECT_EQ(urlsOf(store.historyArray()), (std::vector<std::string>{kOtherSite, site(1)}));
    EXPECT_EQ(store.historyAt(0), first);
    rows = tableRows("WEB_HISTORY");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.back().url, kOtherSite);
    // Two advances of five seconds lie between the first visit and this one, hence firstSeen + 10.
    EXPECT_NEAR(rows.back().time, firstSeen + 10, 1e-3);
    EXPECT_GT(store.historyAt(0)->time, store.historyAt(1)->time);
}

// The page is built by hand because open() would hand it an entity. It gets a keyword and an
// address directly, so the code and type have no source.
TEST_F(ResultPageWebNotes, WithoutAnEntityTheCodeAndTypeAreEmptyTexts) {
    page = std::make_unique<Page>(pageServices);
    page->netManager = [] { return true; };
    page->keyword = "kw";
    mainScreen().addCurrentViewController(page.get());
    page->setUrlStr(std::string(kOtherSite));
    web().receiveTitle("Other");
    click(*page->urlTopBar()->collectButton());
    drain(store);
    // The title made the history row and the click made the bookmark, so one pass over both tables
    // checks the two paths for the same fields.
    for (const char* table : {"WEB_HISTORY", "WEB_COLLECT"}) {
        SCOPED_TRACE(table);
        const auto rows = tableRows(table);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].url, kOtherSite);
        EXPECT_EQ(rows[0].keyword, "kw");
        EXPECT_EQ(rows[0].code, "");
        EXPECT_EQ(rows[0].rtype, "");
    }
    // The rows read above cannot tell the two apart, since sqlite3 prints NULL as nothing by
    // default. In SQL, NULL = '' is not true, so a NULL column would make this count 0.
    EXPECT_EQ(corbelle::test::sqliteCli(brivano::testing::databaseFile(),
                                        "SELECT count(*) FROM WEB_COLLECT WHERE CODE = '' AND RTYPE = '';"),
              "1\n")
        << "empty texts, not NULL";
}

TEST_F(ResultPageWebNotes, NoAddressNoBookmarkAndNoAlert) {
    // The two counts stand for the two outcomes a click can have with an address: at 0 it would
    // add a bookmark, at 300 it would ask. Without an address neither may happen.
    for (const int stored : {0, 300}) {
        SCOPED_TRACE(stored);
        // SetUp runs once per test, not per round, so the second round has to empty the store
        // itself.
        brivano::testing::emptyWebNotes();
        seedBookmarks(stored);
        Page& p = open(mindEntry("start"));
        ASSERT_EQ(p.urlTopBar()->currentURL(), std::nullopt);
        p.topBarCollectClicked();
        drain(store);
        EXPECT_EQ(p.collectAlert(), nullptr);
        EXPECT_EQ(ui::Application::modalDepth(), 0u);
        EXPECT_EQ(store.collectCount(), std::size_t(stored));
        EXPECT_EQ(tableRows("WEB_COLLECT").size(), std::size_t(stored));
        closePage();
    }
}

// The limit is met from both sides: 299 + 1 = 300 is added without a question, and the next one
// asks first.
TEST_F(ResultPageWebNotes, The300thIsAddedTheNextAsksAndSureReplacesTheOldest) {
    seedBookmarks(299);
    Page& p = open(mindEntry("start"), SearchFrom::INPUT, "kw");
    browse(site(500), "Page 500");
    click(*p.urlTopBar()->collectButton());
    drain(store);
    ASSERT_EQ(store.collectCount(), 300u);
    EXPECT_EQ(store.collectAt(0)->webURL, std::optional<std::string>(site(500)));

    browse(site(501), "Page 501");
    bool asked = false;
    // Queued before the click because the click does not return while the alert's modal run lasts.
    // The block is run by that modal run, and its last step ends it.
    whenModal([&] {
        ZelCollectAlert* alert = p.collectAlert();
        // A failed ASSERT inside the block returns from the block only, so `asked` stays false and
        // the check after the click reports it too.
        ASSERT_NE(alert, nullptr);
        asked = true;
        EXPECT_EQ(ui::Application::modalWindow(), alert);
        EXPECT_EQ(alert->title(), "提示");
        EXPECT_EQ(alert->delegate(), static_cast<ui::WindowDelegate*>(&p));
        EXPECT_EQ(alert->webURL, site(501));
        EXPECT_EQ(alert->webTitle, "Page 501");
        EXPECT_EQ(alert->keyword, "kw");
        EXPECT_EQ(alert->code, "cstart");
        EXPECT_EQ(alert->rtype, "media");
        // Nothing added while it asks.
        store.dispatch_currentQueue().sync([] {});
        EXPECT_EQ(store.collectCount(), 300u);
        alert->sureButton()->performClick();
    });
    click(*p.urlTopBar()->collectButton());
    EXPECT_TRUE(asked);
    EXPECT_EQ(p.collectAlert(), nullptr);
    EXPECT_EQ(ui::Application::modalDepth(), 0u);
    EXPECT_TRUE(collectLit()) << "确定 leaves the button on";
    drain(store);
    const auto list = urlsOf(store.collectArray());
    // One out and one in: 300 - 1 + 1 = 300, with site(0) gone and site(501) first. The table is
    // then checked for the same, so list and file agree.
    ASSERT_EQ(list.size(), 300u);
    EXPECT_EQ(list.front(), site(501));
    EXPECT_EQ(std::count(list.begin(), list.end(), site(0)), 0);
    const auto rows = urlsOf(tableRows("WEB_COLLECT"));
    EXPECT_EQ(rows.size(), 300u);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), site(0)), 0);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), site(501)), 1);
}

TEST_F(ResultPageWebNotes, CancelAndTheCloseBoxLeaveTheStoreAndTurnTheButtonOff) {
    seedBookmarks(300);
    // Read once for both rounds, since neither way of declining may change a row.
    const auto before = urlsOf(tableRows("WEB_COLLECT"));
    Page& p = open(mindEntry("start"));
    browse(kOtherSite, "Other");
    for (const bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "取消");
        whenModal([&] {
            ZelCollectAlert* alert = p.collectAlert();
            ASSERT_NE(alert, nullptr);
            if (closeBox)
                alert->performClose();
            else
                alert->cancelButton()->performClick();
        });
        click(*p.urlTopBar()->collectButton());
        EXPECT_EQ(p.collectAlert(), nullptr);
        EXPECT_EQ(ui::Application::modalDepth(), 0u);
        EXPECT_FALSE(collectLit());
        // Checks the picture as well as the flag, by pixels, so it does not matter whether both
        // images are the same object.
        EXPECT_EQ(p.urlTopBar()->collectButton()->defaultImage().pixels(),
                  ui::Image::named("ic_search_collect").pixels());
        drain(store);
        EXPECT_EQ(store.collectCount(), 300u);
        EXPECT_EQ(urlsOf(tableRows("WEB_COLLECT")), before);
    }
}

// The page is the alert's window delegate: another window's closing is not the alert's,
// and the alert's run ends once, never a run around it.
TEST_F(ResultPageWebNotes, TheAlertsRunEndsOnceMatchedByIdentity) {
    seedBookmarks(300);
    Page& p = open(mindEntry("start"));
    browse(kOtherSite, "Other");
    for (const bool sure : {true, false}) {
        SCOPED_TRACE(sure ? "确定" : "取消");
        // This window's modal run surrounds the alert's, so a stop too many by the alert would end
        // it as well.
        ui::Window outer({0, 0, 300, 200}, ui::WindowStyleTitled | ui::WindowStyleClosable);
        // A start value that differs from the expected 1, so a block that never ran cannot pass.
        std::size_t depthAfterInner = 99;
        bool stillAsking = false;
        // The outer block runs in the outer window's run and queues the inner one before it opens
        // the alert. The inner block therefore runs inside the alert's own run, two runs deep.
        whenModal([&] {
            whenModal([&] {
                ZelCollectAlert* alert = p.collectAlert();
                ASSERT_NE(alert, nullptr);
                // Another window of the page's closes: the alert keeps asking.
                ui::Window other({0, 0, 100, 100}, ui::WindowStyleTitled | ui::WindowStyleClosable);
                // With the page as its delegate too, this window's closing is reported to the same
                // object as the alert's, and only the window's identity tells them apart.
                other.setDelegate(&p);
                other.makeKeyAndOrderFront();
                other.close();
                stillAsking = p.collectAlert() == alert && ui::Application::modalWindow() == alert;
                (sure ? alert->sureButton() : alert->cancelButton())->performClick();
            });
            p.topBarCollectClicked();
            // 1 means that only the outer run is left after the alert; 0 would mean the alert had
            // ended both.
            depthAfterInner = ui::Application::modalDepth();
            ui::Application::stopModal(7);
        });
        EXPECT_EQ(ui::Application::runModal(outer), 7) << "the outer run ended by its own stop only";
        EXPECT_EQ(depthAfterInner, 1u);
        EXPECT_TRUE(stillAsking);
        drain(store);
    }
}

// The page goes while its alert asks (the main screen dropped it): the alert's run
// ends, and the store keeps what it had.
TEST_F(ResultPageWebNotes, APageReleasedWhileItsAlertAsksEndsTheRun) {
    seedBookmarks(300);
    const auto before = urlsOf(tableRows("WEB_COLLECT"));
    Page& p = open(mindEntry("start"));
    browse(kOtherSite, "Other");
    bool asked = false;
    whenModal([&] {
        // Read first, because `p` refers to a destroyed page once reset() has run. Nothing after
        // that, here or below, may use it.
        asked = p.collectAlert() != nullptr;
        mainScreen().addCurrentViewController(mainScreen().searchVC.get());
        page.reset();
    });
    // The page is destroyed during this very call, while its modal run is going on, and the call
    // must still return.
    p.topBarCollectClicked();
    EXPECT_TRUE(asked);
    EXPECT_EQ(ui::Application::modalDepth(), 0u);
    settle();
    drain(store);
    EXPECT_EQ(urlsOf(tableRows("WEB_COLLECT")), before);
}

TEST_F(ResultPageWebNotes, EveryPageActionClosesThePopUp) {
    struct Case {
        const char* what;
        std::function<void(Page&)> act;
    };
    const std::vector<Case> cases = {
        {"a search", [](Page& p) { p.beginSearch(mindEntry("next"), SearchFrom::INPUT); }},
        {"a background click",
         [this](Page& p) {
             // The scripted web view is a plain view: the click reaches the page.
             const ui::Rect r = p.webView()->convertRect(p.webView()->bounds(), nullptr);
             click(mainWindow(), {r.x + 40, r.y + 40});
         }},
        {"the home button", [this](Page& p) { click(*p.backButton()); }},
        {"the retry button", [](Page& p) { p.retryButtonClicked(); }},
        {"the sniff button", [this](Page& p) { click(*p.snifferButton()); }},
        {"the back arrow", [this](Page& p) { click(*p.urlTopBar()->leftButton()); }},
        {"the forward arrow", [this](Page& p) { click(*p.urlTopBar()->rightButton()); }},
        {"the bookmark button", [this](Page& p) { click(*p.urlTopBar()->collectButton()); }},
    };
    // One page serves all the cases in order, so each begins with whatever the one before left
    // behind; only the pop-up is opened anew every time.
    Page& p = open(mindEntry("start"));
    browse(kOtherSite, "Other");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (p.snifferViewController()->isFold()) p.snifferViewController()->foldSnifferView();
        click(*p.historyButton());
        // A QPointer turns null when its object is deleted, so the check after the action can
        // accept both a deleted bar and one merely taken out of the page's view.
        QPointer<ZelWebToolBar> bar = p.webToolBar();
        ASSERT_FALSE(bar.isNull());
        c.act(p);
        EXPECT_EQ(p.webToolBar(), nullptr);
        EXPECT_TRUE(bar.isNull() || !bar->isDescendantOf(p.view()));
        settle();
    }
}

TEST_F(ResultPageWebNotes, APopUpThatTookItselfAwayCountsAsClosed) {
    for (const bool withAction : {true, false}) {
        SCOPED_TRACE(withAction ? "with an action" : "without an action");
        Page& p = open(mindEntry("start"));
        if (!withAction) p.webToolBarAction = nullptr;
        // Counted before the click, so that waiting for one more request finds the report this
        // click sends and not an earlier one.
        const auto reportsBefore = statisticsRecorder->requests().size();
        click(*p.historyButton());
        ASSERT_NE(p.webToolBar(), nullptr);
        click(*p.webToolBar()->historyRowView());
        // Taken away at once, though the page still holds it until it deletes itself.
        EXPECT_EQ(p.webToolBar(), nullptr);
        // The callback is optional: without it no row is noted, yet the pop-up still goes away and
        // the click is still reported.
        EXPECT_EQ(toolBarRows.size(), withAction ? 1u : 0u);
        const auto reports = statisticsRecorder->waitForRequests(reportsBefore + 1);
        ASSERT_GT(reports.size(), reportsBefore);
        EXPECT_NE(support::requestTarget(reports.back()).find("event=listclick"), std::string::npos);
        // The next "more" opens a new pop-up, and the one after closes it.
        click(*p.historyButton());
        ASSERT_NE(p.webToolBar(), nullptr);
        EXPECT_EQ(p.view()->subviews().back(), p.webToolBar());
        click(*p.historyButton());
        EXPECT_EQ(p.webToolBar(), nullptr);
        // Cleared so that the next round, which expects 0, does not count this round's row.
        toolBarRows.clear();
        closePage();
    }
}

TEST_F(ResultPageWebNotes, ThePopUpKeepsItsDistanceToTopAndRightThroughAResize) {
    Page& p = open(mindEntry("start"));
    click(*p.historyButton());
    ZelWebToolBar* bar = p.webToolBar();
    ASSERT_NE(bar, nullptr);
    const ui::Rect page = p.view()->frame();
    const ui::Rect before = bar->frame();
    // The y axis runs upwards. With a page height of 700 and a button y of 20, the pop-up's y is
    // 700 - 61 + 20 - 75 = 584 and its top edge 584 + 74 = 658, 42 below the page's top.
    EXPECT_EQ(before, (ui::Rect{p.historyButton()->frame().x - 128, page.height - 61 + p.historyButton()->frame().y - 75,
                                132, 74}));
    // Width and height grow by different amounts, so a mix-up of the two axes would show.
    p.view()->setFrame({page.x, page.y, page.width + 120, page.height + 80});
    const ui::Rect after = bar->frame();
    EXPECT_EQ(after.width, 132);
    EXPECT_EQ(after.height, 74);
    EXPECT_EQ(page.width + 120 - (after.x + after.width), page.width - (before.x + before.width));
    // In the example above the page becomes 780 high, so the top edge must move from 658 to 738 to
    // stay 42 below the top; the height remains 74.
    EXPECT_EQ(page.height + 80 - (after.y + after.height), page.height - (before.y + before.height));
}

}  // namespace
}  // namespace brivano_test
