// The rows of the sniffer lists on their own: the site group's inner table, the site
// row's texts and tint, the "显示更多" row, and the resource row's separator, hover and
// plain-text title.
#include "SnifferListsFixture.hpp"

#include <QWidget>

#include <string>
#include <vector>

namespace brivano_test {
namespace {

using namespace brivano;
namespace ui = platform::ui;

// Looks at direct subviews only and goes by object name, so it also works for a row that has not
// created its separator yet.
bool hasLine(const ui::View& v) {
    for (const ui::View* sub : v.subviews())
        if (sub->objectName() == QStringLiteral("lineView")) return true;
    return false;
}

// Unlike hasLine, this reveals a second separator added on top of the first.
int lineCount(const ui::View& v) {
    int n = 0;
    for (const ui::View* sub : v.subviews())
        if (sub->objectName() == QStringLiteral("lineView")) ++n;
    return n;
}

// Each reference shares ownership of the site but points at the element inside its dllist, so it
// keeps the site alive and can be compared by address with the original source. The loop must bind
// by reference, as a copy's address would dangle. The site must have a dllist, and growing or
// shrinking that list afterwards can invalidate the pointers.
std::vector<ZelSearchMediaEntityRef> sourcesOf(const ZelSearchMediaSiteEntityRef& site) {
    std::vector<ZelSearchMediaEntityRef> out;
    for (auto& e : *site->dllist) out.emplace_back(site, &e);
    return out;
}

class SnifferGroup : public SnifferListsFixture {
protected:
    ZelSnifferResultGroupCellView* makeGroup(double height) {
        return host(new ZelSnifferResultGroupCellView({0, 0, kPanelWidth, height}));
    }
};

// The "显示更多" row is added only when it is asked for and there are sources to follow. The last
// source has a separator only when no such row comes after it: three sources without it give lines
// false, false, true, while four with it give none.
TEST_F(SnifferGroup, InnerRowsHeightsAndSeparators) {
    struct Case {
        const char* name;
        int sources;  // -1: no list
        bool needOpen;
        std::vector<double> heights;
        std::vector<bool> lines;  // per source row
    };
    const Case cases[] = {
        {"four with more", 4, true, {62, 62, 62, 62, 40}, {false, false, false, false}},
        {"three without", 3, false, {62, 62, 62}, {false, false, true}},
        {"one without", 1, false, {62}, {true}},
        {"none with more", -1, true, {}, {}},
        {"empty with more", 0, true, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windows.clear();
        auto* group = makeGroup(297);
        // Set ahead of the data, so that filling the inner table already knows whether to add the
        // extra row. Four sources then make five rows, 4 * 62 + 40 = 288 points, which fit in the
        // 297 of the group.
        group->isNeedOpen = c.needOpen;
        // No list and an empty list are separate inputs, and both must give an empty table even
        // with the flag set.
        if (c.sources >= 0) group->setDataSoureArray(sourcesOf(mediaSite("G", c.sources)));
        else group->setDataSoureArray(std::nullopt);
        settle();
        ui::TableView& table = *group->tableView();
        ASSERT_EQ(table.numberOfRows(), long(c.heights.size()));
        for (std::size_t r = 0; r < c.heights.size(); ++r) EXPECT_EQ(table.rectOfRow(long(r)).height, c.heights[r]) << r;
        // Covers source rows only; the "显示更多" row is of another class and is checked further down.
        for (std::size_t r = 0; r < c.lines.size(); ++r) {
            auto* row = dynamic_cast<ZelSnifferResultDetailCellView*>(table.viewAt(long(r), 0, true));
            ASSERT_NE(row, nullptr) << r;
            EXPECT_EQ(hasLine(*row), c.lines[r]) << r;
            EXPECT_EQ(row->index, long(r));
            EXPECT_EQ(row->titleLable()->stringValue(), "G-" + std::to_string(r));
            EXPECT_EQ(row->titleLable()->toolTip(), "G-" + std::to_string(r));
            EXPECT_EQ(row->identifier(), "snifferDetail");
        }
        if (c.needOpen && c.sources > 0) {
            // The sources take rows 0 to sources - 1, so the extra row's index equals their
            // number.
            auto* more = dynamic_cast<ZelSnifferMoreCellView*>(table.viewAt(c.sources, 0, true));
            ASSERT_NE(more, nullptr);
            EXPECT_EQ(more->frame().height, 40);
        }
    }
}

// A click clears isNeedOpen and then passes on the group's own index. Without an action the flag
// stays set, so the row remains available.
TEST_F(SnifferGroup, MoreRowCallsWithTheIndexOnlyWhenAsked) {
    struct Case {
        const char* name;
        bool withAction;
        bool onIcon;  // the disabled icon instead of the text
    };
    const Case cases[] = {{"text", true, false}, {"disabled icon", true, true}, {"no action", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windows.clear();
        auto* group = makeGroup(297);
        // An arbitrary value unlike any inner row index, so the action cannot have been given the
        // clicked row's index (4) by mistake.
        group->index = 7;
        group->isNeedOpen = true;
        std::vector<std::pair<long, bool>> calls;  // index, isNeedOpen at the call
        // Records the flag during the call, not after it: the owner must already see false when it
        // is told, since it may rebuild the rows from there.
        if (c.withAction) group->moreAction = [&](long i) { calls.push_back({i, group->isNeedOpen}); };
        group->setDataSoureArray(sourcesOf(mediaSite("G", 4)));
        auto* more = dynamic_cast<ZelSnifferMoreCellView*>(group->tableView()->viewAt(4, 0, true));
        ASSERT_NE(more, nullptr);
        // The icon is disabled as a control, yet a click on it has to count as a click on the
        // row's text.
        if (c.onIcon) {
            EXPECT_FALSE(more->moreImg()->isEnabled());
            click(*more->moreImg());
        } else {
            click(*more->moreButton());
        }
        if (c.withAction) {
            EXPECT_EQ(calls, (std::vector<std::pair<long, bool>>{{7, false}}));
            EXPECT_FALSE(group->isNeedOpen);
        } else {
            EXPECT_TRUE(calls.empty());
            EXPECT_TRUE(group->isNeedOpen);
        }
    }
}

// The row is fetched before the group has an action and still reaches the one set later, so the
// action is looked up at the click and not when the row is filled.
TEST_F(SnifferGroup, DownloadReachesTheSourceOnlyWithAnAction) {
    auto* group = makeGroup(3 * 64);
    const auto site = mediaSite("G", 3);
    group->setDataSoureArray(sourcesOf(site));
    auto* row = dynamic_cast<ZelSnifferResultDetailCellView*>(group->tableView()->viewAt(1, 0, true));
    ASSERT_NE(row, nullptr);
    click(*row->downloadImg());  // no action: nothing
    std::vector<corbelle::ZelSearchMediaEntity*> handed;
    group->downloadAction = [&](const ZelSearchMediaEntityRef& e) { handed.push_back(e.get()); };
    click(*row->downloadImg());
    row->downloadAction(9);  // past the end: nothing
    // Exactly one entry, with the address of the site's own second source: the click made before
    // the action was set is not delivered late, and index 9 adds nothing.
    EXPECT_EQ(handed, (std::vector<corbelle::ZelSearchMediaEntity*>{&(*site->dllist)[1]}));
    // The inner table's selection is ignored: a click on the row beside the button
    // starts nothing.
    click(window(), {centreOf(*row).x - 100, centreOf(*row).y});
    EXPECT_EQ(handed.size(), 1u);
}

// The row is new here, so the title left alone is the label's initial empty text. A row that had
// shown a name before would keep that name.
TEST_F(SnifferGroup, ASourceWithoutNameLeavesTheTitle) {
    auto* group = makeGroup(2 * 64);
    const auto site = mediaSite("G", 2);
    (*site->dllist)[1].name.reset();
    group->setDataSoureArray(sourcesOf(site));
    auto* row = dynamic_cast<ZelSnifferResultDetailCellView*>(group->tableView()->viewAt(1, 0, true));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->titleLable()->stringValue(), "");
    EXPECT_EQ(row->titleLable()->toolTip(), "");
}

class SnifferRows : public SnifferListsFixture {};

// The colour goes to the first place where the count occurs in the finished text, which need not
// be where the count was inserted.
TEST_F(SnifferRows, CountTextColoursTheFirstPlaceOfTheCount) {
    struct Case {
        std::string dlcount;
        std::string text;
        int blueAt;  // UTF-16 index
        int blueLength;
    };
    // "下载资源: " is six UTF-16 units, so "12" is blue at 6 and 7 of nine. For "个" only index 6 is
    // blue, not the closing "个" at 7. An empty count has no run at all.
    const Case cases[] = {
        {"0", "下载资源: 0个", 6, 1},
        {"12", "下载资源: 12个", 6, 2},
        {"资源", "下载资源: 资源个", 2, 2},  // its first place is inside "下载资源"
        {"个", "下载资源: 个个", 6, 1},
        {"", "下载资源: 个", -1, 0},
    };
    const ui::Color blue = ui::Color::rgb255(0, 153, 255);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dlcount);
        // Never hosted in a window, since only the label's text is read; the test therefore
        // deletes the cell itself at the end of the loop.
        auto* cell = new ZelSnifferResultCellView({0, 0, kPanelWidth, 62});
        corbelle::ZelSearchMediaSiteEntity site;
        site.dlcount = c.dlcount;
        cell->updateCellView(site);
        const ui::AttributedString shown = cell->countLabel()->attributedStringValue();
        EXPECT_EQ(shown.text, c.text);
        for (int i = 0; i < shown.length(); ++i) {
            const bool inRun = c.blueAt >= 0 && i >= c.blueAt && i < c.blueAt + c.blueLength;
            // Outside the run no colour may be set at all, which is stricter than expecting some
            // default colour.
            EXPECT_EQ(shown.colorAt(i), inRun ? std::optional<ui::Color>(blue) : std::nullopt) << i;
        }
        delete cell;
    }
}

// One cell goes through all the steps, as a reused row would. Texts change only for values that
// are present, but the tint is written on each update, so a closed site clears what an open one
// left.
TEST_F(SnifferRows, AbsentValuesLeaveTheLabelsAndTheTintFollowsTheSite) {
    auto* cell = host(new ZelSnifferResultCellView({0, 0, kPanelWidth, 62}));
    corbelle::ZelSearchMediaSiteEntity bare;
    cell->updateCellView(bare);
    EXPECT_EQ(cell->titleLabel()->stringValue(), "");
    EXPECT_EQ(cell->fromLabel()->stringValue(), "");
    EXPECT_EQ(cell->countLabel()->stringValue(), "");
    EXPECT_EQ(cell->layerStyle().backgroundColor, ui::Color::clear());

    struct Step {
        std::optional<std::string> name, sitename, dlcount;
        bool open;
        std::string title, from, count;
    };
    // The second step has no values and keeps all three texts of the first while losing the tint.
    // The third lacks only the site name, so "a.com" stays beside the new title and count.
    const Step steps[] = {
        {"甲", "a.com", "3", true, "甲", "来源: a.com", "下载资源: 3个"},
        {std::nullopt, std::nullopt, std::nullopt, false, "甲", "来源: a.com", "下载资源: 3个"},
        {"乙", std::nullopt, "5", true, "乙", "来源: a.com", "下载资源: 5个"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.title + " " + (s.open ? "open" : "closed"));
        corbelle::ZelSearchMediaSiteEntity site;
        site.name = s.name;
        site.sitename = s.sitename;
        site.dlcount = s.dlcount;
        site.isOpen = s.open;
        cell->updateCellView(site);
        EXPECT_EQ(cell->titleLabel()->stringValue(), s.title);
        EXPECT_EQ(cell->fromLabel()->stringValue(), s.from);
        EXPECT_EQ(cell->countLabel()->stringValue(), s.count);
        EXPECT_EQ(cell->layerStyle().backgroundColor, s.open ? ui::Color::rgb255(244, 251, 255) : ui::Color::clear());
    }
    EXPECT_EQ(cell->fromLabel()->lineBreakMode(), ui::LineBreakMode::TruncatingTail);
    // The label ends 2 points from the right edge. It covers 11 to 25 vertically and the title 34
    // to 53, so the two cannot overlap even though their widths do.
    EXPECT_EQ(cell->fromLabel()->frame(), (ui::Rect{kPanelWidth - 102, 11, 100, 14}));
    EXPECT_EQ(cell->titleLabel()->frame(), (ui::Rect{14, 34, kPanelWidth - 64, 19}));
}

// Both parts are centred on the 40-point height: 14.5 + 11 / 2 and 12.5 + 15 / 2 are both 20. The
// icon ends at 138, leaving 4 points before the text.
TEST_F(SnifferRows, MoreRowLayoutAndItsAction) {
    auto* more = host(new ZelSnifferMoreCellView({0, 0, kPanelWidth, 40}));
    EXPECT_EQ(more->moreImg()->frame(), (ui::Rect{125, 14.5, 13, 11}));
    EXPECT_EQ(more->moreButton()->frame(), (ui::Rect{142, 12.5, 60, 15}));
    EXPECT_EQ(more->moreButton()->attributedTitle().text, "显示更多");
    click(*more->moreButton());  // no action: nothing happens
    int calls = 0;
    // This action takes no index, as the row does not know its place; the group adds its own index
    // when it passes the click on.
    more->moreAction = [&] { ++calls; };
    click(*more->moreButton());
    EXPECT_EQ(calls, 1);
}

class SnifferDetailRow : public SnifferListsFixture {};

// The separator is created at the first true write, and a second true adds no other. Writing false
// changes what isNeedLine returns but leaves the existing line in the row.
TEST_F(SnifferDetailRow, SeparatorOnlyEverAppears) {
    auto* row = host(new ZelSnifferResultDetailCellView({0, 0, kPanelWidth, 62}));
    EXPECT_EQ(lineCount(*row), 0);
    const struct {
        bool write;
        int lines;
    } steps[] = {{false, 0}, {true, 1}, {true, 1}, {false, 1}};
    for (const auto& s : steps) {
        row->setIsNeedLine(s.write);
        EXPECT_EQ(row->isNeedLine(), s.write);
        EXPECT_EQ(lineCount(*row), s.lines);
    }
    EXPECT_EQ(row->lineView()->frame(), (ui::Rect{0, 0, kPanelWidth, 0.5}));
    // Button and title share the centre line of the 62-point row: 21 + 10 and 13.5 + 17.5 are both
    // 31. The title ends 20 points before the button.
    EXPECT_EQ(row->downloadImg()->frame(), (ui::Rect{kPanelWidth - 48, 21, 20, 20}));
    EXPECT_EQ(row->titleLable()->frame(), (ui::Rect{14, 13.5, kPanelWidth - 82, 35}));
    EXPECT_EQ(row->downloadImg()->toolTip(), "下载");
}

TEST_F(SnifferDetailRow, HoverTintsTheRowInPlaceOfTheBaseCell) {
    // In a table, as the lists hold it: the base cell would grey its row view.
    auto* list = host(new ZelSnifferResultDetailView({0, 0, kPanelWidth, 200}));
    list->setDataSoureArray(std::vector<ZelWebSnifferEntityRef>{sniffed("http", "http://127.0.0.1/a"),
                                                               sniffed("bt", "http://127.0.0.1/b.torrent")});
    auto* row = dynamic_cast<ZelSnifferResultDetailCellView*>(list->tableView()->viewAt(0, 0, true));
    ASSERT_NE(row, nullptr);
    std::vector<long> entered;
    // Set only to show that it stays silent: the row handles the hover itself, and the callback
    // gets no index.
    row->mouseEnterCallBack = [&](long i) { entered.push_back(i); };
    moveTo(window(), centreOf(*row));
    EXPECT_EQ(row->layerStyle().backgroundColor, ui::Color::rgb255(244, 251, 255));
    EXPECT_NE(row->superview()->layerStyle().backgroundColor, ui::Color::rgb255(240, 240, 240));
    // Moves by one row height at the same x, which takes the pointer out of row 0.
    moveTo(window(), {centreOf(*row).x, centreOf(*row).y - 62});
    EXPECT_EQ(row->layerStyle().backgroundColor, ui::Color::clear());
    EXPECT_TRUE(entered.empty());
}

// Both ways of filling a row must treat markup as plain characters, in the title and in the tip.
TEST_F(SnifferDetailRow, NamesAndLinksShowAsTyped) {
    const std::string unsafe = "<b>x</b><img src=x>";
    auto* row = host(new ZelSnifferResultDetailCellView({0, 0, kPanelWidth, 62}));
    struct Case {
        const char* what;
        // The two update methods take different entity types, so each is wrapped in a call without
        // arguments. The lambdas refer to the entities above, which must outlive the loop.
        std::function<void()> fill;
    };
    corbelle::ZelSearchMediaEntity source;
    source.name = unsafe;
    corbelle::ZelWebSnifferEntity resource;
    resource.referurl = unsafe;
    const Case cases[] = {{"source name", [&] { row->updateCellView(source); }},
                          {"sniffed link", [&] { row->updateCellViewWithSnifferWeb(resource); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared between cases, or the second could pass on the title the first one left.
        row->titleLable()->setStringValue("");
        c.fill();
        EXPECT_EQ(row->titleLable()->stringValue(), unsafe);
        EXPECT_EQ(row->titleLable()->toolTip(), unsafe);
        // What Qt shows as the tip is the markup's characters, escaped.
        const QString tip = static_cast<QWidget*>(row->titleLable())->toolTip();
        EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;&lt;img src=x&gt;"))) << tip.toStdString();
        EXPECT_FALSE(tip.contains(QStringLiteral("<b>")));
    }
    // An entity without the value leaves the title.
    row->updateCellView(corbelle::ZelSearchMediaEntity{});
    row->updateCellViewWithSnifferWeb(corbelle::ZelWebSnifferEntity{});
    EXPECT_EQ(row->titleLable()->stringValue(), unsafe);
}

}  // namespace
}  // namespace brivano_test
