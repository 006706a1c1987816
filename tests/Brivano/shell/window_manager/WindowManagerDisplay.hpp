// The display the test main started, managed by openbox, for the cases to click on and
// to read the window manager's stacking from.
#pragma once

#include "support/XDisplay.hpp"

#include <optional>

namespace brivano_test {
inline support::XDisplay* managedDisplay = nullptr;
} // namespace brivano_test
