// ZelCornerView: fills the area it is asked to draw in light blue-grey (231, 235, 244)
// with the top-right corner rounded by a radius of the area's width / 1.9. The shape
// is taken from the rectangle handed to the draw call (the whole view on a full
// redraw).
// Threads: main thread only.
#pragma once

#include "ui/View.hpp"

namespace brivano {

class ZelCornerView : public platform::ui::View {
public:
    explicit ZelCornerView(platform::ui::Rect frame) : View(frame) {}
    void drawRect(platform::ui::Rect dirty) override;
};

} // namespace brivano
