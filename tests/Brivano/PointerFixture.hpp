// A key window of 400 x 300 points and a pointer moved and clicked through Qt's window
// events, at points of the window (bottom-left origin); images of one colour to tell
// buttons' states apart.
#pragma once

#include "ui/Window.hpp"

#include <QApplication>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace brivano::testing {

inline platform::ui::Image solidImage(QColor colour, int size = 10) {
    QImage px(size, size, QImage::Format_ARGB32);
    px.fill(colour);
    return platform::ui::Image(px);
}

inline bool sameImage(const platform::ui::Image& a, const platform::ui::Image& b) {
    return a.isNull() == b.isNull() && a.pixels() == b.pixels();
}

struct PointerFixture : ::testing::Test {
    platform::ui::Window window{{0, 0, 400, 300}, platform::ui::WindowStyleBorderless};
    void SetUp() override {
        window.makeKeyAndOrderFront();
        QApplication::processEvents();
        // Qt drops a move to where the pointer already is: start each test from a
        // corner no test moves to, so its first move is a real one.
        move({1, 1});
        move({0, 0});
    }
    QPoint qt(platform::ui::Point p) const { return QPoint(int(p.x), int(window.frame().height - p.y)); }
    QWindow* handle() const { return window.widget()->windowHandle(); }
    void move(platform::ui::Point p) {
        QTest::mouseMove(handle(), qt(p));
        QApplication::processEvents();
    }
    void press(platform::ui::Point p) { QTest::mousePress(handle(), Qt::LeftButton, {}, qt(p)); }
    void release(platform::ui::Point p) {
        QTest::mouseRelease(handle(), Qt::LeftButton, {}, qt(p));
        QApplication::processEvents();
    }
    void click(platform::ui::Point p) {
        press(p);
        release(p);
    }
};

} // namespace brivano::testing
