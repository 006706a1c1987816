// The media result list: the rows of a reply, opening and closing sites by identity,
// "显示更多", the group rows' heights and sources, the wheel over an open site and a
// source's download button reaching the owner with the very source entity.
#include "SnifferListsFixture.hpp"

#include <QPointer>

#include <string>
#include <vector>

namespace brivano_test {
namespace {

using namespace brivano;
namespace ui = platform::ui;

// The rows as text: a site by its name, a group row as "[n]", or "[n+]" when it is
// tall enough for a "显示更多" row below its n sources.
std::vector<std::string> rowsOf(ZelSnifferResultView& list) {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < list.dataSoure.size(); ++r) {
        if (const auto* site = std::get_if<ZelSearchMediaSiteEntityRef>(&list.dataSoure[r])) {
            out.push_back(*(*site)->name);
            continue;
        }
        const auto& sources = std::get<std::vector<ZelSearchMediaEntityRef>>(list.dataSoure[r]);
        const double height = list.tableView()->rectOfRow(long(r)).height;
        std::string text = "[" + std::to_string(sources.size());
        if (height == double(sources.size()) * 64 + 41) text += "+";
        else EXPECT_EQ(height, double(sources.size()) * 64) << "row " << r;
        out.push_back(text + "]");
    }
    EXPECT_EQ(list.tableView()->numberOfRows(), long(list.dataSoure.size()));
    return out;
}

using Rows = std::vector<std::string>;

class SnifferResultList : public SnifferListsFixture {
protected:
    ZelSnifferResultView* makeList(double height = 600) {
        return host(new ZelSnifferResultView({0, 0, kPanelWidth, height}));
    }
    // Selects a row as a click does (-1: none); the table tells the list only of changes.
    void select(ZelSnifferResultView& list, long row) {
        list.tableView()->selectRow(row);
        settle();
    }
};

TEST_F(SnifferResultList, OpeningAndClosingSitesByIdentity) {
    // Sites A (2 sources), B (3) and C (6).
    struct Step {
        const char* what;
        long select;  // -1: no row; -2: refill with the same sites; -3: refill with others
        Rows rows;
        std::vector<bool> open;  // isOpen of A, B, C
        const char* last;        // name of lastOpenEnity ("" none)
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the last site appends its group",
         {{"open C", 2, {"A", "B", "C", "[4+]"}, {false, false, true}, "C"}}},
        {"a middle site inserts its group",
         {{"open B", 1, {"A", "B", "[3]", "C"}, {false, true, false}, "B"}}},
        {"opening B closes A",
         {{"open A", 0, {"A", "[2]", "B", "C"}, {true, false, false}, "A"},
          {"open B", 2, {"A", "B", "[3]", "C"}, {false, true, false}, "B"},
          // The selection stayed at row 2 (now B's group): a click on B is a change
          // and closes it; lastOpenEnity stays.
          {"close B", 1, {"A", "B", "C"}, {false, false, false}, "B"}}},
        {"a click on the selected row changes nothing",
         {{"open A", 0, {"A", "[2]", "B", "C"}, {true, false, false}, "A"},
          {"A again", 0, {"A", "[2]", "B", "C"}, {true, false, false}, "A"}}},
        {"a selected group row only reloads",
         {{"open A", 0, {"A", "[2]", "B", "C"}, {true, false, false}, "A"},
          {"the group", 1, {"A", "[2]", "B", "C"}, {true, false, false}, "A"},
          {"no row", -1, {"A", "[2]", "B", "C"}, {true, false, false}, "A"}}},
        {"a refill drops the groups and keeps the flags",
         {{"open C", 2, {"A", "B", "C", "[4+]"}, {false, false, true}, "C"},
          {"refill", -2, {"A", "B", "C"}, {false, false, true}, "C"},
          // C is flagged open without a group: a click shows its sources.
          {"no row", -1, {"A", "B", "C"}, {false, false, true}, "C"},
          {"C opens", 2, {"A", "B", "C", "[4+]"}, {false, false, true}, "C"}}},
        // The refill clears the selection: the site now at the selected index (the one
        // that was open) opens on its first click, refill after refill.
        {"the site open at a refill opens on the next click",
         {{"open B", 1, {"A", "B", "[3]", "C"}, {false, true, false}, "B"},
          {"refill", -2, {"A", "B", "C"}, {false, true, false}, "B"},
          {"B opens", 1, {"A", "B", "[3]", "C"}, {false, true, false}, "B"},
          {"refill", -2, {"A", "B", "C"}, {false, true, false}, "B"},
          {"B opens again", 1, {"A", "B", "[3]", "C"}, {false, true, false}, "B"},
          {"others", -3, {"D", "E"}, {false, true, false}, "B"},
          {"E opens", 1, {"D", "E", "[1]"}, {false, true, false}, "E"},
          {"others again", -3, {"D", "E"}, {false, true, false}, "E"},
          {"E opens again", 1, {"D", "E", "[1]"}, {false, true, false}, "E"}}},
        {"a stale open flag removes no site row",
         {{"open A", 0, {"A", "[2]", "B", "C"}, {true, false, false}, "A"},
          {"refill", -2, {"A", "B", "C"}, {true, false, false}, "A"},
          {"open B", 1, {"A", "B", "[3]", "C"}, {false, true, false}, "B"}}},
        {"the earlier site absent: nothing is closed",
         {{"open A", 0, {"A", "[2]", "B", "C"}, {true, false, false}, "A"},
          {"others", -3, {"D", "E"}, {true, false, false}, "A"},
          {"no row", -1, {"D", "E"}, {true, false, false}, "A"},
          {"open E", 1, {"D", "E", "[1]"}, {true, false, false}, "E"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windows.clear();
        auto* list = makeList();
        const std::vector<ZelSearchMediaSiteEntityRef> sites{mediaSite("A", 2), mediaSite("B", 3), mediaSite("C", 6)};
        const std::vector<ZelSearchMediaSiteEntityRef> others{mediaSite("D", 0), mediaSite("E", 1)};
        list->setDataSoureArray(sites);
        for (const auto& s : c.steps) {
            SCOPED_TRACE(s.what);
            if (s.select == -2)
                list->setDataSoureArray(sites);
            else if (s.select == -3)
                list->setDataSoureArray(others);
            else
                select(*list, s.select);
            EXPECT_EQ(rowsOf(*list), s.rows);
            EXPECT_EQ((std::vector<bool>{sites[0]->isOpen, sites[1]->isOpen, sites[2]->isOpen}), s.open);
            EXPECT_EQ(list->lastOpenEnity ? *list->lastOpenEnity->name : std::string(), s.last);
        }
    }
}

TEST_F(SnifferResultList, SitesAreToldApartByIdentityNotByValue) {
    // X2 is a copy of X: the same texts and sources.
    auto* list = makeList();
    const auto x = mediaSite("X", 2);
    const auto x2 = std::make_shared<corbelle::ZelSearchMediaSiteEntity>(*x);
    list->setDataSoureArray(std::vector<ZelSearchMediaSiteEntityRef>{x, x2});
    select(*list, 1);  // X2, the last row: appended
    EXPECT_EQ(rowsOf(*list), (Rows{"X", "X", "[2]"}));
    select(*list, 0);  // X: inserted below it, X2's group (row 3 now) goes
    EXPECT_EQ(rowsOf(*list), (Rows{"X", "[2]", "X"}));
    EXPECT_TRUE(x->isOpen);
    EXPECT_FALSE(x2->isOpen);
    EXPECT_EQ(list->lastOpenEnity, x);
    // The group row shows X's own sources.
    const auto& group = std::get<std::vector<ZelSearchMediaEntityRef>>(list->dataSoure[1]);
    EXPECT_EQ(group[0].get(), &(*x->dllist)[0]);
    EXPECT_EQ(group[1].get(), &(*x->dllist)[1]);
    // Closing X2 later finds X2, not X.
    select(*list, 2);
    EXPECT_EQ(rowsOf(*list), (Rows{"X", "X", "[2]"}));
    select(*list, 1);
    EXPECT_EQ(rowsOf(*list), (Rows{"X", "X"}));
    EXPECT_FALSE(x2->isOpen);
}

TEST_F(SnifferResultList, SitesOfFourFiveAndSevenSourcesByClicks) {
    auto* list = makeList(500);
    const std::vector<ZelSearchMediaSiteEntityRef> sites{mediaSite("四", 4), mediaSite("五", 5), mediaSite("七", 7)};
    list->setDataSoureArray(sites);
    ASSERT_EQ(rowsOf(*list), (Rows{"四", "五", "七"}));
    for (long r = 0; r < 3; ++r) EXPECT_EQ(list->tableView()->rectOfRow(r), (ui::Rect{0, 62.0 * double(r), kPanelWidth, 62}));

    // The second site: a 297-point group row with four sources and "显示更多".
    click(*list->tableView()->viewAt(1, 0, true));
    ASSERT_EQ(rowsOf(*list), (Rows{"四", "五", "[4+]", "七"}));
    EXPECT_EQ(list->tableView()->rectOfRow(2), (ui::Rect{0, 124, kPanelWidth, 297}));
    auto* group = dynamic_cast<ZelSnifferResultGroupCellView*>(list->tableView()->viewAt(2, 0, true));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->index, 2);
    EXPECT_TRUE(group->isNeedOpen);
    EXPECT_EQ(group->tableView()->numberOfRows(), 5);
    EXPECT_NE(dynamic_cast<ZelSnifferMoreCellView*>(group->tableView()->viewAt(4, 0, true)), nullptr);
    // The inner scroll view fills the row.
    EXPECT_EQ(group->scrollView()->frame(), (ui::Rect{0, 0, kPanelWidth, 297}));
    // The open site's row is tinted.
    auto* second = dynamic_cast<ZelSnifferResultCellView*>(list->tableView()->viewAt(1, 0, true));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->layerStyle().backgroundColor, ui::Color::rgb255(244, 251, 255));

    // "显示更多": 320 points with all five.
    auto* more = dynamic_cast<ZelSnifferMoreCellView*>(group->tableView()->viewAt(4, 0, true));
    click(*more->moreButton());
    ASSERT_EQ(rowsOf(*list), (Rows{"四", "五", "[5]", "七"}));
    EXPECT_EQ(list->tableView()->rectOfRow(2).height, 320);
    EXPECT_FALSE(sites[1]->isNeedOpen);
    auto* full = dynamic_cast<ZelSnifferResultGroupCellView*>(list->tableView()->viewAt(2, 0, true));
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(full->isNeedOpen);
    EXPECT_EQ(full->tableView()->numberOfRows(), 5);

    // The third site: its group below it, the second closed and no longer tinted.
    click(*list->tableView()->viewAt(3, 0, true));
    ASSERT_EQ(rowsOf(*list), (Rows{"四", "五", "七", "[4+]"}));
    EXPECT_FALSE(sites[1]->isOpen);
    EXPECT_TRUE(sites[2]->isOpen);
    EXPECT_EQ(list->lastOpenEnity, sites[2]);
    for (long r = 0; r < 3; ++r) {
        auto* row = dynamic_cast<ZelSnifferResultCellView*>(list->tableView()->viewAt(r, 0, true));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->layerStyle().backgroundColor, r == 2 ? ui::Color::rgb255(244, 251, 255) : ui::Color::clear()) << r;
    }
}

TEST_F(SnifferResultList, WheelOverAnOpenGroupScrollsTheList) {
    auto* list = makeList(300);
    list->setDataSoureArray(std::vector<ZelSearchMediaSiteEntityRef>{mediaSite("A", 9), mediaSite("B", 2), mediaSite("C", 2)});
    select(*list, 0);
    ASSERT_EQ(rowsOf(*list), (Rows{"A", "[4+]", "B", "C"}));
    auto* group = dynamic_cast<ZelSnifferResultGroupCellView*>(list->tableView()->viewAt(1, 0, true));
    ASSERT_NE(group, nullptr);
    auto* source = group->tableView()->viewAt(1, 0, true);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(list->scrollView()->scrollY(), 0);
    wheel(window(), centreOf(*source), -2);
    EXPECT_GT(list->scrollView()->scrollY(), 0);
    EXPECT_EQ(group->scrollView()->scrollY(), 0);
}

TEST_F(SnifferResultList, DownloadButtonsHandTheOwnerTheVerySource) {
    auto* list = makeList();
    const auto site = mediaSite("S", 6);
    list->setDataSoureArray(std::vector<ZelSearchMediaSiteEntityRef>{mediaSite("R", 1), site});
    std::vector<ZelSearchMediaEntityRef> handed;
    list->downloadAction = [&](const ZelSearchMediaEntityRef& e) { handed.push_back(e); };
    select(*list, 1);
    auto group = [&] { return dynamic_cast<ZelSnifferResultGroupCellView*>(list->tableView()->viewAt(2, 0, true)); };
    ASSERT_NE(group(), nullptr);
    auto button = [&](long row) {
        auto* cell = dynamic_cast<ZelSnifferResultDetailCellView*>(group()->tableView()->viewAt(row, 0, true));
        EXPECT_NE(cell, nullptr);
        return cell->downloadImg();
    };
    click(*button(2));
    click(*button(0));
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].get(), &(*site->dllist)[2]);
    EXPECT_EQ(handed[1].get(), &(*site->dllist)[0]);
    // A click beside the button selects nothing in the list and starts nothing.
    auto* source = group()->tableView()->viewAt(3, 0, true);
    click(window(), {centreOf(*source).x - 100, centreOf(*source).y});
    EXPECT_EQ(handed.size(), 2u);
    EXPECT_EQ(list->tableView()->selectedRow(), 1);
    EXPECT_TRUE(site->isOpen);
    // Without a downloadAction the click is dropped.
    list->downloadAction = nullptr;
    click(*button(1));
    EXPECT_EQ(handed.size(), 2u);
}

TEST_F(SnifferResultList, SitesWithoutOrWithEmptySourcesAndNoList) {
    auto* list = makeList();
    const auto none = mediaSite("N", -1);
    const auto empty = mediaSite("E", 0);
    list->setDataSoureArray(std::vector<ZelSearchMediaSiteEntityRef>{none, empty, mediaSite("F", 5)});
    select(*list, 0);
    EXPECT_EQ(rowsOf(*list), (Rows{"N", "[0]", "E", "F"}));
    EXPECT_TRUE(none->isOpen);
    EXPECT_FALSE(none->isNeedOpen);
    // "显示更多" for a site without sources changes nothing.
    list->openMoreMsg(1);
    EXPECT_EQ(rowsOf(*list), (Rows{"N", "[0]", "E", "F"}));
    // An empty list of sources: a 0-point group, closed like any other.
    select(*list, 2);
    EXPECT_EQ(rowsOf(*list), (Rows{"N", "E", "[0]", "F"}));
    EXPECT_FALSE(none->isOpen);
    select(*list, 1);
    EXPECT_EQ(rowsOf(*list), (Rows{"N", "E", "F"}));
    // "显示更多" asked for a site row, or past the end: nothing.
    list->openMoreMsg(0);
    list->openMoreMsg(7);
    EXPECT_EQ(rowsOf(*list), (Rows{"N", "E", "F"}));
    // No site list: no rows.
    list->setDataSoureArray(std::nullopt);
    EXPECT_EQ(list->tableView()->numberOfRows(), 0);
}

TEST_F(SnifferResultList, SiteRowsAreReusedAndGroupRowsMadeAnew) {
    auto* list = makeList();
    list->setDataSoureArray(std::vector<ZelSearchMediaSiteEntityRef>{mediaSite("A", 6), mediaSite("B", 1)});
    auto* first = list->tableView()->viewAt(0, 0, true);
    EXPECT_EQ(first->identifier(), "sniffer");
    select(*list, 0);
    auto* group = list->tableView()->viewAt(1, 0, true);
    EXPECT_TRUE(group->identifier().empty());
    // The site rows come back from the pool; the group row is a new view each reload.
    QPointer<ui::View> before(group);
    list->tableView()->reloadData();
    EXPECT_TRUE(before.isNull());
    std::vector<ui::View*> sitesNow{list->tableView()->viewAt(0, 0, true), list->tableView()->viewAt(2, 0, true)};
    EXPECT_TRUE(sitesNow[0] == first || sitesNow[1] == first);
}

}  // namespace
}  // namespace brivano_test
