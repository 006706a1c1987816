// The software row: building, showing an entity, the two clicks.
#include "Brivano/classes/UI/Search/Cells/ZelSnifferSoftCellView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelSnifferRowParts.hpp"

#include <QString>

namespace brivano {

namespace ui = platform::ui;

namespace {

ui::Color softRowOpenColor() { return rgbColor(244, 251, 255); }

} // namespace

ZelSnifferSoftCellView::ZelSnifferSoftCellView(ui::Rect frame) : View(frame), width_(frame.width) {
    addSubview(downloadView());
}

ZelSnifferSoftCellView::~ZelSnifferSoftCellView() {
    // A folded row keeps its detail panel outside the view tree.
    if (detailView_ && !detailView_->superview()) delete detailView_;
}

ZelBlueButton* ZelSnifferSoftCellView::downloadView() {
    if (downloadView_) return downloadView_;
    downloadView_ = new ZelBlueButton({0, 0, width_, kRowHeight});
    downloadView_->setObjectName(QStringLiteral("downloadView"));
    // The body's children are placed from its top-left corner, as in a button.
    downloadView_->setFlipped(true);
    downloadView_->setWantsLayer(true);
    downloadView_->setBackgroundColor(ui::Color::white());
    downloadView_->setButtonTitle("  ", ui::Color::white(), ui::Font::system(13));
    downloadView_->setAction([this](ui::View*) { cellClicked(); });
    downloadView_->addSubview(nameLabel());
    downloadView_->addSubview(fromLable());
    downloadView_->addSubview(lineView());
    downloadView_->addSubview(downloadImg());
    return downloadView_;
}

ZelLabel* ZelSnifferSoftCellView::nameLabel() {
    if (!nameLabel_) nameLabel_ = makeSnifferRowLabel({12, 12, width_ - 64, 16}, "nameLabel", 15, rgbColor(51, 51, 51));
    return nameLabel_;
}

ZelLabel* ZelSnifferSoftCellView::fromLable() {
    if (!fromLable_) fromLable_ = makeSnifferRowLabel({12, 38, width_ - 64, 12}, "fromLable", 11, rgbColor153());
    return fromLable_;
}

ui::View* ZelSnifferSoftCellView::lineView() {
    if (lineView_) return lineView_;
    lineView_ = new ui::View({0, kRowHeight - 1, width_, 1});
    lineView_->setObjectName(QStringLiteral("lineView"));
    lineView_->setWantsLayer(true);
    lineView_->setBackgroundColor(rgbColor(207, 236, 235));
    return lineView_;
}

ZelButton* ZelSnifferSoftCellView::downloadImg() {
    if (downloadImg_) return downloadImg_;
    // 18 points of margin, the 20-point icon and 10 more: 48 in from the right edge,
    // centred in the 62-point body.
    downloadImg_ = new ZelButton({width_ - 18 - 20 - 10, (kRowHeight - 20) / 2, 20, 20});
    downloadImg_->setObjectName(QStringLiteral("downloadImg"));
    downloadImg_->setDefaultImage(ui::Image::named("ic_sniffer_download"));
    downloadImg_->setSelectedImage(ui::Image::named("ic_sniffer_download_press"));
    downloadImg_->setToolTip("下载");
    downloadImg_->addTargetAndAction([this](ui::View*) { downloadButtonClicked(); });
    return downloadImg_;
}

ZelSnifferSoftDetailView* ZelSnifferSoftCellView::detailView() {
    if (detailView_) return detailView_;
    detailView_ = new ZelSnifferSoftDetailView({0, 0, width_, kRowHeight});
    detailView_->setObjectName(QStringLiteral("detailView"));
    detailView_->setWantsLayer(true);
    detailView_->setBackgroundColor(ui::Color::white());
    return detailView_;
}

void ZelSnifferSoftCellView::updateCellView(const ZelSoftEntityRef& entity) {
    thisAppEntity = entity;
    if (!entity || !entity->siteName) return;
    fromLable()->setStringValue("来源 : " + *entity->siteName);
    if (entity->name) nameLabel()->setStringValue(*entity->name);
    if (entity->open) {
        addSubview(detailView());
        downloadView()->setFrame({0, kRowHeight, width_, kRowHeight});
        detailView()->updateView(*entity);
    } else {
        downloadView()->setFrame({0, 0, width_, kRowHeight});
        detailView()->removeFromSuperview();
    }
    downloadView()->setBackgroundColor(entity->open ? softRowOpenColor() : ui::Color::white());
}

// Both actions run from copies: the list's reload that they may cause configures this
// row again, replacing the fields while the call is still running.
void ZelSnifferSoftCellView::cellClicked() {
    if (!cellAction) return;
    const auto action = cellAction;
    action(index);
}

void ZelSnifferSoftCellView::downloadButtonClicked() {
    if (!downloadAction || !thisAppEntity) return;
    const auto action = downloadAction;
    const ZelSoftEntityRef entity = thisAppEntity;
    action(entity);
}

} // namespace brivano
