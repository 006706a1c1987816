// The site row: its three labels, the line and the open tint.
#include "Brivano/classes/UI/Search/Cells/ZelSnifferResultCellView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelSnifferRowParts.hpp"

#include "ui/Style.hpp"

#include <QString>

namespace brivano {

namespace ui = platform::ui;

// Each accessor builds its view on first use, so these calls both create the parts and add them.
ZelSnifferResultCellView::ZelSnifferResultCellView(ui::Rect frame) : View(frame) {
    addSubview(titleLabel());
    addSubview(fromLabel());
    addSubview(lineView());
    addSubview(countLabel());
}

ZelLabel* ZelSnifferResultCellView::titleLabel() {
    if (!titleLabel_) titleLabel_ = makeSnifferRowLabel({14, 34, frame().width - 64, 19}, "titleLabel", 14, rgbColor(51, 51, 51));
    return titleLabel_;
}

ZelLabel* ZelSnifferResultCellView::fromLabel() {
    // The label covers W - 102 to W - 2, and the count label covers 15 to 105, so the two stay
    // apart only in rows at least 207 wide.
    if (fromLabel_) return fromLabel_;
    fromLabel_ = makeSnifferRowLabel({frame().width - 102, 11, 100, 14}, "fromLabel", 12, rgbColor(153, 153, 153));
    fromLabel_->setLineBreakMode(ui::LineBreakMode::TruncatingTail);
    return fromLabel_;
}

ZelLabel* ZelSnifferResultCellView::countLabel() {
    if (!countLabel_) countLabel_ = makeSnifferRowLabel({15, 11, 90, 14}, "countLabel", 12, rgbColor(153, 153, 153));
    return countLabel_;
}

ui::View* ZelSnifferResultCellView::lineView() {
    if (!lineView_) lineView_ = makeSnifferLineView(frame().width);
    return lineView_;
}

void ZelSnifferResultCellView::updateCellView(const corbelle::ZelSearchMediaSiteEntity& site) {
    if (site.name) titleLabel()->setStringValue(*site.name);
    if (site.sitename) fromLabel()->setStringValue("来源: " + *site.sitename);
    if (site.dlcount) {
        // Only the count's first place in the whole text is blue (ranges in UTF-16 units).
        ui::AttributedString text("下载资源: " + *site.dlcount + "个");
        // The search runs on QString because the colour range counts UTF-16 units, not UTF-8
        // bytes. For a count of "12" the match is at 6 with length 2, whereas in the UTF-8 string
        // it would be at byte 14.
        const QString whole = QString::fromStdString(text.text);
        const QString count = QString::fromStdString(*site.dlcount);
        const qsizetype at = whole.indexOf(count);
        // An empty count would be found at 0, so it is ruled out separately.
        if (at >= 0 && !count.isEmpty()) text.addColor(rgbColor(0, 153, 255), int(at), int(count.size()));
        countLabel()->setAttributedStringValue(std::move(text));
    }
    setWantsLayer(true);
    // Written on each update, open or not, so a reused row loses the tint of an earlier open site.
    setBackgroundColor(site.isOpen ? rgbColor(244, 251, 255) : ui::Color::clear());
}

}  // namespace brivano
