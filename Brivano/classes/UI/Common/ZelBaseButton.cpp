// Image lists by state number.
#include "Brivano/classes/UI/Common/ZelBaseButton.hpp"

namespace brivano {

namespace ui = platform::ui;

// Picks a state's image from one of two lists by the shared index_; with two rest images and one
// selected image, index 1 shows nothing while hovered.
ui::Image ZelBaseButton::imageFor(bool selected) const {
    const Images& list = selected ? selectedImage_ : defaultImage_;
    if (index_ < 0 || std::uint64_t(index_) >= list.size()) return {};
    return list[std::size_t(index_)];
}

void ZelBaseButton::setDefaultImage(Images images) {
    defaultImage_ = std::move(images);
    setImage(defaultImage_.empty() ? ui::Image() : defaultImage_.front());
}

} // namespace brivano
