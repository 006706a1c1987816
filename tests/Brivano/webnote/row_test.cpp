// The web-note row and the clear-all confirmation on their own: geometry at a given
// width, what an entry shows, the hover look, the actions, and the confirmation's
// answers and sizes.
#include "Brivano/classes/UI/WebNote/Cells/ZelWebHistoryCellView.hpp"
#include "Brivano/classes/UI/WebNote/Views/ZelDeleteHistoryAlert.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include <QFontInfo>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace brivano::testing {
namespace {

namespace ui = platform::ui;
using corbelle::ZelHistroyDayType;

TEST(WebNoteRow, GeometryFollowsTheWidthAtCreation) {
    struct Case {
        double width, urlX, deleteX;
    } cases[] = {{1000, 538, 973}, {1008, 546, 981}, {600, 138, 573}};
    for (const auto& c : cases) {
        ZelWebHistoryCellView row({0, 0, c.width, 46});
        EXPECT_EQ(row.urlLabel()->frame(), (ui::Rect{c.urlX, 16, 386, 14})) << c.width;
        EXPECT_EQ(row.deleteButton()->frame(), (ui::Rect{c.deleteX, 17, 12, 12})) << c.width;
        EXPECT_EQ(row.bottomView()->frame(), (ui::Rect{0, 0, c.width, 46})) << c.width;
        EXPECT_EQ(row.lineView()->frame(), (ui::Rect{0, 45, c.width, 0.5})) << c.width;
        EXPECT_EQ(row.titleLabel()->frame(), (ui::Rect{125, 14, 411, 18})) << c.width;
    }
    // A first-of-group row is 96 high: the strip stays at the bottom, the title above it.
    ZelWebHistoryCellView row({0, 0, 1000, 46});
    row.setFrame({0, 0, 1000, 96});
    EXPECT_EQ(row.bottomView()->frame(), (ui::Rect{0, 0, 1000, 46}));
    EXPECT_EQ(row.dayLabel()->frame(), (ui::Rect{19, 52, 50, 18}));
    // The faces: the UI face stands in for the missing ones, bold where asked.
    EXPECT_TRUE(QFontInfo(row.keywordLabel()->font()).bold());
    EXPECT_FALSE(QFontInfo(row.titleLabel()->font()).bold());
    EXPECT_TRUE(QFontInfo(row.urlLabel()->font()).bold());
    EXPECT_EQ(row.urlLabel()->font().pixelSize(), 15);
}

TEST(WebNoteRow, ShowsAnEntry) {
    ZelWebHistoryCellView row({0, 0, 1000, 46});
    auto e = std::make_shared<corbelle::ZelWebHistoryEntity>();
    e->keyword = "电影";
    const std::string longTitle(300, 'T');
    e->webTitle = longTitle + " <b>end</b>";
    e->webURL = "http://a.example/very/long/" + std::string(200, 'p');
    struct Case {
        ZelHistroyDayType type;
        std::optional<std::string> title; // none: hidden
    } cases[] = {{ZelHistroyDayType::none, std::nullopt}, {ZelHistroyDayType::day, "今天"},
                 {ZelHistroyDayType::week, "一周内"},     {ZelHistroyDayType::oneMonth, "一月内"},
                 {ZelHistroyDayType::threeMonth, "三月内"}, {ZelHistroyDayType::outDay, ""}};
    for (const auto& c : cases) {
        e->cellDayType = c.type;
        row.deleteButton()->setHidden(false);
        row.updateHistoryCell(e);
        EXPECT_TRUE(row.deleteButton()->isHidden());
        EXPECT_EQ(row.dayLabel()->isHidden(), !c.title.has_value());
        if (c.title) EXPECT_EQ(row.dayLabel()->stringValue(), *c.title);
    }
    EXPECT_EQ(row.keywordLabel()->stringValue(), "电影");
    // A long title and address are cut at the tail; their tips stay whole, as plain text.
    EXPECT_EQ(row.titleLabel()->lineBreakMode(), ui::LineBreakMode::TruncatingTail);
    EXPECT_GT(row.titleLabel()->fittingSize().width, row.titleLabel()->frame().width);
    EXPECT_EQ(row.titleLabel()->toolTip(), *e->webTitle);
    EXPECT_EQ(row.urlLabel()->lineBreakMode(), ui::LineBreakMode::TruncatingTail);
    EXPECT_EQ(row.urlLabel()->toolTip(), *e->webURL);
    // An entry lacking its texts (a database row with empty columns) shows empty text.
    row.updateHistoryCell(std::make_shared<corbelle::ZelWebHistoryEntity>());
    EXPECT_EQ(row.keywordLabel()->stringValue(), "");
    EXPECT_EQ(row.titleLabel()->stringValue(), "");
    EXPECT_EQ(row.urlLabel()->toolTip(), "");
    EXPECT_TRUE(row.dayLabel()->isHidden());
}

TEST(WebNoteRow, ActionsAndHoverLook) {
    ZelWebHistoryCellView row({0, 0, 1000, 46});
    std::vector<std::pair<char, long>> calls;
    // Without actions nothing happens.
    row.cellClicked();
    row.deleteButtonClicked();
    row.cellAction = [&](long i) { calls.push_back({'c', i}); };
    row.deleteAction = [&](long i) { calls.push_back({'d', i}); };
    // An index never set passes -1.
    row.bottomView()->performClick();
    row.deleteButton()->sendAction();
    row.index = 7;
    row.cellClicked();
    EXPECT_EQ(calls, (std::vector<std::pair<char, long>>{{'c', -1}, {'d', -1}, {'c', 7}}));

    EXPECT_EQ(row.bottomView()->layerStyle().backgroundColor, ui::Color::white());
    row.mouseEntered({});
    EXPECT_FALSE(row.deleteButton()->isHidden());
    EXPECT_EQ(row.bottomView()->layerStyle().backgroundColor, rgbColor(240, 240, 240));
    EXPECT_EQ(ui::currentCursor(), ui::Cursor::PointingHand);
    row.mouseExited({});
    EXPECT_TRUE(row.deleteButton()->isHidden());
    EXPECT_EQ(row.bottomView()->layerStyle().backgroundColor, ui::Color::clear()); // not white again
    EXPECT_EQ(ui::currentCursor(), ui::Cursor::Arrow);
    // The tracking area is replaced, over the current bounds.
    row.updateTrackingAreas();
    auto first = row.trackingArea();
    row.setFrame({0, 0, 800, 96});
    row.updateTrackingAreas();
    ASSERT_EQ(row.trackingAreas().size(), 1u);
    EXPECT_NE(row.trackingArea(), first);
    EXPECT_EQ(row.trackingArea()->rect(), (ui::Rect{0, 0, 800, 96}));
    EXPECT_EQ(row.trackingArea()->options(), 0x27u);
}

TEST(WebNoteConfirmation, AnswersTitleAndSize) {
    ZelDeleteHistoryAlert alert({196, 400, 223, 116});
    // Without an action the buttons do nothing.
    alert.cancelButton()->performClick();
    alert.sureButton()->performClick();
    std::vector<bool> answers;
    alert.deleAction = [&](bool cancelled) { answers.push_back(cancelled); };
    alert.cancelButton()->performClick();
    alert.sureButton()->performClick();
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    EXPECT_EQ(alert.titleLabel()->stringValue(), "");
    alert.setTitle("确定要清空收藏夹吗?");
    EXPECT_EQ(alert.title(), "确定要清空收藏夹吗?");
    EXPECT_EQ(alert.titleLabel()->stringValue(), "确定要清空收藏夹吗?");
    EXPECT_EQ(alert.cancelButton()->title(), "取消");
    EXPECT_EQ(alert.sureButton()->title(), "确定");
    EXPECT_EQ(alert.cancelButton()->layerStyle().borderWidth, 0.5);
    EXPECT_EQ(alert.cancelButton()->layerStyle().borderColor, rgbColor(219, 219, 219));
    EXPECT_EQ(alert.sureButton()->layerStyle().borderWidth, 0);
    EXPECT_EQ(alert.sureButton()->backgroundColor(), rgbColor(0, 153, 255));
    // Another size: the picture and the question span it, the buttons keep their frames.
    ZelDeleteHistoryAlert wide({0, 0, 300, 150});
    EXPECT_EQ(wide.imgView()->frame(), (ui::Rect{0, 0, 300, 150}));
    EXPECT_EQ(wide.titleLabel()->frame(), (ui::Rect{0, 70, 300, 18}));
    EXPECT_EQ(wide.cancelButton()->frame(), (ui::Rect{41, 18, 66, 29}));
    EXPECT_EQ(wide.sureButton()->frame(), (ui::Rect{116, 18, 66, 29}));
    EXPECT_FALSE(wide.imgView()->image().isNull());
}

} // namespace
} // namespace brivano::testing
