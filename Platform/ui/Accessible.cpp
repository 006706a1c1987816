// The accessibility interface of the listed elements and its factory.
#include "ui/Accessible.hpp"

#include <QAccessibleWidget>
#include <QWidget>

#include <unordered_map>

namespace platform::ui {

namespace {

using Role = AccessibleFacts::Role;

bool isButton(Role r) { return r == Role::PushButton || r == Role::CheckBox || r == Role::RadioButton; }
bool isText(Role r) { return r == Role::StaticText || r == Role::EditableText; }

class ElementAccessible : public QAccessibleWidget {
public:
    ElementAccessible(QWidget* widget, AccessibleElement* element) : QAccessibleWidget(widget), element_(element) {}

    QAccessible::Role role() const override {
        switch (element_->accessibleFacts().role) {
        case Role::PushButton: return QAccessible::PushButton;
        case Role::CheckBox: return QAccessible::CheckBox;
        case Role::RadioButton: return QAccessible::RadioButton;
        case Role::StaticText: return QAccessible::StaticText;
        case Role::EditableText: return QAccessible::EditableText;
        case Role::Graphic: return QAccessible::Graphic;
        case Role::Client: break;
        }
        return QAccessible::Client;
    }

    QString text(QAccessible::Text t) const override {
        const AccessibleFacts f = element_->accessibleFacts();
        switch (t) {
        case QAccessible::Name:
            return QString::fromStdString(f.name.empty() ? f.toolTip : f.name);
        case QAccessible::Value:
            if (f.role == Role::EditableText) return QString::fromStdString(f.value);
            return {};
        case QAccessible::Description:
            return QString::fromStdString(f.toolTip);
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const AccessibleFacts f = element_->accessibleFacts();
        if (isButton(f.role)) {
            s.disabled = !f.enabled;
            if (f.role == Role::CheckBox || f.role == Role::RadioButton) {
                s.checkable = true;
                s.checked = f.state == 1;
                s.checkStateMixed = f.state == -1;
            }
        } else if (isText(f.role)) {
            const bool editable = f.role == Role::EditableText;
            s.disabled = !f.enabled;
            s.editable = editable;
            s.readOnly = !editable;
            s.focusable = editable;
        }
        return s;
    }

    QStringList actionNames() const override {
        const AccessibleFacts f = element_->accessibleFacts();
        if (isButton(f.role)) {
            if (!f.enabled) return {};
            // A check box flips its state when pressed: it offers a toggle besides the press.
            return f.role == Role::CheckBox ? QStringList{pressAction(), toggleAction()} : QStringList{pressAction()};
        }
        return QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (isButton(element_->accessibleFacts().role)) {
            if (name == pressAction() || name == toggleAction()) element_->accessiblePress();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    AccessibleElement* element_;
};

// The elements alive now, by their QObject address. Qt asks the factory about every
// object, Qt WebEngine's among them: classes built without run-time type information,
// and objects not fully made yet. Only the address is compared, so nothing of an object
// that is not listed is ever read; a listed object is the widget it was listed as.
std::unordered_map<const QObject*, AccessibleElement*>& elements() {
    static std::unordered_map<const QObject*, AccessibleElement*> live;
    return live;
}

QAccessibleInterface* factory(const QString&, QObject* object) {
    auto it = elements().find(object);
    if (it == elements().end()) return nullptr;
    return new ElementAccessible(static_cast<QWidget*>(object), it->second);
}

} // namespace

void installAccessibility(QWidget* widget, AccessibleElement* element) {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
    elements()[static_cast<QObject*>(widget)] = element;
}

void accessibilityGone(QWidget* widget) { elements().erase(static_cast<QObject*>(widget)); }

} // namespace platform::ui
