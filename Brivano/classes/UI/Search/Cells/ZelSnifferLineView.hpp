// The thin green-grey line (207, 236, 235) that the sniffer's rows draw along their
// bottom edge: half a point high and as wide as the row.
// Threads: main thread only.
#pragma once

#include "ui/View.hpp"

namespace brivano {

// A new line view of that width at the row's origin, named "lineView".
platform::ui::View* makeSnifferLineView(double width);

}  // namespace brivano
