// The application's colour factories: an opaque colour from three 0-255 integer
// components, and the four fixed colours the screens name. Every call makes a new
// value; components are divided by 255.0 and never clamped, so out-of-range
// arguments give out-of-range components (the drawing layer clamps when it paints).
// Stateless; any thread.
#pragma once

#include "ui/Style.hpp"

#include <cstdint>

namespace brivano {

platform::ui::Color rgbColor(std::int64_t red, std::int64_t green, std::int64_t blue);
// Mid grey 153, 153, 153.
platform::ui::Color rgbColor153();
// Dark grey 51, 51, 51.
platform::ui::Color rgbColor51();
// Accent 0, 153, 255.
platform::ui::Color rgbBlueColor();
// Light grey 230, 230, 230 of layer borders.
platform::ui::Color borderColor();

} // namespace brivano
