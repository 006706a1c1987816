// ZelButton: a borderless image button with a rest image and a hover/pressed image,
// its own click handling (the action is sent on mouse-up wherever the pointer is
// released, whether or not the button is enabled) and the pointing-hand cursor under
// the pointer. Its one tracking area (entered/exited, active in the key window) covers
// the bounds the button had when it was made and is never updated. ZelPointButton
// also shows the hand on cursor-update events.
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"

namespace brivano {

class ZelButton : public platform::ui::Button {
public:
    explicit ZelButton(platform::ui::Rect frame);

    const platform::ui::Image& defaultImage() const { return defaultImage_; }
    // Stores the rest image and shows it at once.
    void setDefaultImage(platform::ui::Image image);
    const platform::ui::Image& selectedImage() const { return selectedImage_; }
    void setSelectedImage(platform::ui::Image image) { selectedImage_ = std::move(image); }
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

private:
    platform::ui::Image defaultImage_;
    platform::ui::Image selectedImage_;
    bool mouseIn_ = false;
    bool mouseDown_ = false;
};

class ZelPointButton : public ZelButton {
public:
    explicit ZelPointButton(platform::ui::Rect frame) : ZelButton(frame) {}
    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;
    void cursorUpdate(const platform::ui::Event& e) override;
};

} // namespace brivano
