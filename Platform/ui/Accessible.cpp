// The accessibility interface of the views and its factory.
#include "ui/Accessible.hpp"

#include "ui/Controls.hpp"

#include <QAccessibleWidget>

#include <unordered_set>

namespace platform::ui {

namespace {

class ViewAccessible : public QAccessibleWidget {
public:
    explicit ViewAccessible(View* view) : QAccessibleWidget(view) {}

    QAccessible::Role role() const override {
        if (const auto* b = button()) {
            if (b->buttonType() == ButtonType::Radio) return QAccessible::RadioButton;
            return b->togglesState() ? QAccessible::CheckBox : QAccessible::PushButton;
        }
        if (const auto* f = field()) return f->isEditable() ? QAccessible::EditableText : QAccessible::StaticText;
        if (dynamic_cast<const ImageView*>(view())) return QAccessible::Graphic;
        return QAccessible::Client;
    }

    QString text(QAccessible::Text t) const override {
        const View* v = view();
        const std::string tip = v->toolTip();
        auto orTip = [&](const std::string& s) { return QString::fromStdString(s.empty() ? tip : s); };
        switch (t) {
        case QAccessible::Name:
            if (const auto* b = button()) return orTip(b->title());
            if (const auto* f = field()) return orTip(f->isEditable() ? f->placeholderString() : f->stringValue());
            return QString::fromStdString(tip);
        case QAccessible::Value:
            if (const auto* f = field(); f && f->isEditable()) return QString::fromStdString(f->stringValue());
            return {};
        case QAccessible::Description:
            return QString::fromStdString(tip);
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (const auto* b = button()) {
            s.disabled = !b->isEnabled();
            if (b->togglesState() || b->buttonType() == ButtonType::Radio) {
                s.checkable = true;
                s.checked = b->state() == 1;
                s.checkStateMixed = b->state() == -1;
            }
        } else if (const auto* f = field()) {
            s.disabled = !f->isEnabled();
            s.editable = f->isEditable();
            s.readOnly = !f->isEditable();
            s.focusable = f->isEditable();
        }
        return s;
    }

    QStringList actionNames() const override {
        if (const auto* b = button()) {
            if (!b->isEnabled()) return {};
            return b->togglesState() ? QStringList{pressAction(), toggleAction()} : QStringList{pressAction()};
        }
        return QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (auto* b = button()) {
            if (name == pressAction() || name == toggleAction()) b->performClick();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    View* view() const { return static_cast<View*>(widget()); }
    Button* button() const { return dynamic_cast<Button*>(view()); }
    TextField* field() const { return dynamic_cast<TextField*>(view()); }
};

// The views alive now, by their QObject address. Qt asks the factory about every
// object, Qt WebEngine's among them: classes built without run-time type information,
// and objects not fully made yet. Only the address is compared, so nothing of an object
// that is not a view is ever read.
std::unordered_set<const QObject*>& views() {
    static std::unordered_set<const QObject*> live;
    return live;
}

QAccessibleInterface* factory(const QString&, QObject* object) {
    if (views().count(object) == 0) return nullptr;
    return new ViewAccessible(static_cast<View*>(object));
}

} // namespace

void installAccessibility(View* view) {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
    views().insert(static_cast<QObject*>(view));
}

void viewGone(View* view) { views().erase(static_cast<QObject*>(view)); }

} // namespace platform::ui
