/*
 * Steps through pages with two arrows and asks the owner for each page through refreshAction.
 * setCurrentIndex redraws both arrows from currentIndex_ and maxCount_, whereas setMaxCount
 * redraws nothing, so the owner sets the last page first and the index after it. refreshStatus is
 * the lock between clicks: a click that asks for a page closes it, and later clicks are dropped
 * until the owner changes it.
 */
#include "Brivano/classes/UI/Search/Views/ZelRefreshHotButton.hpp"

namespace brivano {

namespace ui = platform::ui;

namespace {

ZelHoverButton* arrowButton(ui::Rect frame, const char* image, std::function<void()> click) {
    auto* b = new ZelHoverButton(frame);
    b->setImage(ui::Image::named(image));
    b->setAction([click = std::move(click)](ui::View*) { click(); });
    // Creation does not apply the arrow rule, so the arrows cannot be clicked until the owner's
    // first index assignment.
    b->setEnabled(false);
    b->setBordered(false);
    b->setHighlightsBy(0);
    return b;
}

}  // namespace

ZelRefreshHotButton::ZelRefreshHotButton(ui::Rect frame) : View(frame) {
    setWantsLayer(true);
    setBackgroundColor(ui::Color::white());
    addSubview(leftButton());
    addSubview(rightButton());
}

ZelHoverButton* ZelRefreshHotButton::leftButton() {
    if (!leftButton_) leftButton_ = arrowButton({0, 0, 18, 18}, "ic_search_haveleft", [this] { leftButtonClicked(); });
    return leftButton_;
}

ZelHoverButton* ZelRefreshHotButton::rightButton() {
    if (!rightButton_)
        rightButton_ = arrowButton({18 + 8, 0, 18, 18}, "ic_search_haveRight", [this] { rightButtonClicked(); });
    return rightButton_;
}

void ZelRefreshHotButton::setCurrentIndex(long index) {
    currentIndex_ = index;
    updateButtonState();
}

void ZelRefreshHotButton::leftButtonEnabled(bool enabled) {
    leftButton()->setImage(ui::Image::named(enabled ? "ic_search_haveleft" : "ic_search_noLeft"));
    leftButton()->setEnabled(enabled);
}

void ZelRefreshHotButton::rightButtonEnabled(bool enabled) {
    if (enabled) {
        rightButton()->setImage(ui::Image::named("ic_search_haveRight"));
        rightButton()->setEnabled(true);
    } else {
        rightButton()->setImage(ui::Image::named("ic_search_moreHots"));
    }
}

void ZelRefreshHotButton::updateButtonState() {
    if (currentIndex_ == maxCount_) {
        rightButtonEnabled(false);
        leftButtonEnabled(currentIndex_ != 0);
    } else {
        leftButtonEnabled(currentIndex_ != 0);
        rightButtonEnabled(true);
    }
}

void ZelRefreshHotButton::leftButtonClicked() {
    if (refreshStatus == HotRefreshStatus::Refreshing) return;
    setCurrentIndex(currentIndex_ - 1);
    if (refreshAction) {
        // Set before the call, because an owner that answers at once sets endRefresh inside it;
        // set afterwards, it would leave the pager locked.
        refreshStatus = HotRefreshStatus::Refreshing;
        const auto action = refreshAction;
        action(currentIndex_);
    }
}

void ZelRefreshHotButton::rightButtonClicked() {
    if (refreshStatus == HotRefreshStatus::Refreshing) return;
    if (refreshAction) {
        refreshStatus = HotRefreshStatus::Refreshing;
        const auto action = refreshAction;
        action(currentIndex_ + 1);
    }
    // With maxCount_ 2, a click on page 1 asks for 2 and moves to 2; a click on page 2 asks for 3
    // and stays.
    if (currentIndex_ < maxCount_) setCurrentIndex(currentIndex_ + 1);
}

}  // namespace brivano
