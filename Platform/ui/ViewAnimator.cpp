// The animator's fades for adding and removing subviews.
#include "ui/ViewAnimator.hpp"

#include "ui/Animation.hpp"
#include "ui/View.hpp"
#include "ui/Weakly.hpp"

#include "base/MainQueue.hpp"

#include <QPainter>
#include <QPixmap>

namespace platform::ui {

namespace {

// The still picture a removed view leaves while it fades out. A Qt child of the former
// superview only: it is in no subview list and takes no pointer events.
class FadeOutPicture : public View {
public:
    explicit FadeOutPicture(QPixmap picture) : picture_(std::move(picture)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawPixmap(rect(), picture_);
    }

private:
    QPixmap picture_;
};

} // namespace

void animatorAddSubview(View* parent, View* child, double durationSeconds) {
    if (!parent || !child) return;
    parent->addSubview(child);
    child->addAnimation(Animation::basic("opacity", 0.0, child->alphaValue(), durationSeconds), kAnimatorFadeKey);
}

void animatorRemoveFromSuperview(View* child, double durationSeconds) {
    if (!child) return;
    View* parent = child->superview();
    if (!parent) return;
    child->removeAnimation(kAnimatorFadeKey);
    const bool shown = !child->isHiddenOrHasHiddenAncestor() && child->frame().width > 0 && child->frame().height > 0;
    QRect place = child->geometry();
    QPixmap picture = shown ? child->grab() : QPixmap();
    // A shadow fades with its view: one picture of both.
    if (QWidget* shadow = child->shadowWidget(); shown && shadow && shadow->isVisibleTo(parent)) {
        const QRect both = place.united(shadow->geometry());
        QPixmap combined(both.size());
        combined.fill(Qt::transparent);
        {
            QPainter painter(&combined);
            shadow->render(&painter, shadow->geometry().topLeft() - both.topLeft(), QRegion(), QWidget::DrawChildren);
            painter.drawPixmap(place.topLeft() - both.topLeft(), picture);
        }
        picture = combined;
        place = both;
    }
    const double alpha = child->alphaValue();
    child->removeFromSuperview();
    if (!shown) return;

    auto* still = new FadeOutPicture(picture);
    still->QWidget::setParent(parent);
    still->QWidget::setGeometry(place);
    still->QWidget::show();
    still->QWidget::raise();
    auto fade = Animation::basic("opacity", alpha, 0.0, durationSeconds);
    // The picture stays transparent at the end until it is deleted.
    fade->setRemovedOnCompletion(false);
    fade->setFillsForwards(true);
    fade->setDidStop(weakly(still, [](FadeOutPicture& picture, Animation&, bool) {
        // Deleted after the animation's own bookkeeping has returned.
        mainQueue().async(weakly(&picture, [](FadeOutPicture& gone) { delete &gone; }));
    }));
    still->addAnimation(fade, kAnimatorFadeKey);
}

} // namespace platform::ui
