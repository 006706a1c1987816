// Menus: the main menu and context menus, built from items with a title, an action
// (a function called with the item), a key equivalent and a state. As the platform
// does by default, an item is enabled exactly when it has an action (and is not a
// separator); `setEnabled` applies only to menus that do not auto-enable. Context
// menus pop up as Qt menus; the main menu's key equivalents run from the key window.
// Threads: main thread only.
#pragma once

#include "ui/Event.hpp"

#include <QPoint>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenu;

namespace platform::ui {

class Menu;

class MenuItem {
public:
    using Action = std::function<void(MenuItem&)>;

    MenuItem(std::string title, Action action = {}, std::string keyEquivalent = {});
    static std::shared_ptr<MenuItem> separator();

    const std::string& title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }
    void setAction(Action action) { action_ = std::move(action); }
    bool hasAction() const { return bool(action_); }
    const std::string& keyEquivalent() const { return key_; }
    // Modifier flags for the key equivalent (the command flag by default).
    void setKeyEquivalentModifierMask(std::uint32_t mask) { keyMask_ = mask; }
    std::uint32_t keyEquivalentModifierMask() const { return keyMask_; }
    bool isSeparator() const { return separator_; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    bool state() const { return state_; }
    void setState(bool on) { state_ = on; }
    void setSubmenu(std::shared_ptr<Menu> submenu) { submenu_ = std::move(submenu); }
    Menu* submenu() const { return submenu_.get(); }
    const void* representedObject() const { return represented_; }
    void setRepresentedObject(const void* object) { represented_ = object; }
    void setEnabled(bool on) { manualEnabled_ = on; }
    bool manualEnabled() const { return manualEnabled_; }
    // Runs the action; does nothing when the item is not enabled in its menu.
    bool perform();

private:
    friend class Menu;
    std::string title_;
    Action action_;
    std::string key_;
    std::uint32_t keyMask_ = ModifierCommand;
    bool separator_ = false;
    int tag_ = 0;
    bool state_ = false;
    bool manualEnabled_ = true;
    const void* represented_ = nullptr;
    std::shared_ptr<Menu> submenu_;
    Menu* menu_ = nullptr;
};

class Menu {
public:
    explicit Menu(std::string title = {});
    ~Menu();

    const std::string& title() const { return title_; }
    void addItem(std::shared_ptr<MenuItem> item);
    void insertItem(std::shared_ptr<MenuItem> item, std::size_t index);
    void removeItem(const std::shared_ptr<MenuItem>& item);
    void removeAllItems();
    const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
    MenuItem* itemWithTitle(const std::string& title) const;
    MenuItem* itemWithTag(int tag) const;
    bool autoenablesItems() const { return autoenables_; }
    void setAutoenablesItems(bool on) { autoenables_ = on; }
    bool isItemEnabled(const MenuItem& item) const;

    // Finds the item (here or in a submenu) whose key equivalent matches and runs it.
    bool performKeyEquivalent(const Event& e);
    // Shows the menu as a context menu with its top-left corner at `globalPos` (Qt's
    // screen pixels). Returns at once; a chosen item runs its action from the event
    // loop.
    void popUp(QPoint globalPos);

    static void setMainMenu(std::shared_ptr<Menu> menu);
    static Menu* mainMenu();
    // Shows the main menu on screen, its top-level items as submenus, at `globalPos`.
    // Linux has no dependable global menu bar: windows pop it up on F10 at their
    // content's top-left corner. Nothing without a main menu.
    static void popUpMainMenu(QPoint globalPos);

private:
    friend struct platform_ui_peer;

    QMenu* build(QMenu* into);
    std::string title_;
    std::vector<std::shared_ptr<MenuItem>> items_;
    bool autoenables_ = true;
    // The Qt menu last shown; null before any.
    QMenu* shown_ = nullptr;
};

} // namespace platform::ui
