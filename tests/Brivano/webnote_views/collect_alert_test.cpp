// The bookmark-limit alert over the shared web notes store and the real database file
// in the test's HOME (checked with the sqlite3 program): "确定" adds the panel's
// bookmark and takes the oldest out of the list and the table, "取消" changes nothing
// and calls cancelAction after the run ended, unset properties are stored as empty
// texts; the alert's modal run ends once and never an enclosing run; the layout and
// its golden.
#include "Brivano/classes/UI/Search/ZelCollectAlert.hpp"

#include "PointerFixture.hpp"
#include "WebNoteSupport.hpp"

#include "support/Golden.hpp"
#include "ui/Application.hpp"
#include "ui/FontFamily.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace brivano::testing {
namespace {

namespace ui = platform::ui;
constexpr unsigned kAlertStyle = ui::WindowStyleTitled | ui::WindowStyleClosable;

// Every test here works on the one store that shareInstance() hands out, so listed bookmarks
// outlive a test. A case therefore starts from a known state only after SetUp() has run, and two
// of the tests call it again for each row of their case tables.
class CollectAlert : public ::testing::Test {
protected:
    ZelWebNoteManager& store = ZelWebNoteManager::shareInstance();

    void SetUp() override {
        // Store work still queued from an earlier case has to finish first; an insert that ran
        // after the emptying would put its bookmark back. The list and the tables are then emptied
        // separately, because the list is held in memory.
        drain(store);
        for (const WebEntity& e : store.collectArray()) store.removeFromCollectArray(e);
        emptyWebTables();
    }
    // Steps still waiting on the main queue run here, so that none is left to run inside the next
    // test.
    void TearDown() override { platform::mainQueue().runUntilIdle(); }

    // The owner's steps before the run: centred, titled "提示", movable.
    static std::unique_ptr<ZelCollectAlert> makeAlert() {
        // The test owns the alert, so it can still read isCancel and isVisible() after a button
        // has closed the panel.
        auto alert = std::make_unique<ZelCollectAlert>(ui::Rect{0, 0, 451, 162}, kAlertStyle);
        alert->center();
        alert->setTitle("提示");
        alert->setMovableByWindowBackground(true);
        return alert;
    }
    static std::string url(int i) { return "https://notes.test/page-" + std::to_string(i); }
    // `n` bookmarks through the store, page-0 the oldest (last in the list).
    void seed(int n) {
        // New entries go to the front of the list, so counting upwards leaves page-0 last. With n
        // = 3 the list reads page-2, page-1, page-0, and the times, one second apart, agree with
        // that order.
        for (int i = 0; i < n; ++i) {
            auto e = std::make_shared<corbelle::ZelWebHistoryEntity>();
            e->webURL = url(i);
            e->webTitle = "title " + std::to_string(i);
            e->keyword = "kw";
            e->code = "c";
            e->rtype = "media";
            e->time = 1700000000 + i;
            // The insert runs on the store's own queue. The step holds its own shared pointer,
            // which keeps the entity alive after this loop pass has ended.
            store.dispatch_currentQueue().async([this, e] { store.insertWebEntity(e, false); });
        }
        drain(store);
    }
    // Rows of WEB_COLLECT whose five texts are all the empty text (not NULL).
    static std::string emptyTextRows() {
        // In SQL a comparison of NULL with '' is not true, so a row with even one NULL text is
        // left out of the count. The program ends its output with a newline, hence the expected
        // "1\n" for one row.
        return corbelle::test::sqliteCli(databaseFile(),
                                         "SELECT count(*) FROM WEB_COLLECT WHERE WEB_URL = '' AND WEB_TITLE = '' AND "
                                         "KEYWORD = '' AND CODE = '' AND RTYPE = '';");
    }
};

TEST_F(CollectAlert, PropertiesStartEmptyAndTheLayoutIsTheTables) {
    auto alert = makeAlert();
    EXPECT_EQ(alert->keyword, "");
    EXPECT_EQ(alert->webURL, "");
    EXPECT_EQ(alert->webTitle, "");
    EXPECT_EQ(alert->rtype, "");
    EXPECT_EQ(alert->code, "");
    EXPECT_FALSE(alert->cancelAction);
    EXPECT_TRUE(alert->isCancel);
    EXPECT_EQ(alert->delegate(), alert.get()) << "its own window delegate until an owner takes over";

    struct Case {
        const char* name;
        ui::View* view;
        ui::Rect frame;
    };
    // The order of these rows matters too: it is compared below with the container's subviews. The
    // y values count from the bottom edge. The buttons leave a gap of 9 (216 + 95 = 311, then
    // 320), and 36 to the right edge (451 - 415).
    const Case cases[] = {
        {"icon", alert->failImgView(), {20, 79, 58, 58}},
        {"question", alert->titleLabel(), {91, 102, 300, 18}},
        {"取消", alert->cancelButton(), {216, 24, 95, 29}},
        {"确定", alert->sureButton(), {320, 24, 95, 29}},
    };
    ui::View* container = alert->failImgView()->superview();
    ASSERT_TRUE(container);
    EXPECT_EQ(container->frame(), (ui::Rect{0, 0, 451, 162}));
    EXPECT_EQ(container->superview(), alert->contentView());
    std::vector<ui::View*> order;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.view->frame(), c.frame);
        order.push_back(c.view);
    }
    EXPECT_EQ(container->subviews(), order);
    EXPECT_TRUE(sameImage(alert->failImgView()->image(), ui::Image::named("deleteAlert_downloadTab")));
    EXPECT_EQ(alert->titleLabel()->stringValue(), "收藏已超过300条,是否覆盖最早收藏记录?");
    EXPECT_EQ(alert->titleLabel()->font(), ui::fontWithFamily("STHeiti", ui::FontUnboldTrait, 5, 14));
    EXPECT_EQ(alert->cancelButton()->title(), "取消");
    EXPECT_EQ(alert->cancelButton()->layerStyle().borderWidth, 0.5);
    EXPECT_EQ(alert->cancelButton()->layerStyle().borderColor, ui::Color::rgb255(219, 219, 219));
    EXPECT_EQ(alert->sureButton()->title(), "确定");
    EXPECT_EQ(alert->sureButton()->backgroundColor(), ui::Color::rgb255(0, 153, 255));
}

TEST_F(CollectAlert, SureAddsTheNewBookmarkFirstAndTakesTheOldestOut) {
    struct Case {
        const char* name;
        int stored;
        std::vector<std::string> lastBefore; // what must be gone afterwards
    };
    // The alert doesn't check for a count of 300 itself: "确定" adds one and removes the last of
    // those stored before, however many there are. The sizes afterwards are thus 1, 1 and 300.
    const Case cases[] = {
        {"empty list: only adds", 0, {}},
        {"one stored: it goes", 1, {url(0)}},
        {"300 stored: the oldest goes", 300, {url(0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        seed(c.stored);
        auto alert = makeAlert();
        alert->webURL = "https://notes.test/new";
        alert->webTitle = "New page";
        alert->keyword = "新";
        alert->rtype = "soft";
        alert->code = "k9";
        // No modal run is going here, so this also covers a click on a panel that is merely held.
        // The rows are written on the store's queue, which is why the tables are read only after
        // the drain.
        alert->sureButton()->performClick();
        EXPECT_FALSE(alert->isCancel);
        EXPECT_FALSE(alert->isVisible()) << "closed";
        drain(store);

        const auto list = store.collectArray();
        const auto rows = tableRows("WEB_COLLECT");
        const std::size_t expected = c.stored == 0 ? 1 : std::size_t(c.stored);
        ASSERT_EQ(list.size(), expected);
        ASSERT_EQ(rows.size(), expected);
        EXPECT_EQ(list.front()->webURL, "https://notes.test/new");
        EXPECT_EQ(list.front()->webTitle, "New page");
        EXPECT_EQ(list.front()->keyword, "新");
        EXPECT_EQ(list.front()->rtype, "soft");
        EXPECT_EQ(list.front()->code, "k9");
        EXPECT_NEAR(list.front()->time, wallSeconds(), 60);
        // The oldest must be gone from both places: the lookup covers the list in memory, the
        // count covers the rows in the database.
        for (const auto& gone : c.lastBefore) {
            EXPECT_FALSE(store.findWebEntityWithURL(gone, false)) << gone;
            const auto urls = urlsOf(rows);
            EXPECT_EQ(std::count(urls.begin(), urls.end(), gone), 0) << gone;
        }
        const auto urls = urlsOf(rows);
        EXPECT_EQ(std::count(urls.begin(), urls.end(), "https://notes.test/new"), 1);
        // Pages 0 to 299 were stored, listed from 299 down to 0. With the new page in front and
        // page-0 gone, position 1 holds page-299 and the last position page-1.
        if (c.stored == 300) {
            EXPECT_EQ(list.back()->webURL, url(1)) << "the next oldest is last now";
            EXPECT_EQ(list[1]->webURL, url(299));
        }
    }
}

TEST_F(CollectAlert, UnsetPropertiesAreStoredAsEmptyTexts) {
    auto alert = makeAlert();
    alert->sureButton()->performClick();
    drain(store);
    ASSERT_EQ(store.collectCount(), 1u);
    const WebEntity e = store.collectAt(0);
    // These fields can also be absent, and an absent text does not equal "", so this tells an
    // empty text from a missing one.
    for (const auto* text : {&e->webURL, &e->webTitle, &e->keyword, &e->code, &e->rtype}) EXPECT_EQ(*text, "");
    EXPECT_EQ(emptyTextRows(), "1\n");
}

TEST_F(CollectAlert, CancelLeavesTheStoreAndCallsCancelActionAfterTheRunEnded) {
    seed(300);
    const auto rowsBefore = tableRows("WEB_COLLECT");
    const auto listBefore = urlsOf(store.collectArray());
    auto alert = makeAlert();
    alert->webURL = "https://notes.test/new";
    // The property starts as true, so it is turned over first; otherwise the check after the run
    // would pass even if the button never set it.
    alert->isCancel = false;
    int called = 0;
    long stopInsideAction = 0;
    alert->cancelAction = [&] {
        ++called;
        // A stop of a run that is still going would set this code; an ended run keeps its own.
        stopInsideAction = 42;
        ui::Application::stopModal(42);
    };
    // runModal() returns only when the run has ended, so the click has to be queued beforehand;
    // the run itself then carries it out.
    platform::mainQueue().async([&] { alert->cancelButton()->performClick(); });
    const long response = ui::Application::runModal(*alert);
    // Had the run still been going inside cancelAction, stopModal(42) would have made this 42.
    EXPECT_EQ(response, ui::ModalResponseStop) << "the run had ended before cancelAction";
    EXPECT_EQ(stopInsideAction, 42);
    EXPECT_EQ(called, 1);
    EXPECT_TRUE(alert->isCancel);
    EXPECT_FALSE(alert->isVisible());
    drain(store);
    EXPECT_EQ(urlsOf(store.collectArray()), listBefore);
    EXPECT_EQ(urlsOf(tableRows("WEB_COLLECT")), urlsOf(rowsBefore));
}

// An owner that handles the panel's closing as its window delegate, as the result page
// does: it ends the panel's run through the panel.
struct OwnerDelegate : ui::WindowDelegate {
    ZelCollectAlert* alert = nullptr;
    int closes = 0;
    void windowWillClose(ui::Window& window) override {
        ++closes;
        // The run is ended through the panel and not with Application::stopModal(), which acts on
        // whichever run is current and could hit the outer one.
        if (&window == alert) alert->stopModalRun();
    }
};

TEST_F(CollectAlert, ItsRunEndsOnceAndNeverAnEnclosingRun) {
    struct Case {
        const char* name;
        bool sure;
        bool ownerDelegate;
        bool runModally; // false: shown inside the outer run without a run of its own
    };
    // The last case is picked out by its name further down, so renaming it would turn it into a
    // plain "取消" click; its sure value is not used.
    const Case cases[] = {
        {"确定, own delegate", true, false, true},
        {"取消, own delegate", false, false, true},
        {"确定, owner as delegate", true, true, true},
        {"取消, owner as delegate", false, true, true},
        {"确定 without a run of its own", true, false, false},
        {"取消 without a run of its own", false, true, false},
        {"close box", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ui::Window outer({0, 0, 300, 200}, kAlertStyle);
        auto alert = makeAlert();
        OwnerDelegate owner;
        owner.alert = alert.get();
        if (c.ownerDelegate) alert->setDelegate(&owner);
        const bool closeBox = std::string(c.name) == "close box";
        long inner = 0;
        std::size_t depthAfterInner = 0;
        // This step runs inside the outer run. In the modal cases it queues the click and then
        // starts the alert's run, which blocks here while it carries the click out. Only when that
        // run has ended are the depth taken and the outer run stopped with 7.
        platform::mainQueue().async([&] {
            if (c.runModally) {
                platform::mainQueue().async([&] {
                    if (closeBox)
                        alert->performClose();
                    else
                        (c.sure ? alert->sureButton() : alert->cancelButton())->performClick();
                });
                inner = ui::Application::runModal(*alert);
            } else {
                // Here the outer run is the only one, so an alert that stopped the current run
                // without checking whose it is would end the outer run.
                alert->makeKeyAndOrderFront();
                (c.sure ? alert->sureButton() : alert->cancelButton())->performClick();
            }
            depthAfterInner = ui::Application::modalDepth();
            ui::Application::stopModal(7); // the outer run's own end
        });
        const long outerResponse = ui::Application::runModal(outer);
        EXPECT_EQ(outerResponse, 7) << "the outer run ended only by its own stop";
        // A depth of 1 means just the outer run is left: 2 would be an alert run that never ended.
        EXPECT_EQ(depthAfterInner, 1u);
        if (c.runModally) EXPECT_EQ(inner, ui::ModalResponseStop);
        // Closing must reach the delegate once, even though the delegate calls back into the panel
        // while it closes.
        if (c.ownerDelegate) EXPECT_EQ(owner.closes, 1);
        // The "确定" cases have queued a bookmark; it is written before the next case empties the
        // store.
        drain(store);
    }
}

TEST_F(CollectAlert, AlertMatchesGolden) {
    // The golden holds rendered text, so with other fonts the comparison would say nothing about
    // the layout.
    ASSERT_TRUE(support::pinnedFontsInstalled());
    auto alert = makeAlert();
    alert->makeKeyAndOrderFront();
    // Pending show and layout events are handled before the grab, and the picture is then brought
    // to one pixel format without alpha for the comparison.
    QApplication::processEvents();
    const QImage shot = alert->contentView()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(support::matchesGolden(shot, "tests/Brivano/webnote_views/golden/collect_alert.png"));
}

} // namespace
} // namespace brivano::testing
