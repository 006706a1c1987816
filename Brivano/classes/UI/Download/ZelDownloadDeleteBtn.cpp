// The delete toggle's layout, looks and frame.
#include "Brivano/classes/UI/Download/ZelDownloadDeleteBtn.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Download/ZelDownLoadToolBtn.hpp"

namespace brivano {

namespace ui = platform::ui;

namespace {
const char* const kTitle = "删除";
const char* const kIcon = "deleteBtn_download.png";
// Used for the first background and for the off look, so the button returns to exactly the colour
// it started with.
ui::Color restBackground() { return rgbColor(250, 251, 252); }
} // namespace

ZelDownloadDeleteBtn::ZelDownloadDeleteBtn(ui::Rect frame) : View(frame), background_(restBackground()) { setBackgroundColor(background_); }

// Can be called again for each new title, as delete mode does with its count: the views are built
// once and only text, image and frames change.
void ZelDownloadDeleteBtn::loadViewWithBtnTitle(const std::string& title, const std::optional<std::string>& imageName) {
    if (!imageView_) {
        imageView_ = new ui::ImageView({0, 0, 14, 14});
        addSubview(imageView_);
    }
    if (!label_) {
        label_ = new ZelLabel({0, 0, 40, 20});
        label_->setAlignment(ui::TextAlignment::Center);
        label_->setFont(ui::Font::system(14));
        label_->setTextColor(rgbColor(51, 51, 51));
        addSubview(label_);
    }
    label_->setStringValue(title);
    const double h = label_->frame().height;
    const double W = bounds().width, H = bounds().height;
    if (imageName) {
        imageView_->setImage(ui::Image::named(*imageName));
        imageView_->setHidden(false);
        const double w = imageView_->frame().width, v = imageView_->frame().height;
        // Centres the group of icon, 6-point gap and 40-point title. At a width of 100, x0 is (100
        // - 14 - 6 - 40) / 2 = 20, so the icon covers 20 to 34 and the title 40 to 80.
        const double x0 = (W - w - 6 - 40) * 0.5;
        imageView_->setFrame({x0, (H - v) * 0.5, w, v});
        label_->setFrame({x0 + w + 6, (H - h) * 0.5 + 1, 40, h});
    } else {
        imageView_->setImage(ui::Image());
        // mouseExited reads this flag to tell whether the icon has to be brought back.
        imageView_->setHidden(true);
        label_->setFrame({0, (H - 20) * 0.5 + 1, W, 20});
    }
    // Added after the icon and the title so that it lies above them and receives the clicks.
    if (!btn_) {
        btn_ = makeClearClickReceiver(bounds());
        addSubview(btn_);
    }
}

// The colour is kept in background_ as well, because drawRect paints from it. The title may not
// exist before the first loadViewWithBtnTitle.
void ZelDownloadDeleteBtn::showLook(bool blue) {
    background_ = blue ? rgbColor(2, 146, 243) : restBackground();
    setBackgroundColor(background_);
    if (label_) label_->setTextColor(blue ? ui::Color::white() : rgbColor(51, 51, 51));
}

// Sets the title back to plain "删除" both ways, so a count shown before is lost and the owner has
// to set it again.
void ZelDownloadDeleteBtn::btnClick() {
    if (btnOn_) {
        showLook(false);
        loadViewWithBtnTitle(kTitle, std::string(kIcon));
        btnOn_ = false;
    } else {
        showLook(true);
        loadViewWithBtnTitle(kTitle, std::nullopt);
        btnOn_ = true;
    }
}

void ZelDownloadDeleteBtn::viewDidMoveToWindow() {
    // Also called when the view leaves its window; there is nothing to track in then.
    if (window()) trackingRectTag_ = addTrackingRect(bounds(), nullptr, false);
}

void ZelDownloadDeleteBtn::mouseEntered(const ui::Event&) {
    // While on, the title may hold a count such as "删除(3)"; loading the plain title here would
    // wipe it out.
    if (!btnOn_) {
        showLook(true);
        loadViewWithBtnTitle(kTitle, std::nullopt);
    }
    ui::setCursor(ui::Cursor::PointingHand);
}

void ZelDownloadDeleteBtn::mouseExited(const ui::Event&) {
    if (!btnOn_) {
        showLook(false);
        // The layout is redone only if the icon is hidden, as mouseEntered leaves it; otherwise
        // the off layout is already there.
        if (imageView_ && imageView_->isHidden()) loadViewWithBtnTitle(kTitle, std::string(kIcon));
    }
    ui::setCursor(ui::Cursor::Arrow);
}

void ZelDownloadDeleteBtn::cursorUpdate(const ui::Event&) { ui::setCursor(ui::Cursor::PointingHand); }

// Paints with the current background_ rather than a fixed colour, so a repaint during hover or
// delete mode stays blue.
void ZelDownloadDeleteBtn::drawRect(ui::Rect dirty) {
    View::drawRect(dirty);
    drawToolBarLook(*this, background_, rgbColor(219, 219, 219));
}

} // namespace brivano
