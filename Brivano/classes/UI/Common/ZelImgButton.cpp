// The web tool bar's row: icon and fitted label on a white text button.
#include "Brivano/classes/UI/Common/ZelImgButton.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

namespace brivano {

namespace ui = platform::ui;

ZelImgButton::ZelImgButton(ui::Rect frame) : ZelBlueButton(frame) {
    setFlipped(true);
    // For a row 40 high the icon's top is at (40 - 13) / 2 = 13.5 and the label's at (40 - 16) / 2
    // = 12.
    const double h = frame.height;
    setBackgroundColor(ui::Color::white());
    // Two blanks in white on white: the inherited title leaves nothing to see under the icon and
    // label.
    setButtonTitle("  ", ui::Color::white(), ui::Font::system(13));

    imgView_ = new ui::ImageView({13, (h - 13) / 2, 13, 13});
    imgView_->setObjectName(QStringLiteral("imgView"));
    imgView_->setImage(ui::Image::named("ic_web_history"));
    addSubview(imgView_);

    // The width stays 0 until setImageAndText sizes the label, so a row without that call shows no
    // text.
    historyLabel_ = new ZelLabel({34, (h - 16) / 2, 0, 14});
    historyLabel_->setObjectName(QStringLiteral("historyLabel"));
    historyLabel_->setDrawsBackground(false);
    historyLabel_->setBackgroundColor(ui::Color::clear());
    historyLabel_->setFont(ui::Font::system(12));
    historyLabel_->setTextColor(rgbColor153());
    historyLabel_->setAlignment(ui::TextAlignment::Center);
    addSubview(historyLabel_);
}

void ZelImgButton::setImageAndText(const std::string& imageName, const std::string& text) {
    // The text must be set before fittingSize is read below, or the label would get the width of
    // the previous text.
    historyLabel_->setStringValue(text);
    imgView_->setImage(ui::Image::named(imageName));
    // Sized from its origin, the top-left corner in this flipped row.
    historyLabel_->setFrameSize(historyLabel_->fittingSize());
}

void ZelImgButton::addTargetWithAction(std::function<void()> action) {
    // An empty function is passed on as an empty action; wrapped in the lambda below it would
    // throw std::bad_function_call on a click.
    if (!action) {
        setAction({});
        return;
    }
    setAction([action = std::move(action)](ui::View*) { action(); });
}

} // namespace brivano
