// The file row's label, check box, check state and video flag.
#include "Brivano/classes/UI/DownloadAlert/ZelFolderTaskCellView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include <algorithm>

namespace brivano {

namespace ui = platform::ui;

// Draws one table cell, a label with an optional check box, and passes ticks on through
// selectedAction. Two flags govern the box: selected_ is the tick, and isExist_ locks it as ticked
// and disabled. A click flips the tick and reports it, setSelected changes it silently, and
// setIsExist(true) reports by itself, so the index and the action must be set before that call.
ZelFolderTaskCellView::ZelFolderTaskCellView(ui::Rect frame) : View(frame) {
    setWantsLayer(true);
    addSubview(titleLabel());
    addSubview(selectedButton());
}

const std::vector<std::string>& ZelFolderTaskCellView::videoTypes() {
    static const std::vector<std::string> types = {"flv", "mpg", "mp4", "mov", "avi",  "mkv", "wmv",
                                                   "rmvb", "m2ts", "m4v", "mpeg", "rm", "vob"};
    return types;
}

ZelBaseTextField* makeFileChoiceLabel(ui::Rect frame) {
    auto* label = new ZelBaseTextField(frame);
    label->setFont(ui::Font::system(12));
    label->setTextColor(rgbColor51());
    label->setDrawsBackground(false);
    label->setBezeled(false);
    label->setBordered(false);
    label->setWantsLayer(true);
    label->setLineBreakMode(ui::LineBreakMode::TruncatingTail);
    label->setEnabled(false);
    label->setSelectable(false);
    return label;
}

ZelBaseTextField* ZelFolderTaskCellView::titleLabel() {
    if (!titleLabel_) {
        titleLabel_ = makeFileChoiceLabel({0, 1.5, frame().width, frame().height});
        titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    }
    return titleLabel_;
}

ui::Button* ZelFolderTaskCellView::selectedButton() {
    if (!selectedButton_) {
        selectedButton_ = new ui::Button({8, 0, 14, 16});
        selectedButton_->setObjectName(QStringLiteral("selectedButton"));
        selectedButton_->setButtonType(ui::ButtonType::PushOnPushOff);
        selectedButton_->setBordered(false);
        selectedButton_->setImage(ui::Image::named("ic_task_unselected"));
        selectedButton_->setAction([this](ui::View*) { selectedButtonClicked(); });
    }
    return selectedButton_;
}

void ZelFolderTaskCellView::setSelected(bool selected) {
    selected_ = selected;
    // For an existing row only the flag changes; the box keeps its ticked image.
    if (!isExist_) selectedButton()->setImage(ui::Image::named(selected ? "ic_task_selected" : "ic_task_unselected"));
}

void ZelFolderTaskCellView::setIsExist(bool exist) {
    isExist_ = exist;
    // isExist_ is stored first because setSelected reads it. With false this clears the tick, so
    // the table restores the real mark afterwards.
    setSelected(exist);
    if (!exist) {
        // Needed for reused cells, whose box may have been disabled by an existing file's row.
        selectedButton()->setEnabled(true);
        return;
    }
    selectedButton()->setImage(ui::Image::named("ic_task_selected"));
    selectedButton()->setEnabled(false);
    if (selectedAction) selectedAction(index, true);
}

void ZelFolderTaskCellView::setTitleLabelTitle(const std::string& title, const std::string& type) {
    const auto& types = playerArray();
    // An exact comparison: "mp4" sets the flag, "MP4" does not.
    isPlayEnbale = std::find(types.begin(), types.end(), type) != types.end();
    titleLabel()->setStringValue(title);
}

void ZelFolderTaskCellView::setNewFrame(bool showCheckBox) { selectedButton()->setHidden(!showCheckBox); }

void ZelFolderTaskCellView::selectedButtonClicked() {
    // Flipped before the report so that the table receives the new state.
    setSelected(!selected_);
    if (selectedAction) selectedAction(index, selected_);
}

} // namespace brivano
