// ZelSearchViewController: the search home, the first screen after start-up: the logo,
// the search box with its suggestion and history drop-downs, the hot-word posters and,
// at the top right, the button of the web history and bookmarks pop-up.
//
// It turns what the user picks into one search: a suggestion (the box's "搜索" button,
// a click on a suggestion row, Return while the suggestions show: the drop-down's
// selected entry, origin INPUT), a history entry (a click on its row, Return on the
// history's current entry: origin HISTORY) or a hot-word poster (origin RECOMMEND).
// The entity is saved first in the search history, then beginSearchAction receives the
// web search address (webSearchAddress of its name), the entity, the origin and the
// keyword (of the last suggestion answer or the clicked hot word; "" when none); the
// drop-downs hide and the box empties. Without beginSearchAction the search still
// saves, hides and empties. A pick without a name starts nothing and saves nothing.
//
// View 1008 x 624, white. Frames at creation (B = the box (184, 416, 641, 42)): logo
// (402.5, 482, 203, 94); suggestions (184, 75, 641, 342) and history (184, 35, 641,
// 382), both with their top edge 1 point over the box's bottom and hidden; hot words
// (129, 90, 750, 270), hidden until it has a list; history button (958, 583, 29, 24).
// Stacking, bottom to top: hot words, box, logo, suggestions, history, button; the
// pop-up (830, 508, 132, 74) on top while open. Each view's object name is its
// property's name.
//
// Keys: the screen is the box's text field delegate: Up and Down go to the table of
// whichever one drop-down shows (both or neither: nothing), and are always taken.
// Key releases reach the screen along the responder chain: Return searches the
// suggestions when they show, then the history's current entry when the history
// shows; Up and Down re-run the pointer tracking over the history. A click on the
// screen's own background drops the keyboard focus, hides both drop-downs and closes
// the pop-up.
//
// The hot-word posters fetch through the services record the screen was made with
// (handed on to the hot-word list when that is made).
//
// Threads: main thread only. The closures given to the views hold the screen weakly.
#pragma once

#include "Brivano/classes/UI/Common/ZelBaseViewController.hpp"
#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSearchHotView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelWebToolBar.hpp"
#include "Brivano/classes/UI/Search/ZelSearchBoxOwner.hpp"

#include "Corbelle/remote/KXReport.hpp"
#include "Corbelle/remote/ZelSearchHotEntity.hpp"
#include "Corbelle/remote/ZelSearchMindEntity.hpp"

#include "ui/Controls.hpp"
#include "ui/View.hpp"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace brivano {

class ZelSearchViewController : public ZelBaseViewController, public ZelSearchBoxOwner {
public:
    using BeginSearchAction = std::function<void(const std::string& urlStr, const corbelle::ZelSearchMindEntity& mindEntity,
                                                 SearchFrom from, const std::string& keyword)>;

    explicit ZelSearchViewController(ZelHotPosterServices posterServices);
    ~ZelSearchViewController() override;

    BeginSearchAction beginSearchAction;
    std::function<void(bool history)> webToolBarAction;
    // Not owned; handed to the hot-word list when that is made.
    ZelSearchViewDelegate* delegate = nullptr;

    // Made on first use (the box first: the others' frames derive from it).
    platform::ui::ImageView* logoView();
    ZelButton* historyButton();
    ZelSearchHotView* searchHotTable();
    // The pop-up while it shows in the screen's view, else null (one that took itself
    // away after a row was chosen counts as closed).
    ZelWebToolBar* webToolBar() const;

    void loadView() override;
    void beginSearch(std::optional<corbelle::ZelSearchMindEntity> entity, SearchFrom from) override;
    void posterCellViewClick(const corbelle::ZelSearchHotEntity& hot);
    void historyButtonClicked();
    void hiddenWebToolBar();
    void mouseDown(const platform::ui::Event& e) override;
    void keyUp(const platform::ui::Event& e) override;

protected:
    platform::ui::Rect searchFieldFrame() override;
    double searchMindTableHeight() const override { return 342; }
    double searchHistoryTableHeight() const override { return 382; }

private:
    ZelHotPosterServices posterServices_;
    platform::ui::ImageView* logoView_ = nullptr;
    ZelButton* historyButton_ = nullptr;
    ZelSearchHotView* searchHotTable_ = nullptr;
    // Held weakly: a pop-up that took itself away deletes itself.
    QPointer<ZelWebToolBar> webToolBar_;
};

}  // namespace brivano
