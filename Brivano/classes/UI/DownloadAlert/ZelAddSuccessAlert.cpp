// The task-added toast: its two views, its look and its two seconds.
#include "Brivano/classes/UI/DownloadAlert/ZelAddSuccessAlert.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include "ui/Weakly.hpp"

#include "base/MainQueue.hpp"

#include <chrono>

namespace brivano {

namespace ui = platform::ui;

ZelAddSuccessAlert::ZelAddSuccessAlert(ui::Rect frame) : View(frame) {
    // Both subviews are placed from frame() as they are created here, so the constructor needs the
    // final size.
    addSubview(imgView());
    addSubview(leftTitle());
    setWantsLayer(true);
    setBackgroundColor(ui::Color::black());
    setAlphaValue(0.9);
    setBorder(0.5, rgbColor(202, 202, 202));
    setCornerRadius(2);
}

ui::ImageView* ZelAddSuccessAlert::imgView() {
    if (!imgView_) {
        imgView_ = new ui::ImageView({20, (frame().height - 9) / 2, 12, 9});
        imgView_->setObjectName(QStringLiteral("imgView"));
        imgView_->setImage(ui::Image::named("ic_download_success"));
    }
    return imgView_;
}

ZelLabel* ZelAddSuccessAlert::leftTitle() {
    if (!leftTitle_) {
        const ui::Rect icon = imgView()->frame();
        // The icon ends at 20 + 12 = 32, so the text starts at 38 and, being 40 narrower than the
        // toast, ends 2 points before its right edge.
        leftTitle_ = new ZelLabel({icon.maxX() + 6, (frame().height - 15) / 2, frame().width - 40, 15});
        leftTitle_->setObjectName(QStringLiteral("leftTitle"));
        leftTitle_->setBezeled(false);
        leftTitle_->setDrawsBackground(false);
        leftTitle_->setBackgroundColor(ui::Color::clear());
        leftTitle_->setEditable(false);
        leftTitle_->setSelectable(false);
        leftTitle_->setEnabled(false);
        leftTitle_->setFont(ui::Font::system(12));
        leftTitle_->setAlignment(ui::TextAlignment::Left);
        leftTitle_->setTextColor(ui::Color::white());
        leftTitle_->setStringValue("下载任务创建成功");
    }
    return leftTitle_;
}

void ZelAddSuccessAlert::showSuccessAlert(ui::View* view) {
    if (!view) return;
    view->addSubview(this);
    // Wrapped in weakly because the toast may be gone before the two seconds pass.
    platform::mainQueue().after(std::chrono::milliseconds(2000),
                                ui::weakly(this, [](ZelAddSuccessAlert& self) { self.hiddenAlertView(); }));
}

void ZelAddSuccessAlert::hiddenAlertView() {
    setHidden(true);
    // Detaching clears the superview, so a second call only hides and cannot schedule another
    // deletion. deleteLater waits until this member function has returned.
    if (superview()) {
        removeFromSuperview();
        deleteLater();
    }
}

// Centres the toast, then shifts it 60 points left and 30 off the vertical centre: S = 1000 gives
// x = 440 - kWidth / 2. The width comes from the superview, where the toast is added, the height
// from the owner view.
ui::Rect ZelAddSuccessAlert::ownerFrame(const ui::View& ownerView) {
    const ui::View* super = ownerView.superview();
    const double S = super ? super->frame().width : 0;
    const double V = ownerView.frame().height;
    return {(S - kWidth - 120) / 2, (V - kHeight) / 2 - 30, kWidth, kHeight};
}

// Returns null, creating nothing, when the owner has no superview. Otherwise the toast deletes
// itself after its two seconds, so the caller must neither delete the pointer nor keep it longer.
ZelAddSuccessAlert* ZelAddSuccessAlert::showInOwnerView(ui::View& ownerView) {
    ui::View* super = ownerView.superview();
    if (!super) return nullptr;
    auto* toast = new ZelAddSuccessAlert(ownerFrame(ownerView));
    toast->showSuccessAlert(super);
    return toast;
}

} // namespace brivano
