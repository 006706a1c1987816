// ZelWebURLTopBar: the strip above the result page's web view: a back and a forward
// arrow, a light grey address field with the shown page's address and a bookmark button
// in that field. It navigates nothing and adds no bookmark: each click goes to its owner
// through topBarAction (Left, Right, or Collect when the button was switched on). On its
// own it only removes the bookmark of the shown address when the lit bookmark button is
// clicked, and drops the lit state when the bookmarks page announces a deletion of that
// address or of all bookmarks ("TIKO_DELETECOLLECT").
//
// Layout, fixed at creation for a bar w x h (positions in the bar; the button and the
// text in the field): back (10, (h - 14) / 2, 7, 14), tag 99; forward (41, ..., 7, 14),
// tag 100; field (74, (h - 20) / 2, w - 160, 20), width-sizable, grey 245; bookmark
// (10, 4, 14, 12), tag 101; address text (32, 4, field width - 180, 14), width-sizable.
// Before the first address the text is the engine's home address.
//
// The bookmark state follows the web notes store's bookmark list (exact address match).
// Un-bookmarking runs on the store's serial queue (find the first bookmark of the
// clicked address, take it out, delete its row), so it is ordered after the store's own
// insertions.
//
// Threads: main thread only (but the queued un-bookmarking step).
#pragma once

#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"

#include "base/NotificationCenter.hpp"

#include <functional>
#include <optional>
#include <string>

namespace brivano {

// What was clicked.
enum class ZelURLTopClickType { Left = 0, Right = 1, Collect = 2 };

class ZelWebURLTopBar : public ZelBlueButton {
public:
    static constexpr long kLeftTag = 99;
    static constexpr long kRightTag = 100;
    static constexpr long kCollectTag = 101;

    explicit ZelWebURLTopBar(platform::ui::Rect frame);
    ~ZelWebURLTopBar() override;

    bool isCollect() const { return isCollect_; }
    // Stores the flag; the bookmark button shows the lit or the plain image.
    void setIsCollect(bool on);
    // Receives Left, Right and Collect (switched on) clicks.
    std::function<void(ZelURLTopClickType)> topBarAction;
    const std::optional<std::string>& currentURL() const { return currentURL_; }
    // None changes nothing; an address is shown and the bookmark state looked up.
    void setCurrentURL(std::optional<std::string> url);

    ZelLabel* addressLabel() const { return addressLabel_; }
    ZelButton* collectButton() const { return collectButton_; }
    // Made on first use.
    ZelButton* leftButton();
    ZelButton* rightButton();
    platform::ui::View* bgView();

    // The three buttons' action: the sender's tag chooses the click (any other tag: Left).
    void topBarClick(platform::ui::View* sender);
    // The arrows' lit images where that way is possible; they stay clickable anyway.
    void updateBackAndFowardButton(bool canLeft, bool canRight);
    // "TIKO_DELETECOLLECT": the deleted entry (or none after deleting all).
    void deleteCollectHistory(const platform::Notification& note);

private:
    void updateCollectImages();

    bool isCollect_ = false;
    std::optional<std::string> currentURL_;
    ZelLabel* addressLabel_ = nullptr;
    ZelButton* collectButton_ = nullptr;
    ZelButton* leftButton_ = nullptr;
    ZelButton* rightButton_ = nullptr;
    platform::ui::View* bgView_ = nullptr;
    platform::NotificationCenter::ObserverToken deleteObserver_ = 0;
};

}  // namespace brivano
