// Image lists by state number.
#include "Brivano/classes/UI/Common/ZelBaseButton.hpp"

#include "Brivano/classes/UI/Common/ButtonTracking.hpp"

namespace brivano {

namespace ui = platform::ui;

ZelBaseButton::ZelBaseButton(ui::Rect frame) : Button(frame) {
    makeFlatTrackedButton(*this);
}

ui::Image ZelBaseButton::at(const Images& list) const {
    if (index_ < 0 || std::uint64_t(index_) >= list.size()) return {};
    return list[std::size_t(index_)];
}

void ZelBaseButton::setDefaultImage(Images images) {
    defaultImage_ = std::move(images);
    setImage(defaultImage_.empty() ? ui::Image() : defaultImage_.front());
}

void ZelBaseButton::updateImage() { setImage(at(mouseDown_ || mouseIn_ ? selectedImage_ : defaultImage_)); }

void ZelBaseButton::mouseEntered(const ui::Event&) {
    mouseIn_ = true;
    setImage(at(selectedImage_));
}

void ZelBaseButton::mouseExited(const ui::Event&) {
    mouseIn_ = false;
    setImage(at(mouseDown_ ? selectedImage_ : defaultImage_));
}

void ZelBaseButton::mouseDown(const ui::Event&) {
    mouseDown_ = true;
    setImage(at(selectedImage_));
}

void ZelBaseButton::mouseUp(const ui::Event&) {
    sendAction();
    mouseDown_ = false;
    mouseIn_ = false;
    setImage(at(defaultImage_));
}

} // namespace brivano
