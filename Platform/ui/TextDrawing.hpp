// One line of text drawn by a view's drawRect at a point, as the platform's strings
// draw themselves: the point is the text box's bottom-left corner in an unflipped view
// (top-left in a flipped one), the box as wide as the text's advance and as high as
// the font's line; and the size of that box, to place the text before drawing it.
// Outside a drawRect, drawing does nothing.
// Threads: main thread only.
#pragma once

#include "ui/Geometry.hpp"
#include "ui/Style.hpp"

#include <QFont>

#include <string>

namespace platform::ui {

struct TextDrawing {
    // The box one line of `text` takes in `font`.
    static Size size(const std::string& text, const QFont& font);
    // Draws `text` on one line in `font` and `color` with its box at `origin`.
    static void drawAtPoint(const std::string& text, Point origin, const QFont& font, Color color = Color::black());
};

} // namespace platform::ui
