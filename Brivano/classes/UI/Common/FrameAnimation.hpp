// Frame animations of the screens: the pictures of a numbered series of named images
// ("sniffer1" ... "sniffer16"), those that exist, in order; and the layer animation
// that shows them one after another as a view's "contents".
// Threads: main thread only.
#pragma once

#include "ui/Animation.hpp"
#include "ui/Style.hpp"

#include <memory>
#include <string>
#include <vector>

namespace brivano {

// The images named `prefix` + n for n from `first` to `last` (decimal, nothing else
// around it), in that order; a name without an image is left out.
std::vector<platform::ui::Image> existingFrames(const std::string& prefix, int first, int last);

// A key-frame animation of "contents" through `frames`, one cycle of `cycleSeconds`,
// `repeatCount` cycles, removed when it ends and filling forwards.
std::shared_ptr<platform::ui::Animation> frameAnimation(const std::vector<platform::ui::Image>& frames,
                                                        double cycleSeconds, float repeatCount);

} // namespace brivano
