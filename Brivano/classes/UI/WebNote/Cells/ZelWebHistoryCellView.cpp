// The web-note row: building, showing an entry, hover and clicks.
#include "Brivano/classes/UI/WebNote/Cells/ZelWebHistoryCellView.hpp"

#include "Brivano/classes/UI/Common/ButtonTracking.hpp"
#include "Brivano/classes/UI/Common/Colors.hpp"

#include "ui/FontFamily.hpp"

namespace brivano {

namespace ui = platform::ui;

namespace {

// Shows one web-note entry as a table row and turns clicks into callbacks. The getters make each
// subview on first use and hand back the same one afterwards, so the constructor and the later
// methods share them freely. updateHistoryCell fills in an entry's texts; mouseEntered and
// mouseExited switch the cursor, the icon and the strip's tint. The index and the two actions are
// set from outside and read at the moment of a click. Coordinates run upwards: a greater y lies
// higher in the row.
constexpr double kStripHeight = 46;

// The clear background lets the strip's hover tint show behind the text.
ZelLabel* makeLabel(ui::Rect frame, const QFont& font, ui::Color color, unsigned mask) {
    auto* label = new ZelLabel(frame);
    label->setWantsLayer(false);
    label->setBackgroundColor(ui::Color::clear());
    label->setFont(font);
    label->setAlignment(ui::TextAlignment::Left);
    label->setTextColor(color);
    label->setAutoresizingMask(mask);
    return label;
}

// The face the row's Chinese texts use: "STHeiti" at 14 points, weight 5.
QFont heiti(bool bold) {
    return ui::fontWithFamily("STHeiti", bold ? ui::FontBoldTrait : ui::FontUnboldTrait, 5, 14);
}

} // namespace

// The day label is the strip's sibling, not its child, because it lies above the strip: it spans y
// 52 to 70, the strip 0 to 46. width_ must be set before the body runs, as the getters compute
// their frames from it.
ZelWebHistoryCellView::ZelWebHistoryCellView(ui::Rect frame) : View(frame), width_(frame.width) {
    addSubview(bottomView());
    addSubview(dayLabel());
    bottomView()->addSubview(keywordLabel());
    bottomView()->addSubview(titleLabel());
    bottomView()->addSubview(urlLabel());
    bottomView()->addSubview(lineView());
    bottomView()->addSubview(deleteButton());
}

ZelBlueButton* ZelWebHistoryCellView::bottomView() {
    if (bottomView_) return bottomView_;
    bottomView_ = new ZelBlueButton({0, 0, width_, kStripHeight});
    bottomView_->setObjectName(QStringLiteral("bottomView"));
    bottomView_->setWantsLayer(true);
    // The qualified call runs View's own setter, which the hover methods use too; the next line
    // goes through the button's setter. Hover and rest must keep changing the same one, or the
    // tint would stay after the pointer leaves.
    bottomView_->View::setBackgroundColor(ui::Color::clear());
    bottomView_->setBackgroundColor(ui::Color::white());
    bottomView_->setButtonTitle("  ", ui::Color::white(), ui::Font::system(13));
    bottomView_->setAction([this](ui::View*) { cellClicked(); });
    bottomView_->setAutoresizingMask(ui::ViewWidthSizable);
    return bottomView_;
}

ZelLabel* ZelWebHistoryCellView::dayLabel() {
    if (dayLabel_) return dayLabel_;
    dayLabel_ = makeLabel({19, 52, 50, 18}, heiti(true), rgbColor153(), ui::ViewMaxXMargin);
    dayLabel_->setObjectName(QStringLiteral("dayLabel"));
    dayLabel_->setHidden(true);
    return dayLabel_;
}

ZelLabel* ZelWebHistoryCellView::keywordLabel() {
    if (keywordLabel_) return keywordLabel_;
    keywordLabel_ = makeLabel({19, 14, 89, 18}, heiti(true), rgbColor(51, 51, 51), ui::ViewMaxXMargin);
    keywordLabel_->setObjectName(QStringLiteral("keywordLabel"));
    return keywordLabel_;
}

ZelLabel* ZelWebHistoryCellView::titleLabel() {
    if (titleLabel_) return titleLabel_;
    titleLabel_ = makeLabel({125, 14, 411, 18}, heiti(false), rgbColor(51, 51, 51), ui::ViewMaxXMargin);
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    titleLabel_->setLineBreakMode(ui::LineBreakMode::TruncatingTail);
    return titleLabel_;
}

ZelLabel* ZelWebHistoryCellView::urlLabel() {
    if (urlLabel_) return urlLabel_;
    // Placed from the right edge: at a width of 1000 the label runs from 538 to 924, so it starts
    // just past the title, which ends at 125 + 411 = 536.
    urlLabel_ = makeLabel({width_ - 386 - 76, 16, 386, 14}, ui::fontWithFamily("ArialMT", ui::FontBoldTrait, 2, 15),
                          rgbColor153(), ui::ViewMinXMargin | ui::ViewWidthSizable | ui::ViewMaxXMargin);
    urlLabel_->setObjectName(QStringLiteral("urlLabel"));
    urlLabel_->setLineBreakMode(ui::LineBreakMode::TruncatingTail);
    return urlLabel_;
}

ui::View* ZelWebHistoryCellView::lineView() {
    if (lineView_) return lineView_;
    lineView_ = new ui::View({0, 45, width_, 0.5});
    lineView_->setObjectName(QStringLiteral("lineView"));
    lineView_->setWantsLayer(true);
    lineView_->setBackgroundColor(rgbColor(230, 235, 238));
    lineView_->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewWidthSizable | ui::ViewMaxXMargin);
    return lineView_;
}

ZelButton* ZelWebHistoryCellView::deleteButton() {
    if (deleteButton_) return deleteButton_;
    // At a width of 1000 the icon spans 973 to 985, leaving 15 points at the right; 17 + 12 + 17 =
    // 46 centres it in the strip's height.
    deleteButton_ = new ZelButton({width_ - 15 - 12, 17, 12, 12});
    deleteButton_->setObjectName(QStringLiteral("deleteButton"));
    const ui::Image icon = ui::Image::named("ic_search_delete");
    // The same picture serves each of the three settings, so the icon looks alike in them.
    deleteButton_->setDefaultImage(icon);
    deleteButton_->setImage(icon);
    deleteButton_->setSelectedImage(icon);
    deleteButton_->setFont(ui::Font::system(14));
    deleteButton_->setHidden(true);
    deleteButton_->setAction([this](ui::View*) { deleteButtonClicked(); });
    deleteButton_->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewMaxXMargin);
    return deleteButton_;
}

// Each text is written on every call, so nothing of an entry shown earlier remains. The index is
// not touched and has to be set separately, or clicks would report the old one.
void ZelWebHistoryCellView::updateHistoryCell(const WebEntity& entity) {
    deleteButton()->setHidden(true);
    // Stands in for a null entity, so the lines below need no null checks.
    const corbelle::ZelWebHistoryEntity empty;
    const corbelle::ZelWebHistoryEntity& e = entity ? *entity : empty;
    if (e.cellDayType == corbelle::ZelHistroyDayType::none) {
        dayLabel()->setHidden(true);
    } else {
        dayLabel()->setStringValue(std::string(corbelle::dayType(e.cellDayType)));
        dayLabel()->setHidden(false);
    }
    keywordLabel()->setStringValue(e.keyword.value_or(""));
    titleLabel()->setStringValue(e.webTitle.value_or(""));
    titleLabel()->setToolTip(e.webTitle.value_or(""));
    urlLabel()->setStringValue(e.webURL.value_or(""));
    urlLabel()->setToolTip(e.webURL.value_or(""));
}

void ZelWebHistoryCellView::deleteButtonClicked() {
    if (deleteAction) deleteAction(index);
}

void ZelWebHistoryCellView::cellClicked() {
    if (cellAction) cellAction(index);
}

// The old area goes first; otherwise areas would pile up with each call and report the same
// pointer movement repeatedly.
void ZelWebHistoryCellView::updateTrackingAreas() {
    if (trackingArea_) removeTrackingArea(trackingArea_);
    trackingArea_ = std::make_shared<ui::TrackingArea>(
        bounds(),
        ui::TrackingMouseEnteredAndExited | ui::TrackingMouseMoved | ui::TrackingCursorUpdate |
            ui::TrackingActiveInKeyWindow,
        this);
    addTrackingArea(trackingArea_);
    applyRestingPointerLook(*this);
}

void ZelWebHistoryCellView::mouseEntered(const ui::Event& e) {
    View::mouseEntered(e);
    setCursor(ui::Cursor::PointingHand);
    deleteButton()->setHidden(false);
    bottomView()->View::setBackgroundColor(rgbColor(240, 240, 240));
}

void ZelWebHistoryCellView::mouseExited(const ui::Event& e) {
    View::mouseExited(e);
    setCursor(ui::Cursor::Arrow);
    deleteButton()->setHidden(true);
    bottomView()->View::setBackgroundColor(ui::Color::clear());
}

} // namespace brivano
