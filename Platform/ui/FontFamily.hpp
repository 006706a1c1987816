// Fonts by family, traits and weight, as the platform's font manager hands them out
// (fontWithFamily:traits:weight:size:). The weight is the platform's 0-15 scale: 5 is
// the regular face, 9 the bold one. A family that is not installed falls back to the
// UI face with the CJK face behind it, keeping the bold trait, the weight and the
// size, so the screens' Chinese texts still draw.
// Main thread only (fonts are Qt GUI objects).
#pragma once

#include <QFont>

#include <string>

namespace platform::ui {

// Trait bits, with the platform's values.
enum FontTraitMask : unsigned {
    FontItalicTrait = 0x1,
    FontBoldTrait = 0x2,
    FontUnboldTrait = 0x4,
    FontUnitalicTrait = 0x1000000,
};

// The face of `family` with these traits and weight at `size` points. The bold trait
// gives at least the bold weight; the unbold trait at most the regular one. A weight
// outside 0-15 is clamped into it.
QFont fontWithFamily(const std::string& family, unsigned traits, int weight, double size);

// The Qt weight that a weight of the platform's 0-15 scale stands for.
QFont::Weight weightForScale(int weight);

} // namespace platform::ui
