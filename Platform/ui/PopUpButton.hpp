// A pop-up button: a button that shows one item of a list (its title with its image
// left of it, and its tool tip) and opens the list on a click; choosing an item
// selects it and then sends the button's action. Items are addressed by index; the
// selection is one index (-1 with no items). The bezel is rounded (the platform's
// style 1) or square. Drawn by Qt's combo box, which fills the view.
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"
#include "ui/View.hpp"

#include <functional>
#include <string>
#include <vector>

class QComboBox;

namespace platform::ui {

// The bezel kinds the screens use, with the platform's values.
enum class BezelStyle { Rounded = 1, RegularSquare = 2 };

class PopUpButton : public View {
public:
    using Action = std::function<void(View* sender)>;

    explicit PopUpButton(Rect frame = {});

    void addItemWithTitle(const std::string& title);
    void removeAllItems();
    int numberOfItems() const;
    std::vector<std::string> itemTitles() const;
    // Item changes; an index out of range is ignored.
    void setItemTitle(int index, const std::string& title);
    void setItemImage(int index, const Image& image);
    void setItemToolTip(int index, const std::string& toolTip);
    std::string itemToolTip(int index) const;
    // The selected item's index (-1 with no items) and title ("" with none).
    int indexOfSelectedItem() const;
    std::string titleOfSelectedItem() const;
    // Selects from code: no action is sent. An index out of range is ignored.
    void selectItemAtIndex(int index);

    void setBezelStyle(BezelStyle style);
    BezelStyle bezelStyle() const { return bezel_; }
    void setImagePosition(ImagePosition position);
    ImagePosition imagePosition() const { return imagePosition_; }
    void setEnabled(bool on);
    bool isEnabled() const;
    void setAction(Action action) { action_ = std::move(action); }

    // The user's choice of an item (a click in the open list, or a test): selects it,
    // then sends the action. Nothing when disabled or out of range.
    void chooseItemAtIndex(int index);

protected:
    void frameDidChange() override;

private:
    friend struct platform_ui_peer;

    void applyLook();

    QComboBox* combo_;
    Action action_;
    BezelStyle bezel_ = BezelStyle::Rounded;
    ImagePosition imagePosition_ = ImagePosition::ImageLeft;
};

} // namespace platform::ui
