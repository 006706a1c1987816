// The part of the responder that tracking areas talk to: any responder (a view, a
// view controller, a window) may own a tracking area and receive its entered, exited,
// moved and cursor-update events. Defaults do nothing.
// Threads: main thread only.
#pragma once

#include "ui/Event.hpp"

namespace platform::ui {

class Responder {
public:
    virtual ~Responder() = default;
    virtual void mouseMoved(const Event&) {}
    virtual void mouseEntered(const Event&) {}
    virtual void mouseExited(const Event&) {}
    virtual void cursorUpdate(const Event&) {}
};

} // namespace platform::ui
