// The sniffer top bar: status text, "重找" and its click statistics.
#include "Brivano/classes/UI/Search/Views/ZelSnifferTopBar.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"

#include "Corbelle/remote/KXReport.hpp"

namespace brivano {

namespace ui = platform::ui;

namespace {
// Builds a status text and a retry button and switches the text with the state of a search. The
// constructor creates both views through their getters, which fix the frames from the bar's size
// at that moment. The owner sets count before it calls updateState with found, because the text is
// put together during that call and a later change of count shows nothing by itself. A click on
// the button runs retrySnifferClick, which leaves the status text to the owner.
constexpr const char* kTopBarSearchingText = "正在搜索资源...";
constexpr const char* kTopBarNoResultText = "暂无搜索结果";
} // namespace

// The reporter is kept as a plain pointer and used at each click, so it must outlive the bar.
ZelSnifferTopBar::ZelSnifferTopBar(ui::Rect frame, corbelle::KXReport* reporter) : View(frame), reporter_(reporter) {
    addSubview(leftTitle());
    addSubview(retrySnifferButton());
}

ZelLabel* ZelSnifferTopBar::leftTitle() {
    if (!leftTitle_) {
        leftTitle_ = new ZelLabel({14, (frame().height - 20) / 2, 160, 22});
        leftTitle_->setObjectName("leftTitle");
        leftTitle_->setFont(ui::Font::system(17));
        leftTitle_->setTextColor(ui::Color::white());
        leftTitle_->setAlignment(ui::TextAlignment::Left);
        leftTitle_->setBackgroundColor(ui::Color::clear());
        leftTitle_->setStringValue(kTopBarSearchingText);
        leftTitle_->sizeToFit();
    }
    return leftTitle_;
}

ZelBlueButton* ZelSnifferTopBar::retrySnifferButton() {
    if (!retrySnifferButton_) {
        // In a bar 300 wide the button starts at 300 - 71 - 15 = 214 and ends at 285, which leaves
        // a margin of 15.
        retrySnifferButton_ = new ZelBlueButton({frame().width - 71 - 15, (frame().height - 28) / 2, 71, 28});
        retrySnifferButton_->setObjectName("retrySnifferButton");
        retrySnifferButton_->setBorder(2, ui::Color::white());
        // Half the height of 28, so both ends become full half circles.
        retrySnifferButton_->setCornerRadius(14);
        retrySnifferButton_->setMasksToBounds(true);
        retrySnifferButton_->setBackgroundColor(rgbBlueColor());
        retrySnifferButton_->setButtonTitle("重找", ui::Color::white(), ui::Font::system(13));
        // Only a button made here gets this action; one handed in through the setter keeps its
        // own.
        retrySnifferButton_->setAction([this](ui::View*) { retrySnifferClick(); });
    }
    return retrySnifferButton_;
}

void ZelSnifferTopBar::updateState(TopBarState state) {
    ZelLabel* label = leftTitle();
    label->setHidden(false);
    switch (state) {
    case TopBarState::searching: label->setStringValue(kTopBarSearchingText); break;
    case TopBarState::found:
        // A count of "12" gives "共搜索到12个相关结果".
        if (count) label->setStringValue("共搜索到" + *count + "个相关结果");
        label->sizeToFit();
        break;
    case TopBarState::noResult: label->setStringValue(kTopBarNoResultText); break;
    }
}

void ZelSnifferTopBar::retrySnifferClick() {
    // The statistics go out first, so they are sent whatever retryAction then does to the bar or
    // its owner.
    if (reporter_) reporter_->areaClickEvent("refindclick", "yes");
    if (retryAction) retryAction();
}

} // namespace brivano
