// What the application's own buttons share at creation: one tracking area over the
// bounds the button has now (entered/exited, active in the key window: 0x21), owned
// by the button and never updated; and, for the flat ones, a layer, no pressed
// highlight and no border.
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"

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

} // namespace brivano
