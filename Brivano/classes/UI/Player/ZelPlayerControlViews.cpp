// The control bar's container and the mouse layer over the video.
#include "Brivano/classes/UI/Player/ZelPlayerControlViews.hpp"

#include "ui/Window.hpp"

using namespace platform::ui;

ZelPlayerBottomView::ZelPlayerBottomView(Rect frame) : View(frame) {
    setWantsLayer(true);
    setBackgroundColor(Color::clear());
}

void ZelPlayerMouseControlView::viewDidMoveToWindow() {
    if (Window* w = window()) w->makeFirstResponder(this);
}

void ZelPlayerMouseControlView::mouseDown(const Event& e) {
    if (Window* w = window()) w->makeFirstResponder(this);
    const auto delegate = delegateDelegate.lock();
    if (!delegate) return;
    // A triple click's third press is no further click on the video.
    if (e.clickCount == 1) delegate->leftMouseClicked(1);
    if (e.clickCount == 2) delegate->leftMouseClicked(2);
}

void ZelPlayerMouseControlView::scrollWheel(const Event& e) {
    if (const auto delegate = delegateDelegate.lock()) delegate->scrollWheelAction(e.lineDeltaY);
}

void ZelPlayerMouseControlView::rightMouseDown(const Event& e) {
    if (const auto delegate = delegateDelegate.lock()) delegate->rightMouseClicked(e.locationInWindow.x, e.locationInWindow.y);
}
