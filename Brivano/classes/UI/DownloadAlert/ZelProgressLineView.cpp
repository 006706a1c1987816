// The progress line's track, bar and two stages.
#include "Brivano/classes/UI/DownloadAlert/ZelProgressLineView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include "ui/Weakly.hpp"

namespace brivano {

namespace ui = platform::ui;

// Runs a bar across a rounded track in two timed stages chained by their own stop events.
// loadAnimation starts the first; its stop reaches animationDidStop, which starts the second, and
// the stop of that one finishes and hides the line. frameNextAnimation is the only memory of which
// stage is running.
ZelProgressLineView::ZelProgressLineView(ui::Rect frame) : View(frame) {
    setObjectName(QStringLiteral("progressLine"));
    setWantsLayer(true);
    setBackgroundColor(rgbColor(221, 221, 221));
    setCornerRadius(frame.height * 0.5);
    setMasksToBounds(true);
    addSubview(progressLine());
}

ui::View* ZelProgressLineView::progressLine() {
    if (!progressLine_) {
        const double h = frame().height;
        // Starts with no width, so nothing of the bar shows until a stage animates it or a finish
        // sets its frame.
        progressLine_ = new ui::View({0, 0, 0, h});
        progressLine_->setObjectName(QStringLiteral("progressBar"));
        progressLine_->setWantsLayer(true);
        progressLine_->setBackgroundColor(rgbColor(32, 191, 240));
        progressLine_->setCornerRadius(h * 0.5);
        progressLine_->setMasksToBounds(true);
    }
    return progressLine_;
}

std::shared_ptr<ui::Animation> ZelProgressLineView::stage(const char* key, double fromWidth, double toWidth,
                                                          double seconds) {
    const double h = frame().height;
    auto a = ui::Animation::basic("bounds", ui::Rect{0, 0, fromWidth, h}, ui::Rect{0, 0, toWidth, h}, seconds);
    a->setTimingFunction(ui::TimingFunction::EaseInEaseOut);
    a->setRemovedOnCompletion(true);
    // The stop may come after the line is gone (a removal reports on the main queue).
    a->setDidStop(ui::weakly(this, [](ZelProgressLineView& s, ui::Animation& animation, bool finished) {
        s.animationDidStop(animation, finished);
    }));
    // The stop handler is attached before the animation is added, so the stop cannot be missed.
    progressLine()->addAnimation(a, key);
    return a;
}

void ZelProgressLineView::loadAnimation() { stage("frameAnimation", 0, frame().width * 0.5, kFirstStageSeconds); }

void ZelProgressLineView::loadNextAnimation() {
    const double w = frame().width;
    frameNextAnimation = stage("frameNextAnimation", w * 0.5, w, kSecondStageSeconds);
}

void ZelProgressLineView::animationDidStop(ui::Animation&, bool) {
    if (!frameNextAnimation) {
        // The second stage is recorded before the callback runs, so a handler already sees
        // frameNextAnimation set.
        loadNextAnimation();
        if (completeAction) completeAction(true);
        return;
    }
    progressLine()->setFrame(frame());
    if (completeAction) completeAction(false);
    setHidden(true);
    frameNextAnimation.reset();
    progressLine()->removeAllAnimations();
}

void ZelProgressLineView::loadFinish() {
    // Leaves the record and the running animations alone; removeAnimation is what clears them.
    progressLine()->setFrame(frame());
    if (completeAction) completeAction(false);
    setHidden(true);
}

void ZelProgressLineView::removeAnimation() {
    frameNextAnimation.reset();
    progressLine()->removeAllAnimations();
}

} // namespace brivano
