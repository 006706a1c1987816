// The base window of the application's small panels (preferences, about), shown as
// child windows of the key window. Closing one gives key status back to its parent,
// detaches it and releases it: panels are made with new and delete themselves (from
// the main queue) once closed. Escape closes a panel as its close box does: the way
// out when no window manager draws a title bar.
//
// Threads: main thread only.
#pragma once

#include "ui/Window.hpp"

class ZelAlertWindow : public platform::ui::Window {
public:
    ZelAlertWindow(platform::ui::Rect contentRect, unsigned styleMask);
    void close() override;
    void keyDown(const platform::ui::Event& e) override;

private:
    bool closing_ = false;
};
