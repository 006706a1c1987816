// Parts the sniffer panel's rows share: the left-aligned label on a clear background
// that their texts use, and the thin green-grey line (207, 236, 235), half a point high
// and as wide as the row, that the media rows draw along their bottom edge.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelLabel.hpp"

#include "ui/View.hpp"

namespace brivano {

// A new label at `frame` named `name`: system font of that size, text in `color`, left
// aligned, clear background.
ZelLabel* makeSnifferRowLabel(platform::ui::Rect frame, const char* name, double fontSize, platform::ui::Color color);

// A new line view of that width at the row's origin, named "lineView".
platform::ui::View* makeSnifferLineView(double width);

}  // namespace brivano
