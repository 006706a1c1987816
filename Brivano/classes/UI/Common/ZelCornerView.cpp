// The rounded-corner fill.
#include "Brivano/classes/UI/Common/ZelCornerView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "ui/BezierPath.hpp"

namespace brivano {

namespace ui = platform::ui;

// Traces the outline from the origin corner along the bottom: a 190 x 200 area at 0, 0 gets radius
// 100 about (90, 100), its arc joining (190, 100) to (90, 200).
void ZelCornerView::drawRect(ui::Rect r) {
    View::drawRect(r);
    const double radius = r.width / 1.9;
    const ui::Point centre{r.x + r.width - radius, r.y + r.height - radius};
    ui::BezierPath path;
    path.moveToPoint({r.x, r.y});
    path.lineToPoint({r.x + r.width, r.y});
    path.appendArc(centre, radius, 0, 90);
    path.lineToPoint({r.x, r.y + r.height});
    ui::Graphics::setFillColor(rgbColor(231, 235, 244));
    path.fill();
}

} // namespace brivano
