// The replay overlay: title and the replay box at the centre.
#include "Brivano/classes/UI/Player/ZelPlayerReplayView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"

using namespace platform::ui;

// Lays a centred message and a replay button over the player and reports a click to a delegate.
// The constructor builds both parts, tied to the overlay's centre by constraints so that they
// follow its size, and then hides the whole. A click runs the button's action, `replayClicked`,
// which calls `endReplay` if the delegate still exists; the overlay doesn't hide itself there.
ZelPlayerReplayView::ZelPlayerReplayView(Rect frame) : View(frame) {
    setWantsLayer(true);
    setBackgroundColor(Color::rgba(0, 0, 0, 0.8));
    setAlphaValue(0.8);
    loadErrorInfo();
    loadReplayBtn();
    setHidden(true);
}

void ZelPlayerReplayView::loadErrorInfo() {
    titleLabel = new brivano::ZelLabel({0, 0, 400, 30});
    titleLabel->setObjectName("titleLabel");
    titleLabel->setAlignment(TextAlignment::Center);
    titleLabel->setFont(Font::system(24));
    titleLabel->setTextColor(brivano::rgbColor(255, 255, 255));
    titleLabel->setStringValue("视频已播完，点击重新播放");
    // The constraints below set the position, so none may be derived from the initial frame, which
    // would conflict with them.
    titleLabel->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(titleLabel);
    // The title's centre lies 70 points from the box's centre. With half heights of 15 and 19, a
    // gap of 36 points remains between them.
    addConstraints({Constraint::fixed(titleLabel, LayoutAttribute::Width, 400),
                    Constraint::fixed(titleLabel, LayoutAttribute::Height, 30),
                    Constraint::equal(titleLabel, LayoutAttribute::CenterX, this, LayoutAttribute::CenterX),
                    Constraint::equal(titleLabel, LayoutAttribute::CenterY, this, LayoutAttribute::CenterY, -70)});
}

void ZelPlayerReplayView::loadReplayBtn() {
    replayBox = new View({0, 0, 122, 38});
    replayBox->setObjectName("replayBox");
    replayBox->setWantsLayer(true);
    replayBox->setBackgroundColor(Color::rgba(0, 0, 0, 1));
    replayBox->setBorder(1, brivano::rgbColor(41, 41, 39));
    replayBox->setCornerRadius(2);
    replayBox->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(replayBox);
    addConstraints({Constraint::fixed(replayBox, LayoutAttribute::Width, 122),
                    Constraint::fixed(replayBox, LayoutAttribute::Height, 38),
                    Constraint::equal(replayBox, LayoutAttribute::CenterX, this, LayoutAttribute::CenterX),
                    Constraint::equal(replayBox, LayoutAttribute::CenterY, this, LayoutAttribute::CenterY)});

    // The box has a fixed size, so its content uses plain frames: (38 - 17) / 2 = 10.5 centres the
    // icon vertically, and the label starts 12 points after the icon's right edge at 45.
    auto* icon = new ImageView({28, 10.5, 17, 17});
    icon->setImage(Image::named("ic_play_replay.png"));
    replayBox->addSubview(icon);
    auto* label = new brivano::ZelLabel({57, 10, 40, 20});
    label->setAlignment(TextAlignment::Left);
    label->setFont(Font::system(16));
    label->setTextColor(brivano::rgbColor(255, 255, 255));
    label->setStringValue("重播");
    // Must follow the font and the text, since the fitted size depends on both.
    label->sizeToFit();
    replayBox->addSubview(label);
    // Covers the whole box and is added last, so clicks on the icon or the label reach it too.
    replayBtn = new Button({0, 0, 122, 38});
    replayBtn->setObjectName("replayBtn");
    replayBtn->setBordered(false);
    replayBtn->setHighlightsBy(0); // transparent: no title, no border, no pressed state
    replayBtn->setAction([this](View*) { replayClicked(); });
    replayBox->addSubview(replayBtn);
}

void ZelPlayerReplayView::replayClicked() {
    if (auto delegate = delegateDelegate.lock()) delegate->endReplay();
}
