// The sniffer rows' separator line.
#include "Brivano/classes/UI/Search/Cells/ZelSnifferLineView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

namespace brivano {

platform::ui::View* makeSnifferLineView(double width) {
    // The view comes back without a superview, so the caller has to add it; y 0 is the row's
    // bottom edge.
    auto* line = new platform::ui::View({0, 0, width, 0.5});
    line->setObjectName(QStringLiteral("lineView"));
    line->setWantsLayer(true);
    line->setBackgroundColor(rgbColor(207, 236, 235));
    return line;
}

}  // namespace brivano
