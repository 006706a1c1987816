// The responder chain's default: pass the event on.
#include "ui/Responder.hpp"

namespace platform::ui {

namespace {
// Forwards an unhandled event one link along the chain: each default handler gives its own member
// pointer to one helper, which calls it on nextResponder(). The call through the pointer is
// virtual, so the next link's override runs, or its default forwards again. At a null next
// responder the event is dropped silently.
void passOn(const Responder& from, void (Responder::*handler)(const Event&), const Event& e) {
    if (Responder* next = from.nextResponder()) (next->*handler)(e);
}
} // namespace

void Responder::mouseDown(const Event& e) { passOn(*this, &Responder::mouseDown, e); }
void Responder::mouseUp(const Event& e) { passOn(*this, &Responder::mouseUp, e); }
void Responder::mouseDragged(const Event& e) { passOn(*this, &Responder::mouseDragged, e); }
void Responder::rightMouseDown(const Event& e) { passOn(*this, &Responder::rightMouseDown, e); }
void Responder::rightMouseUp(const Event& e) { passOn(*this, &Responder::rightMouseUp, e); }
void Responder::otherMouseDown(const Event& e) { passOn(*this, &Responder::otherMouseDown, e); }
void Responder::scrollWheel(const Event& e) { passOn(*this, &Responder::scrollWheel, e); }
void Responder::keyDown(const Event& e) { passOn(*this, &Responder::keyDown, e); }
void Responder::keyUp(const Event& e) { passOn(*this, &Responder::keyUp, e); }

} // namespace platform::ui
