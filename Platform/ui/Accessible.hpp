// What Qt's accessibility (and through it a screen reader) learns of the painted
// views: one interface class for every listed element (each View lists itself), which
// answers from the facts the element tells of itself each time it is asked (a button
// made a check box, a field made editable after Qt first asked, answer as what they
// are now). The views tell:
//
//   Button      push button; check box for the kinds that flip their state (checked
//               while the state is 1); radio button. Name: the view's accessibility
//               label, else the title, else the tool tip. Action: press (a click from code: state flip, then the action).
//   TextField   static text (name: the text, else the tool tip) or, when editable,
//               editable text (name: the placeholder, else the tool tip; value: the text).
//   ImageView   graphic (name: the tool tip).
//   other views client (name: the accessibility label, else the tool tip).
//
// Threads: main thread only.
#pragma once

#include <string>

class QWidget;

namespace platform::ui {

// What an element is to a screen reader now.
struct AccessibleFacts {
    enum class Role { Client, PushButton, CheckBox, RadioButton, StaticText, EditableText, Graphic };
    Role role = Role::Client;
    // The name; when empty, the tool tip names the element.
    std::string name;
    // An editable text's text.
    std::string value;
    std::string toolTip;
    // A button or text field: whether it takes input.
    bool enabled = true;
    // A check box or radio button: 1 checked, -1 mixed, 0 not.
    int state = 0;
};

// An element the screen reader may ask about (a View is one).
class AccessibleElement {
public:
    virtual AccessibleFacts accessibleFacts() const = 0;
    // A button's press or toggle action from the screen reader: a click from code.
    virtual void accessiblePress() {}

protected:
    ~AccessibleElement() = default;
};

// Installs the interface factory (once) and lists `widget` as an element the factory
// answers for from `element`, until accessibilityGone. Called by every View's
// constructor.
void installAccessibility(QWidget* widget, AccessibleElement* element);
// Takes `widget` off the list. Called by every View's destructor.
void accessibilityGone(QWidget* widget);

} // namespace platform::ui
