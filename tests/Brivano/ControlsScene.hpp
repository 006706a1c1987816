// The controls scene: every common control at the size its screens use, each button
// class at rest, hovered and pressed side by side, and the plain views (label, text
// field, corner view, scroll views, a base table with rows, the poster image). The
// states are set through the controls' own handlers and flags, so the scene is the
// same on every run. Main thread only.
#pragma once

#include "ui/Window.hpp"

#include <QImage>

#include <memory>

namespace brivano::testing {

struct ControlsScene {
    std::unique_ptr<platform::ui::Window> window;
};

std::unique_ptr<ControlsScene> buildControlsScene();
// Shows the window and draws its content into an image (device pixel ratio 1).
QImage screenshot(ControlsScene& scene);

} // namespace brivano::testing
