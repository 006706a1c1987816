// The result page's address bar (see ZelWebURLTopBar.hpp).
#include "Brivano/classes/UI/Search/Views/ZelWebURLTopBar.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Search/ZelWebSearchAddress.hpp"
#include "Brivano/classes/UI/WebNote/ZelWebNoteManager.hpp"
#include "Brivano/classes/UI/WebNote/ZelWebNotePage.hpp"

#include <any>

namespace brivano {

namespace ui = platform::ui;

namespace {

// Runs an address bar with back and forward buttons, a bookmark star and the address of the
// current page. All three buttons report to topBarClick, which tells them apart by tag and passes
// the click on to topBarAction, except when a bookmark is taken away: that is handled here through
// the note store. The star follows isCollect_, which is set from three sides: a click, a new
// address looked up in the store, and a notification that a bookmark was deleted. Images are set
// for the default and selected state alike, so a button's selection never changes its look.
void showBoth(ZelButton* button, const char* image) {
    button->setSelectedImage(ui::Image::named(image));
    button->setDefaultImage(ui::Image::named(image));
}

}  // namespace

ZelWebURLTopBar::ZelWebURLTopBar(ui::Rect frame) : ZelBlueButton(frame) {
    setBackgroundColor(ui::Color::white());
    setButtonTitle("  ", ui::Color::white(), ui::Font::system(13));
    addSubview(leftButton());
    addSubview(rightButton());
    addSubview(bgView());
    // The observer captures this bar by plain pointer, so its registration must end with the bar;
    // the destructor sees to that.
    deleteObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        TIKO_DELETECOLLECT, [this](const platform::Notification& note) { deleteCollectHistory(note); });
}

ZelWebURLTopBar::~ZelWebURLTopBar() { platform::NotificationCenter::defaultCenter().removeObserver(deleteObserver_); }

ZelButton* ZelWebURLTopBar::leftButton() {
    if (leftButton_) return leftButton_;
    leftButton_ = new ZelButton({10, (frame().height - 14) / 2, 7, 14});
    leftButton_->setObjectName(QStringLiteral("leftButton"));
    leftButton_->setWantsLayer(true);
    // The qualified call picks View's own version of the setter, not one that the button class may
    // declare itself.
    leftButton_->View::setBackgroundColor(ui::Color::white());
    leftButton_->setTag(kLeftTag);
    leftButton_->setAction([this](ui::View* sender) { topBarClick(sender); });
    showBoth(leftButton_, "ic_web_back");
    return leftButton_;
}

ZelButton* ZelWebURLTopBar::rightButton() {
    if (rightButton_) return rightButton_;
    rightButton_ = new ZelButton({41, (frame().height - 14) / 2, 7, 14});
    rightButton_->setObjectName(QStringLiteral("rightButton"));
    rightButton_->setWantsLayer(true);
    rightButton_->View::setBackgroundColor(ui::Color::white());
    rightButton_->setTag(kRightTag);
    rightButton_->setAction([this](ui::View* sender) { topBarClick(sender); });
    showBoth(rightButton_, "ic_web_foward");
    return rightButton_;
}

// Makes the field together with the star and the address label inside it, so collectButton_ and
// addressLabel_ are null until the first call; code that uses them directly checks for that.
ui::View* ZelWebURLTopBar::bgView() {
    if (bgView_) return bgView_;
    // For a bar 600 wide the field is 440 wide and runs from 74 to 514, which leaves 86 free at
    // the right.
    const double fieldWidth = frame().width - 160;
    bgView_ = new ui::View({74, (frame().height - 20) / 2, fieldWidth, 20});
    bgView_->setObjectName(QStringLiteral("bgView"));
    bgView_->setWantsLayer(true);
    bgView_->setBackgroundColor(rgbColor(245, 245, 245));
    bgView_->setAutoresizingMask(ui::ViewWidthSizable);

    collectButton_ = new ZelButton({10, (20 - 12) / 2, 14, 12});
    collectButton_->setObjectName(QStringLiteral("collectButton"));
    collectButton_->setWantsLayer(true);
    collectButton_->View::setBackgroundColor(ui::Color::clear());
    collectButton_->setTag(kCollectTag);
    collectButton_->setAction([this](ui::View* sender) { topBarClick(sender); });
    showBoth(collectButton_, "ic_search_collect");
    bgView_->addSubview(collectButton_);

    // In a field of 440 the label gets 440 - 148 - 32 = 260, so it ends at 292, 148 short of the
    // field's right edge. Both are width-sizable and grow with the bar.
    addressLabel_ = new ZelLabel({32, (20 - 12) / 2, fieldWidth - 148 - 32, 14});
    addressLabel_->setObjectName(QStringLiteral("addressLabel"));
    addressLabel_->setFont(ui::Font::system(12));
    addressLabel_->setAlignment(ui::TextAlignment::Left);
    addressLabel_->setTextColor(rgbColor(153, 153, 153));
    addressLabel_->setAutoresizingMask(ui::ViewWidthSizable);
    addressLabel_->setStringValue(webSearchHomeAddress());
    bgView_->addSubview(addressLabel_);
    return bgView_;
}

// Changes the flag and the image only; the store is left alone, so this also serves to show what
// the store already holds.
void ZelWebURLTopBar::setIsCollect(bool on) {
    isCollect_ = on;
    updateCollectImages();
}

void ZelWebURLTopBar::updateCollectImages() {
    if (!collectButton_) return;
    showBoth(collectButton_, isCollect_ ? "ic_search_collect_hover" : "ic_search_collect");
}

void ZelWebURLTopBar::setCurrentURL(std::optional<std::string> url) {
    // No address means no change: the old address, its text and the star all stay.
    if (!url) return;
    currentURL_ = std::move(url);
    if (addressLabel_) addressLabel_->setStringValue(*currentURL_);
    // The store is asked after the new address is in place, and its answer replaces whatever a
    // click had set for the page before.
    setIsCollect(ZelWebNoteManager::shareInstance().isCollected(*currentURL_));
}

// Changes only the images; the clicks reach topBarAction whatever the two flags say.
void ZelWebURLTopBar::updateBackAndFowardButton(bool canLeft, bool canRight) {
    showBoth(leftButton(), canLeft ? "ic_web_back_hover" : "ic_web_back");
    showBoth(rightButton(), canRight ? "ic_web_foward_hover" : "ic_web_foward");
}

void ZelWebURLTopBar::topBarClick(ui::View* sender) {
    // No sender counts as the left button, and so does any tag that is neither right nor collect.
    const long tag = sender ? sender->tag() : kLeftTag;
    const ZelURLTopClickType click = tag == kRightTag     ? ZelURLTopClickType::Right
                                     : tag == kCollectTag ? ZelURLTopClickType::Collect
                                                          : ZelURLTopClickType::Left;
    if (click == ZelURLTopClickType::Collect) {
        // The flag is flipped first, so the test below sees the new state: from off to on it falls
        // through to topBarAction, which has to do the adding, and from on to off it deletes here
        // and returns without telling the owner.
        setIsCollect(!isCollect_);
        if (!isCollect_) {
            // The user took the bookmark away: on the store's queue, after any insertion
            // queued before, so a bookmark added a moment ago is found too.
            if (currentURL_) {
                // The address is copied into the task, because currentURL_ may already name
                // another page when the task runs; the bar itself is not captured and may be gone
                // by then.
                auto& store = ZelWebNoteManager::shareInstance();
                store.dispatch_currentQueue().async(
                    [&store, url = *currentURL_] { store.deleteThisWebAddressWithURL(url); });
            }
            return;
        }
    }
    if (topBarAction) {
        // A copy is called, so the handler may replace topBarAction without destroying the closure
        // that is running.
        const auto action = topBarAction;
        action(click);
    }
}

void ZelWebURLTopBar::deleteCollectHistory(const platform::Notification& note) {
    WebEntity deleted;
    if (const auto it = note.userInfo.find("object"); it != note.userInfo.end()) {
        // The pointer form of any_cast gives null for another type instead of throwing, so an
        // unexpected payload is treated like a missing one.
        if (const auto* entity = std::any_cast<WebEntity>(&it->second)) deleted = *entity;
    }
    // A note that names no entity turns the star off whatever page is shown; one that names an
    // entity does so only when its address is the current one.
    if (!deleted) {
        setIsCollect(false);
        return;
    }
    if (deleted->webURL == currentURL_) setIsCollect(false);
}

}  // namespace brivano
