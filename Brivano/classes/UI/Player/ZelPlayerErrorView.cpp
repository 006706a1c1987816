// The error overlay: icon, title, reason and reload button around the centre.
#include "Brivano/classes/UI/Player/ZelPlayerErrorView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"

using namespace platform::ui;

namespace {
// Vertical constants count downwards: "above" is negative.
ConstraintRef eq(View* a, LayoutAttribute x, View* b, LayoutAttribute y, double c = 0) {
    // Reads as a.x = b.y + c. With CenterY and c = -90, the view's centre lies 90 points above the
    // other's.
    return Constraint::equal(a, x, b, y, c);
}
ConstraintRef extent(View* v, LayoutAttribute a, double value) { return Constraint::fixed(v, a, value); }

brivano::ZelLabel* whiteLabel(const std::string& text, double fontSize, TextAlignment alignment) {
    // The starting frame hardly matters: sizeToFit needs the font and text set before it, and the
    // callers' constraints then fix the size.
    auto* label = new brivano::ZelLabel({0, 0, 10, 10});
    label->setAlignment(alignment);
    label->setFont(Font::system(fontSize));
    label->setTextColor(brivano::rgbColor(255, 255, 255));
    label->setStringValue(text);
    label->sizeToFit();
    // Otherwise the autoresizing mask would be turned into constraints of its own, which would
    // clash with those added by the callers.
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    return label;
}
} // namespace

// loadImage must run first: the title, reason and button are all constrained to imageView, which
// is null until then.
ZelPlayerErrorView::ZelPlayerErrorView(Rect frame) : View(frame) {
    setWantsLayer(true);
    setBackgroundColor(brivano::rgbColor(31, 31, 31));
    loadImage();
    loadErrorInfo();
    loadErrorReason();
    loadReplayBtn();
    setHidden(true);
}

void ZelPlayerErrorView::loadImage() {
    imageView = new ImageView({0, 0, 22, 40});
    imageView->setObjectName("imageView");
    imageView->setImage(Image::named("ic_play_error.png"));
    imageView->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(imageView);
    // Measured from the overlay's centre, the icon spans x -181 to -159 and y -110 to -70. The
    // other parts hang on its top or leading edge, so moving the icon moves them too.
    addConstraints({extent(imageView, LayoutAttribute::Width, 22), extent(imageView, LayoutAttribute::Height, 40),
                    eq(imageView, LayoutAttribute::CenterX, this, LayoutAttribute::CenterX, -170),
                    eq(imageView, LayoutAttribute::CenterY, this, LayoutAttribute::CenterY, -90)});
}

void ZelPlayerErrorView::loadErrorInfo() {
    titleLabel = whiteLabel("抱歉！出错了，该视频无法播放", 24, TextAlignment::Left);
    titleLabel->setObjectName("titleLabel");
    addSubview(titleLabel);
    // The title starts 36 points from the icon's leading edge; with the icon 22 wide, that leaves
    // a gap of 14.
    addConstraints({extent(titleLabel, LayoutAttribute::Width, 400), extent(titleLabel, LayoutAttribute::Height, 30),
                    eq(titleLabel, LayoutAttribute::CenterY, this, LayoutAttribute::CenterY, -90),
                    eq(titleLabel, LayoutAttribute::Leading, imageView, LayoutAttribute::Leading, 36)});
}

void ZelPlayerErrorView::loadErrorReason() {
    // This text stands only until refresh replaces it.
    reasonLabel = whiteLabel("错误原因：api_error", 14, TextAlignment::Center);
    reasonLabel->setObjectName("reasonLabel");
    addSubview(reasonLabel);
    // The top lies at -110 + 67 = -43 from the centre, 27 points below the icon. The label is
    // centred on the overlay, not on the icon, and its fixed width keeps a new reason centred
    // without another sizeToFit.
    addConstraints({extent(reasonLabel, LayoutAttribute::Width, 400), extent(reasonLabel, LayoutAttribute::Height, 20),
                    eq(reasonLabel, LayoutAttribute::Top, imageView, LayoutAttribute::Top, 67),
                    eq(reasonLabel, LayoutAttribute::CenterX, this, LayoutAttribute::CenterX)});
}

void ZelPlayerErrorView::loadReplayBtn() {
    replayBtn = new brivano::ZelBlueButton({0, 0, 130, 38});
    replayBtn->setObjectName("replayBtn");
    replayBtn->setBackgroundColor(brivano::rgbColor(0, 153, 255));
    replayBtn->setButtonTitle("重新加载", brivano::rgbColor(255, 255, 255), Font::system(18));
    // Captures a bare this, so the button must not outlive the overlay that holds it as a subview.
    replayBtn->setAction([this](View*) { replayClicked(); });
    replayBtn->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(replayBtn);
    // The button runs from -110 + 132 = 22 to 60 below the centre, 45 points under the reason.
    addConstraints({extent(replayBtn, LayoutAttribute::Width, 130), extent(replayBtn, LayoutAttribute::Height, 38),
                    eq(replayBtn, LayoutAttribute::Top, imageView, LayoutAttribute::Top, 132),
                    eq(replayBtn, LayoutAttribute::CenterX, this, LayoutAttribute::CenterX)});
}

// Replaces the whole text, prefix included, so repeated calls do not pile up reasons.
void ZelPlayerErrorView::refresh(const std::string& reason) { reasonLabel->setStringValue("错误原因：" + reason); }

void ZelPlayerErrorView::replayClicked() {
    // The lock keeps the delegate alive during the call. The overlay does not hide itself here;
    // that is left to its owner.
    if (auto delegate = delegateDelegate.lock()) delegate->errorReplay();
}
