// What Qt's accessibility (and through it a screen reader) learns of the painted
// views: one interface class for every View, which answers from the view's current
// kind and values each time it is asked (a button made a check box, a field made
// editable after Qt first asked, answer as what they are now).
//
//   Button      push button; check box for the kinds that flip their state (checked
//               while the state is 1); radio button. Name: the title, else the tool
//               tip. Action: press (a click from code: state flip, then the action).
//   TextField   static text (name: the text, else the tool tip) or, when editable,
//               editable text (name: the placeholder, else the tool tip; value: the text).
//   ImageView   graphic (name: the tool tip).
//   other views client (name: the tool tip).
//
// Threads: main thread only.
#pragma once

namespace platform::ui {

class View;

// Installs the interface factory (once) and lists `view` as one the factory answers
// for, until viewGone. Called by every View's constructor.
void installAccessibility(View* view);
// Takes `view` off the list. Called by every View's destructor.
void viewGone(View* view);

} // namespace platform::ui
