// ZelSearchField: the search box at the top of every search screen: a white box with a
// blue border holding the suggestion field on the left and the blue "搜索" button on
// the right. It wires what its owner gives it to its two parts and decides nothing.
//
// Layout, fixed at creation for a box W x H: the button (W - B, 0, B, H), B = 90 when
// W is 500 or more, else 81, flexible left margin; the field (14, 0, W - 104, H),
// width-sizable with a flexible right margin, truncating at the tail when W < 500.
//
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"
#include "Brivano/classes/UI/Search/Views/ZelTextField.hpp"

#include "ui/View.hpp"

#include <functional>
#include <optional>
#include <string>

namespace brivano {

class ZelSearchField : public platform::ui::View {
public:
    explicit ZelSearchField(platform::ui::Rect frame);

    const std::optional<std::string>& textTitle() const { return textTitle_; }
    // A present, non-empty text becomes the field's text (no suggestion request);
    // none or "" leaves the shown text as it is.
    void setTextTitle(std::optional<std::string> title);

    // Handed to the field as its delegate (its editor commands, e.g. the arrow keys).
    const platform::ui::TextFieldDelegate& delegate() const { return textField()->delegate(); }
    void setDelegate(platform::ui::TextFieldDelegate delegate);

    // Called by the search button; Return in the field does not call it.
    std::function<void()> searchBeginAction;

    // Handed to the field as its dataSourceCallBack; the box never calls it.
    const ZelTextField::DataSourceCallBack& dataCallBack() const { return dataCallBack_; }
    void setDataCallBack(ZelTextField::DataSourceCallBack callBack);

    // The parts, made on first use. A setter replaces the part without laying it out
    // or adding it.
    ZelBlueButton* searchButton() const;
    void setSearchButton(ZelBlueButton* button) { searchButton_ = button; }
    ZelTextField* textField() const;
    void setTextField(ZelTextField* field) { textField_ = field; }

    // Empties the field without a suggestion request.
    void clearTextField();
    // The button's action.
    void searchButtonClicked();

private:
    std::optional<std::string> textTitle_;
    ZelTextField::DataSourceCallBack dataCallBack_;
    // Made on first use from const getters, as lazily created parts are.
    mutable ZelBlueButton* searchButton_ = nullptr;
    mutable ZelTextField* textField_ = nullptr;
};

}  // namespace brivano
