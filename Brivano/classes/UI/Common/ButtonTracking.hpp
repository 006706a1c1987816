// What the application's own buttons share at creation: one tracking area over the
// bounds the button has now (entered/exited, active in the key window: 0x21), owned
// by the button and never updated; and, for the flat ones, a layer, no pressed
// highlight and no border. And, for views whose tracking area follows their bounds,
// the look for where the pointer rests now.
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"
#include "ui/Window.hpp"

#include <memory>

namespace brivano {

inline void addFrozenTrackingArea(platform::ui::View& owner) {
    owner.addTrackingArea(std::make_shared<platform::ui::TrackingArea>(
        owner.bounds(), platform::ui::TrackingMouseEnteredAndExited | platform::ui::TrackingActiveInKeyWindow, &owner));
}

inline void makeFlatTrackedButton(platform::ui::Button& button) {
    button.setWantsLayer(true);
    button.setHighlightsBy(0);
    button.setBordered(false);
    addFrozenTrackingArea(button);
}

// A view that comes under a resting pointer (after a scroll or a reload) gets no
// entered event: when it is in a window, this sends it mouseEntered or mouseExited as
// the pointer's place in the window says.
inline void applyRestingPointerLook(platform::ui::View& view) {
    platform::ui::Window* window = view.window();
    if (!window) return;
    platform::ui::Event e;
    e.window = window;
    e.locationInWindow = window->mouseLocationOutsideOfEventStream();
    if (view.bounds().contains(view.convertPointFrom(e.locationInWindow, nullptr)))
        view.mouseEntered(e);
    else
        view.mouseExited(e);
}

} // namespace brivano
