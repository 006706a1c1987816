// The responder: what views, view controllers and windows have in common as links of
// the responder chain. Mouse and key events a responder does not handle go on to its
// next responder (a view: its controller, else its superview, else its window; a view
// controller: its view's superview, else that view's window; a window: nobody), so
// each link declares only what it handles and where the chain goes on from it. Any
// responder may also own a tracking area and receive its entered, exited, moved and
// cursor-update events, whose defaults do nothing.
// Threads: main thread only.
#pragma once

#include "ui/Event.hpp"

namespace platform::ui {

class Responder {
public:
    virtual ~Responder() = default;

    // Where the event handlers below send what this responder does not handle; null
    // ends the chain.
    virtual Responder* nextResponder() const { return nullptr; }

    // Defaults hand the event to nextResponder().
    virtual void mouseDown(const Event& e);
    virtual void mouseUp(const Event& e);
    virtual void mouseDragged(const Event& e);
    virtual void rightMouseDown(const Event& e);
    virtual void rightMouseUp(const Event& e);
    virtual void otherMouseDown(const Event& e);
    virtual void scrollWheel(const Event& e);
    virtual void keyDown(const Event& e);
    virtual void keyUp(const Event& e);

    // Tracking-area events; defaults do nothing.
    virtual void mouseMoved(const Event&) {}
    virtual void mouseEntered(const Event&) {}
    virtual void mouseExited(const Event&) {}
    virtual void cursorUpdate(const Event&) {}
};

} // namespace platform::ui
