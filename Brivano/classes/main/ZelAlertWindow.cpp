// Closing a panel (its close box, Escape): the parent becomes key again, the panel
// leaves it and goes.
#include "Brivano/classes/main/ZelAlertWindow.hpp"

#include "base/MainQueue.hpp"

ZelAlertWindow::ZelAlertWindow(platform::ui::Rect contentRect, unsigned styleMask) : Window(contentRect, styleMask) {}

void ZelAlertWindow::close() {
    if (closing_) return;
    closing_ = true;
    if (Window* parent = parentWindow()) {
        parent->makeKeyWindow();
        parent->removeChildWindow(this);
    }
    Window::close();
    platform::mainQueue().async([this] { delete this; });
}

void ZelAlertWindow::keyDown(const platform::ui::Event& e) {
    using namespace platform::ui;
    const unsigned modifiers = ModifierCommand | ModifierOption | ModifierControl | ModifierShift;
    if (e.type == EventType::KeyDown && e.keyCode == keycode::Escape && !(e.modifierFlags & modifiers)) {
        performClose();
        return;
    }
    Window::keyDown(e);
}
