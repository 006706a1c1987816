// ZelButton: a borderless image button with a rest image and a hover/pressed image,
// its own click handling (the action is sent on mouse-up wherever the pointer is
// released, whether or not the button is enabled) and the pointing-hand cursor under
// the pointer. Its one tracking area (entered/exited, active in the key window) covers
// the bounds the button had when it was made and is never updated. ZelPointButton
// also shows the hand on cursor-update events.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/HoverImageButton.hpp"

namespace brivano {

class ZelButton : public HoverImageButton {
public:
    explicit ZelButton(platform::ui::Rect frame) : HoverImageButton(frame) {}

    const platform::ui::Image& defaultImage() const { return defaultImage_; }
    // Stores the rest image and shows it at once.
    void setDefaultImage(platform::ui::Image image);
    const platform::ui::Image& selectedImage() const { return selectedImage_; }
    void setSelectedImage(platform::ui::Image image) { selectedImage_ = std::move(image); }

    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;

protected:
    platform::ui::Image imageFor(bool selected) const override { return selected ? selectedImage_ : defaultImage_; }

private:
    platform::ui::Image defaultImage_;
    platform::ui::Image selectedImage_;
};

class ZelPointButton : public ZelButton {
public:
    explicit ZelPointButton(platform::ui::Rect frame) : ZelButton(frame) {}
    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;
    void cursorUpdate(const platform::ui::Event& e) override;
};

} // namespace brivano
