// The view controller: owns a root view that it makes on first demand (loadView on
// the first view() call, then viewDidLoad), and stands after that view in the
// responder chain: events the view passes up reach the controller first, whose
// defaults hand them on to the view's superview, or to the window when the view is its
// content (which handles key-down, mouse-down, -dragged and -up). As a responder it
// may own tracking areas.
// Threads: main thread only. Lifetime: a controller deletes its view when it goes
// while the view belongs to no superview and no window; a view that goes first
// leaves the controller without one (isViewLoaded() is false again).
#pragma once

#include "ui/Event.hpp"
#include "ui/Responder.hpp"
#include "ui/View.hpp"

#include <QPointer>

namespace platform::ui {

class ViewController : public Responder {
public:
    ViewController() = default;
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // The root view; loads it (loadView, then viewDidLoad) on the first call.
    View* view();
    // Makes `view` the root view (an orphaned previous one is deleted).
    void setView(View* view);
    bool isViewLoaded() const { return view_ != nullptr; }

    // Makes the root view; the default makes a plain empty view. Overrides call
    // setView with theirs.
    virtual void loadView();
    // Called once, right after loadView made the view.
    virtual void viewDidLoad() {}

    // Responder chain after the view: the view's superview, else the window whose
    // content the view is.
    Responder* nextResponder() const override;

private:
    // Null again once the view is destroyed.
    QPointer<View> view_;
};

} // namespace platform::ui
