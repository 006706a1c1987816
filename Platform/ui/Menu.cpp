// Menu items enabled by their action, key equivalents and context menus over QMenu.
#include "ui/Menu.hpp"

#include <QMenu>

#include <algorithm>
#include <cctype>

namespace platform::ui {

// Keeps menus as lists of shared items and runs an item's action, either from a key press matched
// against the key equivalents or from a click in a QMenu. Both paths end in MenuItem::perform,
// which asks the owning menu whether the item is enabled before it calls the action. The QMenu is
// built afresh from the items at each popUp, so later changes to a title or state show only at the
// next one. Items point back to their menu with a plain pointer that insertion sets and removal
// clears.
MenuItem::MenuItem(std::string title, Action action, std::string keyEquivalent)
    : title_(std::move(title)), action_(std::move(action)), key_(std::move(keyEquivalent)) {}

std::shared_ptr<MenuItem> MenuItem::separator() {
    auto item = std::make_shared<MenuItem>("");
    item->separator_ = true;
    return item;
}

bool MenuItem::perform() {
    if (separator_ || !action_) return false;
    // An item that is in no menu is judged by its action alone.
    if (menu_ && !menu_->isItemEnabled(*this)) return false;
    auto action = action_; // the action may replace itself
    action(*this);
    return true;
}

Menu::Menu(std::string title) : title_(std::move(title)) {}

Menu::~Menu() {
    // Items are shared and may outlive the menu, so their back pointers must not be left dangling.
    for (auto& item : items_) item->menu_ = nullptr;
    delete shown_;
}

void Menu::addItem(std::shared_ptr<MenuItem> item) { insertItem(std::move(item), items_.size()); }

void Menu::insertItem(std::shared_ptr<MenuItem> item, std::size_t index) {
    if (!item) return;
    // Set before the move below empties `item`. An index past the end appends: 10 in a menu of 3
    // becomes 3.
    item->menu_ = this;
    items_.insert(items_.begin() + std::min(index, items_.size()), std::move(item));
}

void Menu::removeItem(const std::shared_ptr<MenuItem>& item) {
    items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
    if (item) item->menu_ = nullptr;
}

void Menu::removeAllItems() {
    for (auto& item : items_) item->menu_ = nullptr;
    items_.clear();
}

MenuItem* Menu::itemWithTitle(const std::string& title) const {
    for (const auto& item : items_)
        if (item->title_ == title) return item.get();
    return nullptr;
}

// Tags start at 0, so a search for 0 finds the first untagged item, which may be a separator.
// Submenus are not searched.
MenuItem* Menu::itemWithTag(int tag) const {
    for (const auto& item : items_)
        if (item->tag_ == tag) return item.get();
    return nullptr;
}

bool Menu::isItemEnabled(const MenuItem& item) const {
    if (item.separator_) return false;
    // Comes before the action test because an item that opens a submenu needs no action of its
    // own.
    if (item.submenu_) return true;
    if (autoenables_) return bool(item.action_);
    return item.manualEnabled_;
}

bool Menu::performKeyEquivalent(const Event& e) {
    if (e.type != EventType::KeyDown) return false;
    std::string typed = e.characters;
    if (typed.empty() && e.keyCode >= 0) {
        // The command key swallows the text on some platforms: use the key itself.
        const int key = qtKeyFor(e.keyCode);
        // Qt's letter keys are consecutive, so Qt::Key_C gives 'a' + 2 = 'c'.
        if (key >= Qt::Key_A && key <= Qt::Key_Z) typed = std::string(1, char('a' + (key - Qt::Key_A)));
    }
    std::transform(typed.begin(), typed.end(), typed.begin(), [](unsigned char c) { return std::tolower(c); });
    // Shift is left out, so a press matches with or without it.
    const std::uint32_t relevant = ModifierCommand | ModifierOption | ModifierControl;
    for (const auto& item : items_) {
        if (item->submenu_ && item->submenu_->performKeyEquivalent(e)) return true;
        if (item->key_.empty()) continue;
        std::string key = item->key_;
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        // The first match in this menu ends the search, even when the item is disabled and perform
        // returns false.
        if (key == typed && (e.modifierFlags & relevant) == (item->keyMask_ & relevant)) return item->perform();
    }
    return false;
}

QMenu* Menu::build(QMenu* into) {
    for (const auto& item : items_) {
        if (item->separator_) {
            into->addSeparator();
            continue;
        }
        if (item->submenu_) {
            QMenu* sub = into->addMenu(QString::fromStdString(item->title_));
            item->submenu_->build(sub);
            continue;
        }
        QAction* action = into->addAction(QString::fromStdString(item->title_));
        action->setEnabled(isItemEnabled(*item));
        action->setCheckable(item->state_);
        action->setChecked(item->state_);
        // The QMenu can outlast an item removed in the meantime; the weak pointer turns a click on
        // it into nothing.
        std::weak_ptr<MenuItem> weak = item;
        QObject::connect(action, &QAction::triggered, [weak] {
            if (auto it = weak.lock()) it->perform();
        });
    }
    return into;
}

void Menu::popUp(QPoint globalPos) {
    delete shown_;
    shown_ = build(new QMenu);
    // `shown_` owns the QMenu until the next popUp or the destructor, so Qt must not delete it on
    // closing.
    shown_->setAttribute(Qt::WA_DeleteOnClose, false);
    shown_->popup(globalPos);
}

namespace {
std::shared_ptr<Menu>& mainMenuSlot() {
    static std::shared_ptr<Menu> menu;
    return menu;
}
} // namespace

void Menu::setMainMenu(std::shared_ptr<Menu> menu) { mainMenuSlot() = std::move(menu); }
Menu* Menu::mainMenu() { return mainMenuSlot().get(); }

void Menu::popUpMainMenu(QPoint globalPos) {
    if (Menu* menu = mainMenu()) menu->popUp(globalPos);
}

} // namespace platform::ui
