// Lazy root view and the controller's place in the responder chain.
#include "ui/ViewController.hpp"

#include "ui/View.hpp"
#include "ui/Window.hpp"

namespace platform::ui {

namespace {
bool orphaned(const View* v) {
    const Window* w = v->window();
    return !v->superview() && !(w && w->contentView() == v);
}
} // namespace

ViewController::~ViewController() {
    if (!view_) return;
    view_->controller_ = nullptr;
    if (orphaned(view_)) delete view_;
}

View* ViewController::view() {
    if (!view_) {
        loadView();
        if (!view_) setView(new View);
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(View* view) {
    if (view == view_) return;
    if (view_) {
        view_->controller_ = nullptr;
        if (orphaned(view_)) delete view_;
    }
    view_ = view;
    if (view_) {
        if (view_->controller_) view_->controller_->view_ = nullptr;
        view_->controller_ = this;
    }
}

void ViewController::loadView() { setView(new View); }

View* ViewController::next() const { return view_ ? view_->superview() : nullptr; }

void ViewController::mouseDown(const Event& e) {
    if (View* n = next())
        n->mouseDown(e);
    else if (view_ && view_->window())
        view_->window()->mouseDown(e);
}
void ViewController::mouseUp(const Event& e) {
    if (View* n = next())
        n->mouseUp(e);
    else if (view_ && view_->window())
        view_->window()->mouseUp(e);
}
void ViewController::mouseDragged(const Event& e) {
    if (View* n = next())
        n->mouseDragged(e);
    else if (view_ && view_->window())
        view_->window()->mouseDragged(e);
}
void ViewController::rightMouseDown(const Event& e) {
    if (View* n = next()) n->rightMouseDown(e);
}
void ViewController::rightMouseUp(const Event& e) {
    if (View* n = next()) n->rightMouseUp(e);
}
void ViewController::otherMouseDown(const Event& e) {
    if (View* n = next()) n->otherMouseDown(e);
}
void ViewController::scrollWheel(const Event& e) {
    if (View* n = next()) n->scrollWheel(e);
}
void ViewController::keyDown(const Event& e) {
    if (View* n = next())
        n->keyDown(e);
    else if (view_ && view_->window())
        view_->window()->keyDown(e);
}
void ViewController::keyUp(const Event& e) {
    if (View* n = next()) n->keyUp(e);
}

} // namespace platform::ui
