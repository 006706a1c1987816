// The resource row: title, download button, the separator that only ever appears, and
// the row's own hover tint.
#include "Brivano/classes/UI/Search/Cells/ZelSnifferResultDetailCellView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelSnifferRowParts.hpp"

#include "ui/Style.hpp"

namespace brivano {

namespace ui = platform::ui;

// The separator is not added here; setIsNeedLine creates it on demand.
ZelSnifferResultDetailCellView::ZelSnifferResultDetailCellView(ui::Rect frame) : ZelBaseCellView(frame) {
    addSubview(titleLable());
    addSubview(downloadImg());
}

// A text field set up to act as a label: no background, bezel or border, and neither editable nor
// selectable. It ends at 14 + W - 82 = W - 68, which leaves 20 points before the download button.
ZelBaseTextField* ZelSnifferResultDetailCellView::titleLable() {
    if (titleLable_) return titleLable_;
    const ui::Rect f = frame();
    titleLable_ = new ZelBaseTextField({14, (f.height - 35) / 2, f.width - 82, 35});
    titleLable_->setObjectName(QStringLiteral("titleLable"));
    titleLable_->setFont(ui::Font::system(12));
    titleLable_->setTextColor(rgbColor(102, 102, 102));
    titleLable_->setAlignment(ui::TextAlignment::Left);
    titleLable_->setDrawsBackground(false);
    titleLable_->setBezeled(false);
    titleLable_->setBordered(false);
    titleLable_->setEnabled(false);
    titleLable_->setSelectable(false);
    titleLable_->setWantsLayer(true);
    titleLable_->setBackgroundColor(ui::Color::clear());
    return titleLable_;
}

ui::View* ZelSnifferResultDetailCellView::lineView() {
    if (!lineView_) lineView_ = makeSnifferLineView(frame().width);
    return lineView_;
}

ZelButton* ZelSnifferResultDetailCellView::downloadImg() {
    if (downloadImg_) return downloadImg_;
    const ui::Rect f = frame();
    // The button spans W - 48 to W - 28, centred in height: in a 62-point row its y is (62 - 20) /
    // 2 = 21.
    downloadImg_ = new ZelButton({f.width - 18 - 20 - 10, (f.height - 20) / 2, 20, 20});
    downloadImg_->setObjectName(QStringLiteral("downloadImg"));
    downloadImg_->setDefaultImage(ui::Image::named("ic_sniffer_download"));
    downloadImg_->setSelectedImage(ui::Image::named("ic_sniffer_download_press"));
    downloadImg_->setToolTip("下载");
    downloadImg_->setAction([this](ui::View*) { downloadButtonClicked(); });
    return downloadImg_;
}

void ZelSnifferResultDetailCellView::setIsNeedLine(bool on) {
    isNeedLine_ = on;
    // This tests the field rather than lineView(), which would create the line even for a row that
    // never needs one. It also keeps a line already in place from being added again.
    if (lineView_ && lineView_->superview() == this) return;
    if (on) addSubview(lineView());
}

// Both update methods go through here, which keeps the tool tip equal to the title, so a text too
// long for the row can still be read in full.
void ZelSnifferResultDetailCellView::showTitle(const std::string& text) {
    titleLable()->setStringValue(text);
    titleLable()->setToolTip(text);
}

void ZelSnifferResultDetailCellView::updateCellView(const corbelle::ZelSearchMediaEntity& entity) {
    if (entity.name) showTitle(*entity.name);
}

void ZelSnifferResultDetailCellView::updateCellViewWithSnifferWeb(const corbelle::ZelWebSnifferEntity& entity) {
    if (entity.referurl) showTitle(*entity.referurl);
}

// Reports the row's index, which the table code has to set whenever it configures the cell; the
// copy keeps the function alive if the call replaces downloadAction.
void ZelSnifferResultDetailCellView::downloadButtonClicked() {
    if (!downloadAction) return;
    const auto action = downloadAction;
    action(index);
}

// Calling the base handler here would bring back its grey row and its enter callback.
void ZelSnifferResultDetailCellView::mouseEntered(const ui::Event&) { setBackgroundColor(rgbColor(244, 251, 255)); }

void ZelSnifferResultDetailCellView::mouseExited(const ui::Event&) { setBackgroundColor(ui::Color::clear()); }

}  // namespace brivano
