// The developer gallery: one 1080 x 622 window showing every adapter in the shape of
// the main screen (a left bar of buttons with a badge, a right area with labels, a
// table in a scroll view, a progress line, a hidden panel and a network banner). The
// gallery program shows it; the tests lay it out, drive it and take its screenshots.
// Main thread only.
#pragma once

#include "ui/Controls.hpp"
#include "ui/TableView.hpp"
#include "ui/Window.hpp"

#include <QImage>

#include <memory>
#include <string>
#include <vector>

namespace platform::ui::gallery {

struct Gallery {
    std::unique_ptr<Window> window;
    View* root = nullptr;
    View* leftBar = nullptr;
    std::vector<Button*> barButtons;
    View* badge = nullptr;
    TextField* badgeLabel = nullptr;
    View* rightView = nullptr;
    TextField* title = nullptr;
    View* card = nullptr;          // autoresizing: flexible width, fixed top margin
    View* hiddenPanel = nullptr;   // hidden, flexible width and height
    View* flippedBox = nullptr;    // flipped container with two children
    View* track = nullptr;         // progress line track
    View* bar = nullptr;           // progress line bar
    TableView* table = nullptr;
    ScrollView* scroll = nullptr;
    View* banner = nullptr;
    TextField* bannerLabel = nullptr;
    std::vector<std::string> rows;
    std::vector<std::string> clicks; // actions sent, in order
};

// Builds the gallery (not shown). Images come from generated pixels, so the gallery
// needs no asset files.
std::unique_ptr<Gallery> build();
// Shows the window and draws it into an image of its content (device pixel ratio 1).
QImage screenshot(Gallery& g);

} // namespace platform::ui::gallery
