// The web tool bar pop-up and its rows: row clicks through the pointer report
// "listclick" to the statistics stand-in (a loopback recorder behind the real
// reporter), tell the host and remove the pop-up; the rows' geometry; whether a held
// pop-up still shows; and the pop-up with its shadow against its golden.
#include "Brivano/classes/UI/Search/Views/ZelWebToolBar.hpp"

#include "PointerFixture.hpp"

#include "Corbelle/remote/KXReport.hpp"

#include "base/Clock.hpp"
#include "base/MainQueue.hpp"
#include "support/Golden.hpp"
#include "support/RequestRecorder.hpp"
#include "ui/Application.hpp"

#include <QFontMetricsF>
#include <QPointer>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivano::testing {
namespace {

namespace ui = platform::ui;
using namespace std::chrono_literals;

// The pop-up where the search pages put it: 132 x 74 with its top-right corner near
// the top-right of a 400 x 300 page.
// One recorder and reporter serve the whole suite (starting the recorder takes long).
struct WebToolBarFixture : PointerFixture {
    static inline std::unique_ptr<support::RequestRecorder> recorder;
    static inline std::unique_ptr<corbelle::KXReport> shared;
    static void SetUpTestSuite() {
        recorder = std::make_unique<support::RequestRecorder>();
        shared = std::make_unique<corbelle::KXReport>(corbelle::KXReport::Options{
            "127.0.0.1:" + std::to_string(recorder->port()), "127.0.0.1:9", nullptr, nullptr, std::nullopt});
    }
    static void TearDownTestSuite() {
        shared.reset();
        recorder.reset();
    }
    support::RequestRecorder& statistics = *recorder;
    corbelle::KXReport& reporter = *shared;
    ui::View* page = nullptr;
    QPointer<ZelWebToolBar> bar;

    void SetUp() override {
        PointerFixture::SetUp();
        page = window.contentView();
        page->setWantsLayer(true);
        page->setBackgroundColor(ui::Color::white());
        bar = new ZelWebToolBar({240, 200, 132, 74}, &reporter);
        page->addSubview(bar);
        QApplication::processEvents();
    }
    void TearDown() override { platform::mainQueue().runUntilIdle(); }

    // The centre of a row, in window points.
    ui::Point centreOf(ui::View* row) const {
        const ui::Rect r = row->convertRect(row->bounds(), nullptr);
        return {r.midX(), r.midY()};
    }
    // The "/Tiko/event" reports the stand-in has seen, as their request targets.
    std::vector<std::string> eventReports(std::size_t atLeast) const {
        std::vector<std::string> out;
        for (const auto& request : statistics.waitForRequests(atLeast))
            if (support::requestTarget(request).rfind("/Tiko/event?", 0) == 0) out.push_back(support::requestTarget(request));
        return out;
    }
};

bool hasQueryValue(const std::string& target, const std::string& keyEqualsValue) {
    const auto query = target.find('?');
    if (query == std::string::npos) return false;
    const std::string q = "&" + target.substr(query + 1) + "&";
    return q.find("&" + keyEqualsValue + "&") != std::string::npos;
}

TEST_F(WebToolBarFixture, RowClickReportsCallsTheActionAndRemovesThePopUp) {
    struct Case {
        const char* name;
        bool historyRow;
        bool actionSet;
        const char* location;
    };
    const Case cases[] = {
        {"history row", true, true, "history"},
        {"bookmarks row", false, true, "collect"},
        {"history row, no action", true, false, "history"},
        {"bookmarks row, no action", false, false, "collect"},
    };
    std::size_t reportsBefore = eventReports(0).size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!bar) {
            bar = new ZelWebToolBar({240, 200, 132, 74}, &reporter);
            page->addSubview(bar);
            QApplication::processEvents();
        }
        std::vector<bool> told;
        if (c.actionSet) bar->webToolBarAction = [&told](bool isHistory) { told.push_back(isHistory); };
        ASSERT_TRUE(ZelWebToolBar::isShownIn(bar, page));

        click(centreOf(c.historyRow ? bar->historyRowView() : bar->collectRowView()));

        if (c.actionSet) EXPECT_EQ(told, std::vector<bool>{c.historyRow});
        EXPECT_FALSE(ZelWebToolBar::isShownIn(bar, page)) << "removed at once";
        const auto reports = eventReports(reportsBefore + 1);
        ASSERT_EQ(reports.size(), reportsBefore + 1);
        EXPECT_TRUE(hasQueryValue(reports.back(), "event=listclick")) << reports.back();
        EXPECT_TRUE(hasQueryValue(reports.back(), std::string("parm1=") + c.location)) << reports.back();
        reportsBefore = reports.size();
        // The fade of the removal, then the pop-up that belongs to no one is gone.
        ui::MainQueueDriver::advance(300ms);
        platform::mainQueue().runUntilIdle();
        EXPECT_TRUE(bar.isNull());
    }
}

TEST_F(WebToolBarFixture, HeldPopUpCountsAsShownOnlyWhileInThePagesView) {
    const std::size_t reportsBefore = eventReports(0).size();
    EXPECT_TRUE(ZelWebToolBar::isShownIn(bar, page));
    EXPECT_FALSE(ZelWebToolBar::isShownIn(QPointer<ZelWebToolBar>(), page));
    auto* other = new ui::View({0, 0, 50, 50});
    page->addSubview(other);
    other->addSubview(bar);
    EXPECT_TRUE(ZelWebToolBar::isShownIn(bar, page)) << "deeper in the page's tree";
    ui::View elsewhere({0, 0, 200, 200}); // another page's view
    elsewhere.addSubview(bar);
    EXPECT_FALSE(ZelWebToolBar::isShownIn(bar, page));
    EXPECT_TRUE(ZelWebToolBar::isShownIn(bar, &elsewhere));
    page->addSubview(bar);
    bar->historyClicked(); // chosen without the pointer, as a host's own path may do
    EXPECT_FALSE(ZelWebToolBar::isShownIn(bar, page)) << "a pop-up that removed itself is not shown";
    EXPECT_EQ(eventReports(reportsBefore + 1).size(), reportsBefore + 1);
}

TEST_F(WebToolBarFixture, RowsSeparatorAndShadowAsLaidOut) {
    struct RowCase {
        const char* name;
        ZelImgButton* row;
        ui::Rect frame;
        const char* text;
        const char* image;
    };
    const RowCase rows[] = {
        {"history", bar->historyRowView(), {0, 37, 132, 37}, "网页浏览历史", "ic_web_history"},
        {"bookmarks", bar->collectRowView(), {0, 0, 132, 37}, "网址收藏夹", "ic_web_collect"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.row->frame(), r.frame);
        EXPECT_EQ(r.row->superview(), bar.data());
        // Distances below the row's top edge, measured in the page.
        const ui::Rect row = r.row->convertRect(r.row->bounds(), page);
        const ui::Rect label = r.row->historyLabel()->convertRect(r.row->historyLabel()->bounds(), page);
        const ui::Rect icon = r.row->imgView()->convertRect(r.row->imgView()->bounds(), page);
        EXPECT_DOUBLE_EQ(row.maxY() - label.maxY(), 10.5);
        EXPECT_DOUBLE_EQ(row.maxY() - icon.maxY(), 12);
        EXPECT_DOUBLE_EQ(label.x - row.x, 34);
        EXPECT_DOUBLE_EQ(icon.x - row.x, 13);
        EXPECT_EQ(icon.size(), (ui::Size{13, 13}));
        EXPECT_EQ(r.row->historyLabel()->stringValue(), r.text);
        EXPECT_TRUE(sameImage(r.row->imgView()->image(), ui::Image::named(r.image)));
        // Exactly as wide as its text needs: the whole text fits, nothing is left over.
        const double advance = QFontMetricsF(r.row->historyLabel()->font()).horizontalAdvance(QString::fromUtf8(r.text));
        EXPECT_GE(label.width, advance);
        EXPECT_LT(label.width, advance + 8);
        EXPECT_EQ(r.row->historyLabel()->frame().size(), r.row->historyLabel()->fittingSize());
    }
    EXPECT_EQ(bar->lineView()->frame(), (ui::Rect{10, 36.5, 112, 1}));
    ASSERT_TRUE(bar->shadow());
    EXPECT_EQ(bar->shadow()->offset, (ui::Size{0, -2}));
    EXPECT_EQ(bar->shadow()->blurRadius, 5);
    EXPECT_EQ(bar->shadow()->color, ui::Color::named("grayColor"));
}

TEST_F(WebToolBarFixture, PopUpWithItsShadowMatchesGolden) {
    ASSERT_TRUE(support::pinnedFontsInstalled());
    // The pop-up and 16 points around it, where its shadow falls.
    const QRect around = bar->geometry().adjusted(-16, -16, 16, 16);
    const QImage shot = page->grab(around).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(support::matchesGolden(shot, "tests/Brivano/webnote_views/golden/web_tool_bar.png"));
}

} // namespace
} // namespace brivano::testing
