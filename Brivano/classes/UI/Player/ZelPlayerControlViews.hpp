// Two views of the player's control surface:
// - ZelPlayerBottomView: the transparent, layer-backed container of the control bar.
// - ZelPlayerMouseControlView: a transparent view over the video that turns left
//   presses (click counts 1 and 2; later presses of a run send nothing), wheel events
//   (their line delta, one per notch) and right presses (the location in the window)
//   into calls on its delegate. It passes none of them on. It takes the keyboard when
//   it joins a window and on each press, so that the keys it does not handle (space,
//   the arrows) go up the chain to the player's controller.
// Threads: main thread only.
#pragma once

#include "ui/View.hpp"

#include <memory>

class ZelPlayerViewController;

class ZelPlayerBottomView : public platform::ui::View {
public:
    explicit ZelPlayerBottomView(platform::ui::Rect frame);
    ZelPlayerViewController* controller = nullptr; // weak: the controller owns the view tree
};

class ZelPlayerMouseControlViewDelegate {
public:
    virtual ~ZelPlayerMouseControlViewDelegate() = default;
    virtual void leftMouseClicked(int clickCount) = 0;
    virtual void scrollWheelAction(double deltaY) = 0;
    virtual void rightMouseClicked(double x, double y) = 0;
};

class ZelPlayerMouseControlView : public platform::ui::View {
public:
    explicit ZelPlayerMouseControlView(platform::ui::Rect frame) : View(frame) {}

    std::weak_ptr<ZelPlayerMouseControlViewDelegate> delegateDelegate;

    bool acceptsFirstResponder() const override { return true; }
    void viewDidMoveToWindow() override;
    void mouseDown(const platform::ui::Event& e) override;
    void scrollWheel(const platform::ui::Event& e) override;
    void rightMouseDown(const platform::ui::Event& e) override;
    // Releases are this view's too, so that they reach no view below.
    void mouseUp(const platform::ui::Event&) override {}
    void rightMouseUp(const platform::ui::Event&) override {}
};
