// The suggestion and history drop-downs and their rows in a window of their own: heights
// with the top edge kept, the header row, the grey row following the selection and the
// pointer, clicks and delete buttons, the row layout, keywords drawn whole when they
// fit, and the history surviving a restart of the store from the defaults file.
#include "SearchBoxFixture.hpp"

#include "Brivano/classes/UI/Search/Cells/ZelSearchHistoryHeaderCellView.hpp"
#include "Brivano/classes/UI/Search/ZelSearchHistoryHelper.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSearchHistoryTableView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSearchMindTableView.hpp"

#include "ui/Event.hpp"

#include <QFontMetricsF>
#include <QImage>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace brivano_test {
namespace {

using namespace brivano;
namespace ui = platform::ui;
using corbelle::ZelSearchMindEntity;

ZelSearchMindEntity entry(const std::string& name, std::optional<std::string> date = "2020", std::optional<std::string> area = "cn") {
    ZelSearchMindEntity e;
    e.name = name;
    e.code = "c" + name;
    e.id = "1";
    e.rtype = "media";
    e.release_date = std::move(date);
    e.area = std::move(area);
    return e;
}

std::vector<ZelSearchMindEntity> entries(int n, const std::string& prefix = "e") {
    std::vector<ZelSearchMindEntity> out;
    for (int i = 0; i < n; ++i) out.push_back(entry(prefix + std::to_string(i)));
    return out;
}

ui::Event arrow(int keyCode) {
    ui::Event e;
    e.type = ui::EventType::KeyDown;
    e.keyCode = keyCode;
    return e;
}

bool grey(ui::View* row) { return row && row->layerStyle().backgroundColor == ui::Color::rgb255(240, 240, 240); }

class DropDowns : public SearchBoxFixture {
protected:
    // A drop-down of width 641 with its top edge at y 460 in a window of its own.
    template <class T>
    T* make(double height = 50) {
        auto& w = host(700, 500);
        auto* view = new T({20, 460 - height, 641, height});
        w.add(view);
        settle();
        return view;
    }
};

TEST_F(DropDowns, SuggestionHeightsKeepTheTopEdge) {
    struct Case {
        int n;
        double height;
    };
    const Case cases[] = {{3, 104}, {10, 342}, {11, 342}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        windows.clear();
        auto* mind = make<ZelSearchMindTableView>();
        mind->setDataSourceArray(entries(c.n));
        EXPECT_EQ(mind->frame(), (ui::Rect{20, 460 - c.height, 641, c.height}));
        EXPECT_EQ(mind->tableView()->numberOfRows(), c.n);
        EXPECT_EQ(mind->tableView()->rectOfRow(1), (ui::Rect{0, 34, 641, 34}));
        EXPECT_EQ(mind->selectEntity->name, "e0");
        EXPECT_TRUE(mind->scrollView()->hasVerticalScroller());
        // The rows of more than ten entries are taller than the view: they scroll.
        EXPECT_EQ(mind->tableView()->frame().height > mind->scrollView()->contentView()->frame().height, c.n > 10);
    }
    // The Part's example: y 100, height 50, then 3 entries.
    windows.clear();
    auto& w = host(700, 500);
    auto* mind = new ZelSearchMindTableView({0, 100, 641, 50});
    w.add(mind);
    mind->setDataSourceArray(entries(3));
    EXPECT_EQ(mind->frame(), (ui::Rect{0, 46, 641, 104}));
    // An empty list keeps the frame and selectEntity and shows no rows.
    mind->tableView()->selectRow(2);
    mind->setDataSourceArray(std::vector<ZelSearchMindEntity>{});
    EXPECT_EQ(mind->frame(), (ui::Rect{0, 46, 641, 104}));
    EXPECT_EQ(mind->selectEntity->name, "e2");
    EXPECT_EQ(mind->tableView()->numberOfRows(), 0);
}

TEST_F(DropDowns, ArrowKeysMoveTheGreyRowAndTheChosenSuggestion) {
    auto* mind = make<ZelSearchMindTableView>();
    mind->setDataSourceArray(entries(4));
    mind->tableView()->selectRow(0);
    struct Step {
        int key;
        long row;
        const char* entity;
    };
    const Step steps[] = {{ui::keycode::DownArrow, 1, "e1"}, {ui::keycode::DownArrow, 2, "e2"}, {ui::keycode::UpArrow, 1, "e1"}};
    for (const auto& s : steps) {
        mind->tableView()->keyDown(arrow(s.key));
        EXPECT_EQ(mind->lastRow, s.row);
        EXPECT_EQ(mind->selectEntity->name, s.entity);
        for (long r = 0; r < 4; ++r) EXPECT_EQ(grey(mind->tableView()->rowViewAtRow(r)), r == s.row) << r;
    }
    // A selection to no row clears the grey and keeps the entity.
    mind->tableView()->deselectAll();
    EXPECT_EQ(mind->lastRow, -1);
    EXPECT_FALSE(grey(mind->tableView()->rowViewAtRow(1)));
    EXPECT_EQ(mind->selectEntity->name, "e1");
}

TEST_F(DropDowns, HistoryHeightsHeaderAndHiding) {
    struct Case {
        int n;
        double height;
    };
    const Case cases[] = {{1, 76}, {10, 382}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        windows.clear();
        auto* history = make<ZelSearchHistoryTableView>();
        history->setDataSourceArray(entries(c.n));
        EXPECT_EQ(history->frame(), (ui::Rect{20, 460 - c.height, 641, c.height}));
        EXPECT_EQ(history->tableView()->numberOfRows(), c.n + 1);
        EXPECT_EQ(history->tableView()->rectOfRow(0).height, 40);
        EXPECT_NE(dynamic_cast<ZelSearchHistoryHeaderCellView*>(history->tableView()->viewAt(0, 0, true)), nullptr);
    }
    auto* history = make<ZelSearchHistoryTableView>();
    history->setDataSourceArray(std::nullopt);
    EXPECT_TRUE(history->isHidden());
    EXPECT_EQ(history->tableView()->numberOfRows(), 1);
    EXPECT_EQ(history->frame().height, 50);
}

TEST_F(DropDowns, HistorySelectionClicksAndDeleteButtons) {
    auto* history = make<ZelSearchHistoryTableView>();
    history->setDataSourceArray(entries(4));
    std::vector<std::string> chosen;
    std::vector<long> deleted;
    int cleared = 0;
    history->selectedCellAction = [&](const ZelSearchMindEntity& e) { chosen.push_back(*e.name); };
    history->deleteAction = [&](long i) { deleted.push_back(i); };
    history->deleteAllAction = [&] { ++cleared; };
    history->tableView()->reloadData();  // closures set later reach the cells at the next reload

    history->tableView()->selectRow(1);
    EXPECT_EQ(history->currentEntity->name, "e0");
    // Up onto the header: the entry stays, the grey goes from row 1.
    history->tableView()->keyDown(arrow(ui::keycode::UpArrow));
    EXPECT_EQ(history->tableView()->selectedRow(), 0);
    EXPECT_EQ(history->currentEntity->name, "e0");
    EXPECT_FALSE(grey(history->tableView()->rowViewAtRow(1)));

    // A click on row 3 chooses entry 2 and leaves currentEntity; its delete button
    // deletes entry 2.
    ui::Window& window = windows.back()->window;
    auto* cell = dynamic_cast<ZelSearchMindCellView*>(history->tableView()->viewAt(3, 0, true));
    ASSERT_NE(cell, nullptr);
    click(*cell->actionButton());  // the pointer entering the row selects it first
    EXPECT_EQ(chosen, (std::vector<std::string>{"e2"}));
    EXPECT_EQ(history->currentEntity->name, "e2");
    history->tableView()->selectRow(1);
    click(*cell->actionButton());
    EXPECT_EQ(chosen, (std::vector<std::string>{"e2", "e2"}));
    EXPECT_EQ(history->currentEntity->name, "e0");
    moveTo(window, centreOf(*cell));
    ASSERT_FALSE(cell->deleteButton()->isHidden());
    click(*cell->deleteButton());
    EXPECT_EQ(deleted, (std::vector<long>{2}));
    EXPECT_EQ(chosen.size(), 2u);

    auto* header = dynamic_cast<ZelSearchHistoryHeaderCellView*>(history->tableView()->viewAt(0, 0, true));
    ASSERT_NE(header, nullptr);
    click(*header->clearButton());
    EXPECT_EQ(cleared, 1);
}

TEST_F(DropDowns, HoverGreysAndSelectsOnlyInAPlainRowView) {
    auto* history = make<ZelSearchHistoryTableView>();
    history->setDataSourceArray(entries(3));
    ui::Window& window = windows.back()->window;
    auto* cell = dynamic_cast<ZelSearchMindCellView*>(history->tableView()->viewAt(2, 0, true));
    ASSERT_NE(cell, nullptr);
    std::vector<long> entered;
    const auto select = cell->mouseEnterCallBack;
    cell->mouseEnterCallBack = [&](long i) {
        entered.push_back(i);
        select(i);
    };
    moveTo(window, centreOf(*cell));
    EXPECT_TRUE(grey(cell->superview()));
    EXPECT_EQ(entered, (std::vector<long>{1}));
    EXPECT_EQ(history->tableView()->selectedRow(), 2);
    EXPECT_FALSE(cell->deleteButton()->isHidden());
    moveTo(window, {5, 5});
    EXPECT_FALSE(grey(cell->superview()));
    EXPECT_TRUE(cell->deleteButton()->isHidden());

    // A suggestion row never shows the delete button.
    auto* mind = make<ZelSearchMindTableView>();
    mind->setDataSourceArray(entries(2));
    auto* mindCell = dynamic_cast<ZelSearchMindCellView*>(mind->tableView()->viewAt(0, 0, true));
    moveTo(windows.back()->window, centreOf(*mindCell));
    EXPECT_TRUE(grey(mindCell->superview()));
    EXPECT_TRUE(mindCell->deleteButton()->isHidden());

    // In a row view of a subclass: no grey, no report.
    struct OwnRowView : ui::TableRowView {
        using TableRowView::TableRowView;
    };
    auto& w = host(700, 100);
    auto* row = new OwnRowView({0, 0, 641, 34});
    w.add(row);
    auto* loose = new ZelSearchMindCellView({0, 1, 641, 32});
    row->addSubview(loose);
    int reports = 0;
    loose->mouseEnterCallBack = [&](long) { ++reports; };
    settle();
    moveTo(w.window, centreOf(*loose));
    EXPECT_FALSE(grey(row));
    EXPECT_EQ(reports, 0);
}

TEST_F(DropDowns, RowLabels) {
    const double W = 641;
    struct Case {
        const char* what;
        bool history;
        ZelSearchMindEntity e;
        std::string time;  // "" : hidden or empty
    };
    const Case cases[] = {
        {"date alone", false, entry("n", "2019", std::nullopt), "2019"},
        {"date and area", false, entry("n", "2019", "美国"), "2019  美国"},
        {"no date", false, entry("n", std::nullopt, "美国"), ""},
        {"history", true, entry("n"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZelSearchMindCellView cell({0, 0, W, 32});
        cell.isHistroy = c.history;
        cell.updateCellViewData(entry("earlier", "1999", "cn"));
        cell.updateCellViewData(c.e);
        EXPECT_EQ(cell.nameLabel()->frame().y, 6);
        EXPECT_EQ(cell.deleteButton()->frame(), (ui::Rect{W - 38, 10, 12, 12}));
        if (c.history) {
            EXPECT_TRUE(cell.timeLabel()->isHidden());
        } else {
            EXPECT_EQ(cell.timeLabel()->stringValue(), c.time);
            EXPECT_EQ(cell.timeLabel()->frame().x, cell.nameLabel()->frame().maxX() + 10);
        }
    }
    // A history keyword wider than W - 50 is cut to W - 70; exactly W - 50 stays.
    ZelSearchMindCellView cell({0, 0, W, 32});
    cell.isHistroy = true;
    std::string wide;
    while (true) {
        cell.updateCellViewData(entry(wide + "长"));
        if (cell.nameLabel()->fittingSize().width > W - 50) break;
        wide += "长";
    }
    EXPECT_EQ(cell.nameLabel()->frame().width, W - 70);
    EXPECT_EQ(cell.nameLabel()->lineBreakMode(), ui::LineBreakMode::TruncatingTail);
    // `wide` fits; a cell for which its fitted width is exactly W - 50 keeps it.
    ZelSearchMindCellView probe({0, 0, W, 32});
    probe.isHistroy = true;
    probe.updateCellViewData(entry(wide));
    const double fitted = probe.nameLabel()->frame().width;
    ZelSearchMindCellView fits({0, 0, fitted + 50, 32});
    fits.isHistroy = true;
    fits.updateCellViewData(entry(wide));
    EXPECT_EQ(fits.nameLabel()->frame().width, fitted);
}

// The field drawn over a dark backdrop at its current width, and at a width with room
// to spare: the same pixels over the part the text is drawn in (all but the field's
// 2-point side margins) mean the text was drawn whole, not cut with an ellipsis.
QImage drawnOnDark(ui::TextField& field) {
    QImage image(field.size(), QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30));
    field.render(&image);
    return image;
}
bool drawnWhole(ui::TextField& field) {
    const ui::Rect frame = field.frame();
    const QImage asShown = drawnOnDark(field);
    field.setFrame({frame.x, frame.y, frame.width + 200, frame.height});
    const QImage roomy = drawnOnDark(field);
    field.setFrame(frame);
    return asShown.copy(0, 0, int(frame.width) - 2, asShown.height()) == roomy.copy(0, 0, int(frame.width) - 2, roomy.height());
}

// A keyword whose fitted width is within the row is drawn whole, in suggestion and
// history rows alike, whichever glyph it ends with (the ink of "f" reaches past its
// advance). Too wide: a suggestion keeps its fitted width and is drawn whole (the cell
// clips it, the grey text follows it); a history keyword is cut to W - 70 with an
// ellipsis at the tail.
TEST_F(DropDowns, KeywordsThatFitAreDrawnWhole) {
    const double W = 641;
    std::string tooLong;
    while (tooLong.size() < 150) tooLong += "The Wolf of Wall Street ";
    tooLong += "Wolf";
    struct Case {
        const char* what;
        std::string name;
        bool fits;  // its fitted width is within W - 50
    };
    const Case cases[] = {
        {"short", "Teen Wolf", true},
        {"short, mixed scripts", "功夫 Elf", true},
        {"short, no overhang", "RoadTrip", true},
        {"long but fits", "The Secret Life of Walter Mitty and the Golf", true},
        {"too long", tooLong, false},
    };
    std::vector<ZelSearchMindEntity> all;
    for (const auto& c : cases) all.push_back(entry(c.name, "2019", "美国"));
    auto* mind = make<ZelSearchMindTableView>();
    mind->setDataSourceArray(all);
    auto* history = make<ZelSearchHistoryTableView>();
    history->setDataSourceArray(all);
    history->setHidden(false);
    settle();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        for (const bool isHistory : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (isHistory ? " (history)" : " (suggestion)"));
            ui::TableView* table = isHistory ? history->tableView() : mind->tableView();
            auto* cell = dynamic_cast<ZelSearchMindCellView*>(table->viewAt(long(i) + (isHistory ? 1 : 0), 0, true));
            ASSERT_NE(cell, nullptr);
            ZelLabel* name = cell->nameLabel();
            ASSERT_EQ(name->stringValue(), c.name);
            const QString text = QString::fromStdString(c.name);
            const QFontMetricsF metrics(name->font());
            if (isHistory && !c.fits) {
                EXPECT_EQ(name->frame().width, W - 70);
                EXPECT_FALSE(drawnWhole(*name));
                continue;
            }
            // Room for the advance and the ink past it, inside the field's margins.
            EXPECT_GE(name->frame().width, metrics.horizontalAdvance(text) + 4);
            EXPECT_LE(metrics.boundingRect(text).right(), name->frame().width - 2);
            EXPECT_TRUE(drawnWhole(*name));
            if (!isHistory) EXPECT_EQ(cell->timeLabel()->frame().x, name->frame().maxX() + 10);
        }
    }
}

TEST_F(DropDowns, HeaderRowLayout) {
    ZelSearchHistoryHeaderCellView header({0, 0, 641, 38});
    EXPECT_EQ(header.clearButton()->frame(), (ui::Rect{580, 9, 40, 20}));
    EXPECT_EQ(header.clearButton()->title(), "清空");
    EXPECT_EQ(header.nameLabel()->stringValue(), "搜索历史");
    EXPECT_EQ(header.nameLabel()->frame().y, 9);
    EXPECT_EQ(header.lineView()->frame(), (ui::Rect{16, 0, 609, 0.5}));
    header.clearButtonClicked();  // no action: nothing
}

TEST_F(DropDowns, HistoryOfTheStoreSurvivesARestart) {
    auto& store = ZelSearchHistoryHelper::shareInstance();
    for (const auto& e : entries(3, "h")) store.saveSearchHistoryInfo(e);
    // A fresh store of the same defaults file, as after a restart.
    store.setHistoryInfo({});
    store.fetchHistoryInfoInLocal();
    auto* history = make<ZelSearchHistoryTableView>();
    history->setDataSourceArray(store.getHistoryInfoModel());
    std::vector<std::string> shown;
    for (long r = 1; r < history->tableView()->numberOfRows(); ++r)
        shown.push_back(dynamic_cast<ZelSearchMindCellView*>(history->tableView()->viewAt(r, 0, true))->nameLabel()->stringValue());
    EXPECT_EQ(shown, (std::vector<std::string>{"h2", "h1", "h0"}));

    // "清空" empties the store through the screen's closure: the key leaves the file.
    history->deleteAllAction = [&] { store.deleteAllHistoryInfo(); };
    history->tableView()->reloadData();
    click(*dynamic_cast<ZelSearchHistoryHeaderCellView*>(history->tableView()->viewAt(0, 0, true))->clearButton());
    platform::UserDefaults reader(platform::UserDefaults::standardPath());
    EXPECT_FALSE(reader.object(ZelSearchHistoryHelper::kHistoryKey).has_value());
}

// Each drop-down covers what lies under it: over a red backdrop its rows, the gaps
// between them and the room beside the texts show white at 0.96 (green and blue at
// least 240), never the backdrop.
TEST_F(DropDowns, CoverWhatLiesUnderThem) {
    struct Case {
        const char* what;
        std::function<ZelSearchDropDown*()> make;
    } cases[] = {
        {"suggestions",
         [] {
             auto* d = new ZelSearchMindTableView({20, 410, 641, 50});
             d->setDataSourceArray(std::vector<ZelSearchMindEntity>{entry("RoadTrip", "2019", "美国"), entry("周星驰")});
             return d;
         }},
        {"history",
         [] {
             auto* d = new ZelSearchHistoryTableView({20, 410, 641, 50});
             d->setDataSourceArray(std::vector<ZelSearchMindEntity>{entry("RoadTrip"), entry("流浪地球")});
             d->setHidden(false);
             return d;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& w = host(700, 500);
        auto* backdrop = new ui::View({0, 0, 700, 500});
        backdrop->setWantsLayer(true);
        backdrop->setBackgroundColor(ui::Color::rgb255(200, 30, 30));
        w.add(backdrop);
        ZelSearchDropDown* d = c.make();
        w.add(d);
        settle();
        const QImage shot = AppFixture::shot(w.window);
        const ui::Rect f = d->frame();
        const int top = int(500 - f.maxY());
        // Points of the drop-down (from its top-left): beside the first row's text, in the
        // gap under the first row, beside the second row's text, near the bottom edge.
        const QPoint points[] = {{450, 17}, {450, 33}, {450, 50}, {300, int(f.height) - 4}};
        for (const QPoint& p : points) {
            const QColor pixel = shot.pixelColor(int(f.x) + p.x(), top + p.y());
            EXPECT_GE(pixel.green(), 240) << p.x() << "," << p.y() << " " << pixel.name().toStdString();
            EXPECT_GE(pixel.blue(), 240) << p.x() << "," << p.y() << " " << pixel.name().toStdString();
        }
    }
}

TEST_F(DropDowns, LookAsTheGoldens) {
    auto* mind = make<ZelSearchMindTableView>();
    mind->setDataSourceArray(std::vector<ZelSearchMindEntity>{entry("周杰伦", "2000", "台湾"), entry("周星驰", "1990", std::nullopt), entry("周迅")});
    mind->tableView()->selectRow(0);
    settle();
    EXPECT_TRUE(matchesGolden(windows.back()->window, "tests/Brivano/search/golden/suggestions.png"));
    auto* history = make<ZelSearchHistoryTableView>();
    history->setDataSourceArray(std::vector<ZelSearchMindEntity>{entry("周杰伦"), entry("流浪地球")});
    history->setHidden(false);
    settle();
    EXPECT_TRUE(matchesGolden(windows.back()->window, "tests/Brivano/search/golden/history.png"));
}

}  // namespace
}  // namespace brivano_test
