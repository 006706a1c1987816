// ZelWebToolBar: the small white pop-up under the search pages' "more" button with
// two rows, "网页浏览历史" (upper half) and "网址收藏夹" (lower half), a 112 x 1
// separator centred on the line between them and a grey shadow 2 points below, blurred
// over 5 points. A click on a row sends the click report "listclick" with "history" or
// "collect", calls webToolBarAction (when set) with true or false and removes the
// pop-up through its animator.
//
// Ownership: a host adds the pop-up to its view (which then owns it) and may keep a
// QPointer to it. After a row was chosen the pop-up has left its superview and
// belongs to no one: it deletes itself on the main queue once the click has returned,
// so a host's QPointer then reads null. isShownIn tells a host whether a pop-up it
// holds still shows in its view (one that removed itself counts as not shown).
//
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelImgButton.hpp"

#include "ui/View.hpp"

#include <QPointer>

#include <functional>

namespace corbelle {
class KXReport;
}

namespace brivano {

class ZelWebToolBar : public platform::ui::View {
public:
    // `report`: where the click reports go (none: no report is sent).
    explicit ZelWebToolBar(platform::ui::Rect frame, corbelle::KXReport* report = nullptr);

    // Told which row was clicked: true for the web history, false for the bookmarks.
    std::function<void(bool)> webToolBarAction;

    ZelImgButton* historyRowView();
    ZelImgButton* collectRowView();
    platform::ui::View* lineView();

    void historyClicked();
    void collectClicked();

    // Whether `popUp` (possibly gone) is shown inside `page`'s view tree.
    static bool isShownIn(const QPointer<ZelWebToolBar>& popUp, const platform::ui::View* page);

private:
    void rowClicked(const char* location, bool isHistory);

    corbelle::KXReport* report_;
    ZelImgButton* historyRowView_ = nullptr;
    ZelImgButton* collectRowView_ = nullptr;
    platform::ui::View* lineView_ = nullptr;
};

} // namespace brivano
