// The disk-space ring's drawing.
#include "Brivano/classes/UI/DownloadAlert/ZelRoundView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelHelper.hpp"

#include "Corbelle/device/ZelDeviceInfo.hpp"

#include "ui/BezierPath.hpp"
#include "ui/TextDrawing.hpp"

#include <algorithm>

namespace brivano {

namespace ui = platform::ui;

// Draws a disk's free space as a ring with the amount in its middle. The two sizes come through
// functions held in ZelDiskSpace, so a caller can supply its own figures, and each draw calls them
// again. drawRect paints from back to front, and the order matters: the white disc has to cover
// the blue sector to leave a ring.
ZelDiskSpace ZelDiskSpace::startupDisk() {
    return {[] { return corbelle::ZelDeviceInfo::getFreeSize(); }, [] { return corbelle::ZelDeviceInfo::allSize(); }};
}

double ZelDiskSpace::freeShare() const {
    const double all = double(allSize());
    // Keeps a size of zero or less out of the division.
    if (!(all > 0)) return 0;
    return std::clamp(double(freeSize()) / all, 0.0, 1.0);
}

ZelRoundView::ZelRoundView(ui::Rect frame, ZelDiskSpace disk) : View(frame), disk_(std::move(disk)) {
    setWantsLayer(true);
}

namespace {
// A filled shape from the centre round an arc drawn clockwise: a disc for a full turn,
// a sector for part of one.
void fillArc(ui::Point c, double radius, double startDegrees, double endDegrees, ui::Color color) {
    ui::BezierPath path;
    path.moveToPoint(c);
    path.appendArc(c, radius, startDegrees, endDegrees, true);
    path.closePath();
    ui::Graphics::setFillColor(color);
    path.fill();
}
} // namespace

void ZelRoundView::drawRect(ui::Rect r) {
    View::drawRect(r);
    const std::int64_t free = disk_.freeSize();
    const double share = disk_.freeShare();
    const ui::Point c{r.width * 0.5, r.height * 0.5};
    const double R = r.width * 0.5;
    fillArc(c, R, 450, 90, rgbColor(240, 238, 236));
    // Angles fall as the arc runs clockwise from 90, the top: a share of 0.25 ends at 0, a quarter
    // turn. A share of 0 is skipped, as its start and end would coincide.
    if (share > 0) fillArc(c, R, 90, 90 - 360 * share, rgbColor(32, 191, 240));
    fillArc(c, R - 10, 450, 90, ui::Color::white());
    const std::string text = ZelHelper::downloadSizeFormat(double(free));
    const QFont font = ui::Font::system(11);
    const ui::Size size = ui::TextDrawing::size(text, font);
    ui::TextDrawing::drawAtPoint(text, {c.x - size.width * 0.5, c.y - size.height * 0.5}, font);
}

} // namespace brivano
