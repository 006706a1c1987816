// The web-history page reached from the search pages' pop-up, on the application with
// its engine, its store over the real database, the statistics stand-in and the real
// browser: the Python engine of the result page tests on 127.0.0.1 ("WebSearchHost"),
// with another site on 127.0.0.2. As root (CI) Chromium's sandbox is turned off, which
// refuses to run as root otherwise; any other user keeps it.
#include "BrowserAppFixture.hpp"

#include "Brivano/classes/UI/Search/ZelSearchResultViewController.hpp"
#include "Brivano/classes/UI/Search/ZelSearchViewController.hpp"
#include "Brivano/classes/UI/Search/ZelWebSearchAddress.hpp"
#include "Brivano/classes/UI/WebNote/Cells/ZelWebHistoryCellView.hpp"
#include "Brivano/classes/UI/WebNote/ZelWebHistoryController.hpp"
#include "Brivano/classes/UI/WebNote/ZelWebNoteManager.hpp"
#include "Brivano/classes/main/ZelMainViewController.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace brivano_test {
namespace {

using namespace brivano;
namespace ui = platform::ui;

class WebNotesRoutingBrowser : public BrowserAppFixture {
protected:
    void SetUp() override {
        BrowserAppFixture::SetUp();
        if (IsSkipped()) return;
        launchWithEngine({});
    }

    std::string engineHost() const { return engine_->host(); }
    std::string otherURL(const std::string& path) const { return engine_->otherURL(path); }
    bool served(const std::string& line) const {
        std::stringstream lines(engine_->log());
        for (std::string l; std::getline(lines, l);)
            if (l == line) return true;
        return false;
    }

    ZelMainViewController& screen() { return *mainWindow().mainViewController; }
    ZelSearchViewController& home() { return static_cast<ZelSearchViewController&>(*screen().searchVC); }
    ui::ViewController* current() { return screen().currntViewController; }
    bool inRightArea(ui::ViewController* page) {
        return page && page->isViewLoaded() && page->view()->superview() == screen().rightView;
    }
    static ui::View* named(ui::ViewController& page, const char* name) {
        return page.view()->findChild<ui::View*>(QString::fromLatin1(name));
    }
    // The "listclick" reports with "history" the statistics stand-in has seen.
    std::size_t historyRowReports() const {
        const auto targets = statisticsTargets("/Tiko/event");
        return std::count_if(targets.begin(), targets.end(), [](const std::string& t) {
            return t.find("event=listclick") != std::string::npos && t.find("parm1=history") != std::string::npos;
        });
    }
    // Opens the pop-up of `more` and clicks its web history row.
    template <class Page>
    void openWebHistoryThrough(Page& page) {
        click(*page.historyButton());
        auto* popUp = page.webToolBar();
        ASSERT_NE(popUp, nullptr);
        click(*popUp->historyRowView());
    }
    // The web-history page's row showing `url`, or null.
    ZelWebHistoryCellView* rowOf(ZelWebHistoryController& page, const std::string& url) {
        ui::TableView* table = page.tableView();
        for (long i = 0; i < table->numberOfRows(); ++i)
            if (auto* row = dynamic_cast<ZelWebHistoryCellView*>(table->viewAt(i, 0, true));
                row && row->urlLabel()->stringValue() == url)
                return row;
        return nullptr;
    }

};

TEST_F(WebNotesRoutingBrowser, TheWebHistoryFromThePopUpItsRowsAndItsBackButton) {
    // One visited page of the other site, stored before the pop-up is used.
    auto& store = ZelWebNoteManager::shareInstance();
    auto visited = std::make_shared<corbelle::ZelWebHistoryEntity>();
    visited->webURL = otherURL("/other.html");
    visited->webTitle = "Other site";
    visited->keyword = "other";
    visited->code = "c1";
    visited->rtype = "media";
    visited->time = 1.7e9;
    store.dispatch_currentQueue().sync([&] { store.insertWebEntity(visited, true); });

    // From the home, with no result page open: the pop-up's row reports and opens the
    // web history; its back button shows the home.
    openWebHistoryThrough(home());
    ASSERT_TRUE(runUntil([&] { return historyRowReports() >= 1; }));
    EXPECT_EQ(historyRowReports(), 1u);
    ZelWebHistoryController* notes = screen().webHistoryController.get();
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(current(), notes);
    EXPECT_TRUE(inRightArea(notes));
    click(*named(*notes, "backButton"));
    EXPECT_EQ(current(), screen().searchVC.get());
    EXPECT_FALSE(inRightArea(notes));

    // A row opens a new result page on its address, which the browser loads.
    openWebHistoryThrough(home());
    notes = screen().webHistoryController.get();
    ASSERT_EQ(current(), notes);
    ZelWebHistoryCellView* row = rowOf(*notes, otherURL("/other.html"));
    ASSERT_NE(row, nullptr);
    click(*row->bottomView());
    ZelSearchResultViewController* page = screen().searchResultViewController.get();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(current(), page);
    EXPECT_TRUE(inRightArea(page));
    EXPECT_FALSE(inRightArea(notes));
    EXPECT_EQ(page->urlStr(), std::optional<std::string>(otherURL("/other.html")));
    EXPECT_EQ(page->keyword, std::optional<std::string>("other"));
    EXPECT_EQ(page->resourceFrom, corbelle::KXReportCommon::SearchFrom::HISTORY);
    EXPECT_FALSE(page->mindEntity->isLoadPage);
    ASSERT_TRUE(runUntil([&] { return page->currentMainFrameURL() == otherURL("/other.html"); }))
        << page->currentMainFrameURL() << "\n" << engine_->log();
    EXPECT_TRUE(served("127.0.0.2 /other.html")) << engine_->log();

    // The page's own pop-up leads to the web history again; back returns to the page.
    openWebHistoryThrough(*page);
    ASSERT_TRUE(runUntil([&] { return historyRowReports() >= 3; }));
    ZelWebHistoryController* again = screen().webHistoryController.get();
    EXPECT_NE(again, notes);
    EXPECT_EQ(current(), again);
    click(*named(*again, "backButton"));
    EXPECT_EQ(current(), page);
    EXPECT_EQ(screen().searchResultViewController.get(), page);
    EXPECT_TRUE(inRightArea(page));
    EXPECT_FALSE(inRightArea(again));
}

}  // namespace
}  // namespace brivano_test
