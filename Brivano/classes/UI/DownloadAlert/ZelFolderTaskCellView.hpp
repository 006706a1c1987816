// ZelFolderTaskCellView: one cell of the file-choice table: a text label and, in the
// first column, a 14 x 16 check box at (8, 0) over the label's leading blanks. It
// holds the row's check state, knows the video file types (compared exactly, letter
// case included), shows a file chosen in the earlier run of a rebuilt task as checked
// and disabled (isExist), and reports every change of its check state to the table
// through selectedAction with its row index.
//
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelBaseTextField.hpp"

#include "ui/Controls.hpp"
#include "ui/View.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace brivano {

// State of the file-choice table's select-all box, copied into every row.
enum class ZelSelectAll : std::uint8_t {
    None = 0,  // the box was never used
    All = 1,   // every file chosen
    NoAll = 2, // every file cleared
};

// A label of the file-choice table: system font 12, grey 51, no background, border or
// bezel, layer-backed, truncated at the tail, neither enabled nor selectable.
ZelBaseTextField* makeFileChoiceLabel(platform::ui::Rect frame);

class ZelFolderTaskCellView : public platform::ui::View {
public:
    explicit ZelFolderTaskCellView(platform::ui::Rect frame);

    // Receives the row index and the new check state.
    std::function<void(long index, bool isSelected)> selectedAction;
    long index = 0;
    bool isPlayEnbale = false;
    ZelSelectAll selectAll = ZelSelectAll::None;

    // The 13 video types, in their order.
    const std::vector<std::string>& playerArray() const { return videoTypes(); }
    static const std::vector<std::string>& videoTypes();

    bool isExist() const { return isExist_; }
    // Stores the flag and sets `selected` to it; YES also shows the box checked,
    // disables it and reports (index, YES); NO enables the box.
    void setIsExist(bool exist);
    bool selected() const { return selected_; }
    // Stores the state; unless the row exists, the box shows it.
    void setSelected(bool selected);

    ZelBaseTextField* titleLabel();
    platform::ui::Button* selectedButton();

    // The video flag from the type (exact match with playerArray), and the label's text.
    void setTitleLabelTitle(const std::string& title, const std::string& type);
    // Shows the check box for YES, hides it for NO.
    void setNewFrame(bool showCheckBox);
    // The check box's action: flips `selected`, then reports the new state.
    void selectedButtonClicked();

private:
    ZelBaseTextField* titleLabel_ = nullptr;
    platform::ui::Button* selectedButton_ = nullptr;
    bool isExist_ = false;
    bool selected_ = false;
};

} // namespace brivano
