// HoverImageButton: what ZelButton and ZelBaseButton share: a borderless, layer-backed
// button whose frozen tracking area (see ButtonTracking.hpp) drives two flags, and
// which shows its hover/pressed image while either flag is set and its rest image
// otherwise. Its own click handling sends the action on mouse-up wherever the pointer
// is released, whether or not the button is enabled, then returns to rest (so a
// button still under the pointer shows its rest image until the pointer leaves and
// re-enters). Subclasses say which image a state shows (imageFor); ZelButton adds the
// cursor changes.
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"

namespace brivano {

class HoverImageButton : public platform::ui::Button {
public:
    bool mouseIn() const { return mouseIn_; }
    void setMouseIn(bool on) { mouseIn_ = on; }
    bool mouseDown() const { return mouseDown_; }
    void setMouseDown(bool on) { mouseDown_ = on; }

    // Shows the image the flags call for: the selected one while pressed or hovered.
    void updateImage();
    // Sets the action the button sends (its target travels inside the closure).
    void addTargetAndAction(Action action) { setAction(std::move(action)); }

    void mouseDown(const platform::ui::Event& e) override;
    void mouseUp(const platform::ui::Event& e) override;
    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;

protected:
    explicit HoverImageButton(platform::ui::Rect frame);
    // The image of one state: `selected` for hovered or pressed, else at rest (a null
    // image shows none).
    virtual platform::ui::Image imageFor(bool selected) const = 0;

private:
    bool mouseIn_ = false;
    bool mouseDown_ = false;
};

} // namespace brivano
