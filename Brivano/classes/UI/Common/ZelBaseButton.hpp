// ZelBaseButton: a borderless button with lists of rest and hover/pressed images
// indexed by a state number (one button that is play or pause). The same flags, frozen
// tracking area and mouse-up action as ZelButton, no cursor changes. An index with no
// element in the chosen list (a list shorter than index + 1, or a negative index)
// shows no image.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/HoverImageButton.hpp"

#include <cstdint>
#include <vector>

namespace brivano {

class ZelBaseButton : public HoverImageButton {
public:
    using Images = std::vector<platform::ui::Image>;

    explicit ZelBaseButton(platform::ui::Rect frame) : HoverImageButton(frame) {}

    const Images& defaultImage() const { return defaultImage_; }
    // Stores the rest images and shows the first, whatever the index.
    void setDefaultImage(Images images);
    const Images& selectedImage() const { return selectedImage_; }
    void setSelectedImage(Images images) { selectedImage_ = std::move(images); }
    std::int64_t index() const { return index_; }
    void setIndex(std::int64_t index) { index_ = index; }

protected:
    // Element `index` of the list for that state.
    platform::ui::Image imageFor(bool selected) const override;

private:
    Images defaultImage_;
    Images selectedImage_;
    std::int64_t index_ = 0;
};

} // namespace brivano
