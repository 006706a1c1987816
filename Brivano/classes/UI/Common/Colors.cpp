// Colour factories: components over 255.0, alpha 1.
#include "Brivano/classes/UI/Common/Colors.hpp"

namespace brivano {

// The fixed colours below all go through rgbColor, which scales 0-255 integers to the fractions a
// Color holds: 153 becomes 0.6, 51 becomes 0.2 and 255 becomes 1.0.
platform::ui::Color rgbColor(std::int64_t red, std::int64_t green, std::int64_t blue) {
    return {double(red) / 255.0, double(green) / 255.0, double(blue) / 255.0, 1.0};
}
platform::ui::Color rgbColor153() { return rgbColor(153, 153, 153); }
platform::ui::Color rgbColor51() { return rgbColor(51, 51, 51); }
platform::ui::Color rgbBlueColor() { return rgbColor(0, 153, 255); }
platform::ui::Color borderColor() { return rgbColor(230, 230, 230); }

} // namespace brivano
