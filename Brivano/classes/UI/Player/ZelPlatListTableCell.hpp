// ZelPlatListTableCell: one 250 x 30 row of the player's play list: the file name
// (white, blue while playing, grey for a file that cannot play), the grey "失效" of an
// unplayable entry, a blue "失效" flashed for 0.5 s when that entry is chosen, and a
// delete button shown under the pointer (it takes the grey mark's place). Under the
// pointer the enclosing row is painted (47, 47, 47). Names are shown as text only
// (percent-escapes undone when they decode, the stored text otherwise).
//
// `delete` removes the row's entry from the play list (an entry without a path is left
// alone), reloads the table and posts "REFRESHHISTORYPLAYLISTNOTIFICATION2"; playback
// goes on.
// Threads: main thread only.
#pragma once

#include "ui/View.hpp"
#include "ui/Weakly.hpp"
#include "ui/player/BaseItem.hpp"

#include "base/NotificationCenter.hpp"
#include <functional>
#include <memory>

namespace brivano {
class ZelBaseButton;
class ZelLabel;
} // namespace brivano

class ZelPlatListTableCell : public platform::ui::View, public platform::ui::Lifetime {
public:
    explicit ZelPlatListTableCell(platform::ui::Rect frame);
    ~ZelPlatListTableCell() override;

    platform::ui::player::BaseItemRef playData;
    brivano::ZelLabel* titleLabel = nullptr;
    brivano::ZelLabel* shixiaoLabel = nullptr;
    brivano::ZelLabel* shixiaoLabelBlue = nullptr;
    brivano::ZelBaseButton* deleteBtn = nullptr;
    std::function<void()> reloadTable; // the owning table's reload, set by the table

    void loadUI();
    void configure(const platform::ui::player::BaseItemRef& item, bool isCurrent);
    void deleteEntry(); // the delete button's action (`delete`)
    void viewDidMoveToWindow() override;
    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;
    void clickedCell(const platform::Notification& n);
    void hideShixiaoLabel();

private:
    void paintRow(platform::ui::Color colour);
    platform::NotificationCenter::ObserverToken clickObserver_ = 0;
};
