// A borderless key window for screen tests: a white content view of the window's size
// that holds the views under test at their frames' origins.
// Threads: main thread only.
#pragma once

#include "ui/View.hpp"
#include "ui/Window.hpp"

namespace brivano_test {

struct HostWindow {
    platform::ui::Window window;
    HostWindow(double width, double height) : window({0, 0, width, height}, platform::ui::WindowStyleBorderless) {
        auto* content = new platform::ui::View({0, 0, width, height});
        content->setWantsLayer(true);
        content->setBackgroundColor(platform::ui::Color::white());
        window.setContentView(content);
        window.makeKeyAndOrderFront();
    }
    // With `view` in the content view.
    HostWindow(platform::ui::View* view, double width, double height) : HostWindow(width, height) { add(view); }
    void add(platform::ui::View* view) { window.contentView()->addSubview(view); }
};

} // namespace brivano_test
