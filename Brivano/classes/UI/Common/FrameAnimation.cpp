// Numbered frames and their contents animation.
#include "Brivano/classes/UI/Common/FrameAnimation.hpp"

namespace brivano {

namespace ui = platform::ui;

// Collects the numbered images that exist, closing up gaps, and turns such a list into a keyframe
// animation; the list is empty when no name resolves or first exceeds last.
std::vector<ui::Image> existingFrames(const std::string& prefix, int first, int last) {
    std::vector<ui::Image> frames;
    for (int n = first; n <= last; ++n) {
        ui::Image image = ui::Image::named(prefix + std::to_string(n));
        // With ImageResources substitutes on, a missing name comes back as a box, not null, and
        // stays in as a frame.
        if (!image.isNull()) frames.push_back(std::move(image));
    }
    return frames;
}

std::shared_ptr<ui::Animation> frameAnimation(const std::vector<ui::Image>& frames, double cycleSeconds,
                                              float repeatCount) {
    auto animation = ui::Animation::keyframes("contents", {frames.begin(), frames.end()}, cycleSeconds);
    animation->setRepeatCount(repeatCount);
    animation->setRemovedOnCompletion(true);
    animation->setFillsForwards(true);
    return animation;
}

} // namespace brivano
