// What the layer's input tests share: a shown borderless window with a white
// background, its Qt window for input, and window points as Qt's positions.
#pragma once

#include "ui/Window.hpp"

#include <QCoreApplication>
#include <QImage>
#include <QTest>
#include <QWindow>

namespace platform_ui_test {

struct Shown {
    platform::ui::Window window;
    explicit Shown(platform::ui::Size size)
        : window({0, 0, size.width, size.height}, platform::ui::WindowStyleBorderless) {
        window.setBackgroundColor(platform::ui::Color::white());
        window.makeKeyAndOrderFront();
        QCoreApplication::processEvents();
    }
    QWindow* qt() const { return window.widget()->windowHandle(); }
    // Qt's position of a window point (top-left pixels).
    QPoint at(platform::ui::Point p) const { return QPoint(int(p.x), int(window.frame().height - p.y)); }
    void moveTo(platform::ui::Point p) {
        QTest::mouseMove(qt(), at(p));
        QCoreApplication::processEvents();
    }
    QImage render() {
        QImage image(window.widget()->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        window.widget()->render(&image);
        return image;
    }
};

} // namespace platform_ui_test
