// ZelBaseButton: a borderless button with lists of rest and hover/pressed images
// indexed by a state number (one button that is play or pause). The same flags, frozen
// tracking area and mouse-up action as ZelButton, no cursor changes. An index with no
// element in the chosen list (a list shorter than index + 1, or a negative index)
// shows no image.
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"

#include <cstdint>
#include <vector>

namespace brivano {

class ZelBaseButton : public platform::ui::Button {
public:
    using Images = std::vector<platform::ui::Image>;

    explicit ZelBaseButton(platform::ui::Rect frame);

    const Images& defaultImage() const { return defaultImage_; }
    // Stores the rest images and shows the first, whatever the index.
    void setDefaultImage(Images images);
    const Images& selectedImage() const { return selectedImage_; }
    void setSelectedImage(Images images) { selectedImage_ = std::move(images); }
    bool mouseIn() const { return mouseIn_; }
    void setMouseIn(bool on) { mouseIn_ = on; }
    bool mouseDown() const { return mouseDown_; }
    void setMouseDown(bool on) { mouseDown_ = on; }
    std::int64_t index() const { return index_; }
    void setIndex(std::int64_t index) { index_ = index; }

    // Shows element `index` of the list the flags call for.
    void updateImage();
    void addTargetAndAction(Action action) { setAction(std::move(action)); }

    void mouseDown(const platform::ui::Event& e) override;
    void mouseUp(const platform::ui::Event& e) override;
    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;

private:
    platform::ui::Image at(const Images& list) const;

    Images defaultImage_;
    Images selectedImage_;
    bool mouseIn_ = false;
    bool mouseDown_ = false;
    std::int64_t index_ = 0;
};

} // namespace brivano
