// Lazy root view and the controller's place in the responder chain.
#include "ui/ViewController.hpp"

#include "ui/View.hpp"
#include "ui/Window.hpp"

namespace platform::ui {

namespace {
// A window's content view has no superview either, but the window still owns it, so it does not
// count as orphaned.
bool orphaned(const View* v) {
    const Window* w = v->window();
    return !v->superview() && !(w && w->contentView() == v);
}
} // namespace

ViewController::~ViewController() {
    if (!view_) return;
    view_->setController(nullptr, nullptr);
    if (orphaned(view_)) delete view_.data();
}

View* ViewController::view() {
    if (!view_) {
        loadView();
        if (!view_) setView(new View);
        // The view is already set here, so a view() call from an override returns it instead of
        // loading again.
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(View* view) {
    if (view == view_) return;
    if (view_) {
        view_->setController(nullptr, nullptr);
        if (orphaned(view_)) delete view_.data();
    }
    view_ = view;
    // Null leaves nothing loaded; the next view() call loads afresh.
    if (view_) {
        // A former controller lets go without deleting, as the view lives on here.
        if (view_->controller_) view_->controller_->view_ = nullptr;
        view_->setController(this, this);
    }
}

void ViewController::loadView() { setView(new View); }

Responder* ViewController::nextResponder() const {
    if (!view_) return nullptr;
    if (View* superview = view_->superview()) return superview;
    return view_->window();
}

} // namespace platform::ui
