/*
 * Builds the search box from a text field and a button, both created on first use, which the
 * constructor triggers so that they are sized from the creation frame. Text, delegate and
 * suggestion callback are passed straight to the field, while a button click ends in
 * searchBeginAction.
 */
#include "Brivano/classes/UI/Search/Views/ZelSearchField.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include "ui/Style.hpp"

namespace brivano {

namespace ui = platform::ui;

namespace {
constexpr double kWideBox = 500;
}

ZelSearchField::ZelSearchField(ui::Rect frame) : View(frame) {
    setWantsLayer(true);
    setBorder(1, rgbColor(0, 153, 255));
    setBackgroundColor(ui::Color::white());
    if (frame.width < kWideBox) textField()->setLineBreakMode(ui::LineBreakMode::TruncatingTail);
    addSubview(searchButton());
    addSubview(textField());
}

void ZelSearchField::setTextTitle(std::optional<std::string> title) {
    textTitle_ = std::move(title);
    // textTitle_ is stored even when it is none or empty, so textTitle() can differ from the text
    // on show.
    if (textTitle_ && !textTitle_->empty()) textField()->setStringValue(*textTitle_);
}

void ZelSearchField::setDelegate(ui::TextFieldDelegate delegate) { textField()->setDelegate(std::move(delegate)); }

void ZelSearchField::setDataCallBack(ZelTextField::DataSourceCallBack callBack) {
    // Copied here and moved into the field below, so that the getter still has a callback to
    // return.
    dataCallBack_ = callBack;
    textField()->dataSourceCallBack = std::move(callBack);
}

ZelBlueButton* ZelSearchField::searchButton() const {
    if (searchButton_) return searchButton_;
    const ui::Rect f = frame();
    const double width = f.width >= kWideBox ? 90 : 81;
    auto* self = const_cast<ZelSearchField*>(this);
    searchButton_ = new ZelBlueButton({f.width - width, 0, width, f.height});
    searchButton_->setObjectName(QStringLiteral("searchButton"));
    searchButton_->setAutoresizingMask(ui::ViewMinXMargin);
    searchButton_->setBackgroundColor(rgbColor(0, 153, 255));
    searchButton_->setButtonTitle("搜索", ui::Color::white(), ui::Font::system(15));
    searchButton_->setAction([self](ui::View*) { self->searchButtonClicked(); });
    return searchButton_;
}

ZelTextField* ZelSearchField::textField() const {
    if (textField_) return textField_;
    const ui::Rect f = frame();
    // 104 is the left inset of 14 plus the wide button's 90. A box of 600 gives a field from 14 to
    // 510, where the button starts; a box of 400 gives one ending at 310, 9 short of its button at
    // 319.
    textField_ = new ZelTextField({14, 0, f.width - 104, f.height});
    textField_->setObjectName(QStringLiteral("searchTextField"));
    textField_->setAutoresizingMask(ui::ViewWidthSizable | ui::ViewMaxXMargin);
    return textField_;
}

void ZelSearchField::clearTextField() { textField()->setStringValue(""); }

void ZelSearchField::searchButtonClicked() {
    if (searchBeginAction) {
        // Calling a copy keeps the function alive if the search replaces searchBeginAction.
        const auto action = searchBeginAction;
        action();
    }
}

}  // namespace brivano
