// The software list in a window of the panel's width on the application's screens
// (the fixture's virtual clock, no engine): rows and heights by the entities' flags,
// clicks on row bodies and icons through the window, row reuse, and the golden.
#include "SnifferSoftSupport.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace brivano::testing {
namespace {

namespace ui = platform::ui;

constexpr double kPanelWidth = 322;
constexpr double kPanelHeight = 563; // the panel's height below its 61-point top bar

class SnifferSoftList : public brivano_test::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        if (IsSkipped()) return;
        launchScreens();
        list = new ZelSnifferSoftResultView({0, 0, kPanelWidth, kPanelHeight});
        host = std::make_unique<brivano_test::HostWindow>(list, kPanelWidth, kPanelHeight);
        settle();
    }
    void TearDown() override {
        host.reset();
        AppFixture::TearDown();
    }

    // Entities named "软件 1" ... from site "站点 1" ..., all folded.
    static std::vector<ZelSoftEntityRef> softwares(int n) {
        std::vector<ZelSoftEntityRef> out;
        for (int i = 1; i <= n; ++i) {
            const std::string k = std::to_string(i);
            out.push_back(softEntity({{"sitename", "站点 " + k}, {"name", "软件 " + k}, {"version", "v" + k}}));
        }
        return out;
    }
    void show(std::vector<ZelSoftEntityRef> entities) {
        list->setDataSoureArray(std::move(entities));
        settle();
    }

    ZelSnifferSoftCellView* cell(long row) {
        return dynamic_cast<ZelSnifferSoftCellView*>(list->tableView()->viewAt(row, 0, true));
    }
    std::vector<double> heights() const {
        std::vector<double> out;
        for (long r = 0; r < list->tableView()->numberOfRows(); ++r) out.push_back(list->tableView()->rectOfRow(r).height);
        return out;
    }
    // Whether row `row` shows its entity unfolded: detail panel in the row, body on the
    // upper half, tinted.
    ::testing::AssertionResult unfolded(long row) {
        ZelSnifferSoftCellView* c = cell(row);
        if (!c) return ::testing::AssertionFailure() << "no view for row " << row;
        const bool detail = c->detailView()->superview() == c;
        const bool upper = c->downloadView()->frame() == ui::Rect{0, 62, kPanelWidth, 62};
        const bool tinted = c->downloadView()->backgroundColor() == rgbColor(244, 251, 255);
        if (detail && upper && tinted && c->frame().height == 124) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "row " << row << ": detail " << detail << ", upper " << upper
                                             << ", tinted " << tinted << ", height " << c->frame().height;
    }

    ZelSnifferSoftResultView* list = nullptr;
    std::unique_ptr<brivano_test::HostWindow> host;
};

TEST_F(SnifferSoftList, AbsentAndEmptyListsHaveNoRows) {
    list->setDataSoureArray(softwares(2));
    EXPECT_EQ(list->tableView()->numberOfRows(), 2);
    EXPECT_EQ(list->tableView()->columns(),
              (std::vector<std::pair<std::string, double>>{{"snifferSoft", kPanelWidth}}));
    list->setDataSoureArray(std::nullopt);
    EXPECT_EQ(list->tableView()->numberOfRows(), 0);
    list->setDataSoureArray(std::vector<ZelSoftEntityRef>{});
    EXPECT_EQ(list->tableView()->numberOfRows(), 0);
    // Selecting a row that is not there changes nothing.
    list->selectCellView(0);
    list->selectCellView(-1);
    EXPECT_EQ(list->tableView()->numberOfRows(), 0);
}

TEST_F(SnifferSoftList, AnEntityAlreadyOpenShowsUnfoldedAtOnce) {
    auto entities = softwares(3);
    entities[1]->open = true;
    entities[1]->size = "12.5MB";
    show(entities);
    EXPECT_EQ(heights(), (std::vector<double>{62, 124, 62}));
    EXPECT_TRUE(unfolded(1));
    EXPECT_EQ(cell(1)->detailView()->versionLabel()->stringValue(), "版本: v2");
    EXPECT_EQ(cell(1)->detailView()->sizeLabel()->stringValue(), "大小: 12.5MB");
    EXPECT_FALSE(unfolded(0));
    EXPECT_EQ(cell(0)->downloadView()->backgroundColor(), ui::Color::white());
    // Each row knows its number and its entity.
    for (long r = 0; r < 3; ++r) {
        EXPECT_EQ(cell(r)->index, r);
        EXPECT_EQ(cell(r)->thisAppEntity, entities[std::size_t(r)]);
        EXPECT_EQ(cell(r)->identifier(), "snifferSoft");
    }
}

TEST_F(SnifferSoftList, BodyClicksUnfoldAndFoldAndRowsStayOpenTogether) {
    auto entities = softwares(6);
    show(entities);
    // Two clicks on one row's body: open, then closed again.
    click(*cell(0)->downloadView());
    EXPECT_TRUE(entities[0]->open);
    EXPECT_TRUE(unfolded(0));
    click(*cell(0)->downloadView());
    EXPECT_FALSE(entities[0]->open);
    EXPECT_FALSE(unfolded(0));
    EXPECT_EQ(heights(), (std::vector<double>(6, 62)));
    // Row 2, then row 5: both stay open.
    click(*cell(2)->downloadView());
    click(*cell(5)->downloadView());
    EXPECT_EQ(heights(), (std::vector<double>{62, 62, 124, 62, 62, 124}));
    EXPECT_TRUE(unfolded(2));
    EXPECT_TRUE(unfolded(5));
    for (long r : {0, 1, 3, 4}) EXPECT_FALSE(unfolded(r)) << r;
    // selectCellView does what a click does.
    list->selectCellView(2);
    EXPECT_EQ(heights(), (std::vector<double>{62, 62, 62, 62, 62, 124}));
    // A new array of the same objects keeps them as they are.
    show({entities[5], entities[0]});
    EXPECT_EQ(heights(), (std::vector<double>{124, 62}));
    EXPECT_TRUE(unfolded(0));
    EXPECT_EQ(cell(0)->nameLabel()->stringValue(), "软件 6");
}

TEST_F(SnifferSoftList, TheIconOfAFoldedRowDownloadsOnceAndLeavesItFolded) {
    auto entities = softwares(3);
    show(entities);
    // Without a downloadAction, the icon does nothing.
    click(*cell(1)->downloadImg());
    EXPECT_FALSE(entities[1]->open);
    std::vector<ZelSoftEntityRef> downloads;
    list->downloadAction = [&](const ZelSoftEntityRef& e) { downloads.push_back(e); };
    // The action reaches rows when they are configured.
    list->tableView()->reloadData();
    settle();
    click(*cell(1)->downloadImg());
    EXPECT_EQ(downloads, (std::vector<ZelSoftEntityRef>{entities[1]}));
    EXPECT_FALSE(entities[1]->open);
    EXPECT_EQ(heights(), (std::vector<double>{62, 62, 62}));
    EXPECT_FALSE(unfolded(1));
}

TEST_F(SnifferSoftList, AReusedRowKeepsItsTextsForAnEntityWithoutSiteName) {
    std::vector<ZelSoftEntityRef> downloads;
    list->downloadAction = [&](const ZelSoftEntityRef& e) { downloads.push_back(e); };
    show(softwares(1));
    ZelSnifferSoftCellView* first = cell(0);
    auto bare = softEntity({{"name", "无来源软件"}});
    show({bare});
    ASSERT_EQ(cell(0), first) << "the row view is reused";
    EXPECT_EQ(first->nameLabel()->stringValue(), "软件 1");
    EXPECT_EQ(first->fromLable()->stringValue(), "来源 : 站点 1");
    click(*first->downloadImg());
    EXPECT_EQ(downloads, (std::vector<ZelSoftEntityRef>{bare}));
    // Its body still unfolds it (the flag lives in the new entity).
    click(*first->downloadView());
    EXPECT_TRUE(bare->open);
    EXPECT_EQ(heights(), (std::vector<double>{124}));
}

TEST_F(SnifferSoftList, LooksAsTheGoldenWithAnOpenRow) {
    auto entities = softwares(4);
    entities[0]->name = "迅雷极速版";
    entities[0]->siteName = "华军软件园";
    entities[1]->name = "<b>破解版</b> 播放器"; // the service's text, shown as it is
    entities[1]->open = true;
    entities[1]->version = "7.9.44.5056";
    entities[1]->size = "45.6MB";
    entities[1]->update_time = "2016-08-01";
    entities[1]->os_bit = "32/64";
    entities[1]->os_version = "WinXP/Win7/Win8/Win10";
    show(entities);
    EXPECT_TRUE(matchesGolden(host->window, "tests/Brivano/sniffer_soft/golden/software_list_open.png"));
}

} // namespace
} // namespace brivano::testing
