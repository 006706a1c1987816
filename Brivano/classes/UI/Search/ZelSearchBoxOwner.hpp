// ZelSearchBoxOwner: what a screen with the search box and its two drop-downs (the
// suggestions and the search history) shares with the other search screens: the three
// views made on first use at the screen's frames, their callbacks, the suggestion
// reports, the history kept in step with ZelSearchHistoryHelper, the arrow and Return
// keys, and the common course of a search. The screen says where the box sits, how
// tall the drop-downs are and what a search hands over (beginSearch).
//
// Frames at creation, B = the box: suggestions (B.x, B.y - m + 1, B.width, m) and
// history (B.x, B.y - h + 1, B.width, h), their top edge 1 point over the box's bottom;
// all three keep their distance to the top edge and stay horizontally centred unless
// the screen says otherwise (searchBoxAutoresizingMask); both drop-downs start hidden. Each view's object name is its property's name.
//
// Callbacks: "搜索", a click on a suggestion and Return while the suggestions show run
// beginSearch(none, INPUT); a history row (clicked, or Return on the current one) runs
// beginSearch(entity, HISTORY); a row's delete removes that entry and reloads the
// drop-down; "清空" empties the history and hides the drop-down.
//
// Threads: main thread only. The callbacks hold the screen weakly (ui::weakly: the box
// owner is the screen's Lifetime, ended first thing in its destructor).
#pragma once

#include "Brivano/classes/UI/Search/Views/ZelSearchField.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSearchHistoryTableView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSearchMindTableView.hpp"

#include "Corbelle/remote/KXReport.hpp"
#include "Corbelle/remote/ZelSearchMindEntity.hpp"

#include "ui/Event.hpp"
#include "ui/Weakly.hpp"
#include "ui/Window.hpp"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace brivano {

class ZelSearchBoxOwner : public platform::ui::Lifetime {
public:
    using SearchFrom = corbelle::KXReportCommon::SearchFrom;
    // Hands a search over: the web search address of the entity's name, the entity.
    using HandOver = std::function<void(const std::string& urlStr, const corbelle::ZelSearchMindEntity& entity)>;

    virtual ~ZelSearchBoxOwner();

    // The keyword of the last suggestion report.
    std::optional<std::string> keyword;

    ZelSearchField* searchField();
    ZelSearchMindTableView* searchMindTable();
    ZelSearchHistoryTableView* searchHistoryTable();

    // Starts a search for `entity` (none: the selected suggestion) with its origin.
    virtual void beginSearch(std::optional<corbelle::ZelSearchMindEntity> entity, SearchFrom from) = 0;

    // The box's suggestion report: suggestions show their drop-down and hide the
    // history; an empty text shows the history when it has entries; any report without
    // suggestions hides the suggestions (the history stays as it was for a non-empty text).
    void requestDataFinish(const corbelle::ZelSearchMindResultEntity* result, bool isEmpty, const std::string& keyword);
    // Records `entity` in the search history and reloads the history drop-down.
    void beginSaveHistory(const std::optional<corbelle::ZelSearchMindEntity>& entity);
    // The box's editor commands: Up and Down go to the table of whichever one drop-down
    // shows (both or neither: nothing) and are always taken; others are not.
    bool doCommandBySelector(const std::string& selector, const platform::ui::Event& keyEvent);

protected:
    ZelSearchBoxOwner() = default;

    // The box's frame when it is made (the screen's view may be loaded for it).
    virtual platform::ui::Rect searchFieldFrame() = 0;
    virtual double searchMindTableHeight() const = 0;
    virtual double searchHistoryTableHeight() const = 0;
    // The autoresizing mask of the box and both drop-downs (by default they keep their
    // distance to the top edge and stay horizontally centred).
    virtual unsigned searchBoxAutoresizingMask() const {
        return platform::ui::ViewMinXMargin | platform::ui::ViewMaxXMargin | platform::ui::ViewMinYMargin;
    }

    // Loads the stored history (once for all screens) into the history drop-down,
    // which neither shows nor joins a view.
    void loadSearchHistory();
    // The course of a search: without an entity the selected suggestion, unless the
    // history shows; none, or no name to search, stops here. Then the history records
    // it, `handOver` runs, both drop-downs hide and the box empties.
    void runSearch(std::optional<corbelle::ZelSearchMindEntity> entity, const HandOver& handOver);
    // A click on the screen: `window` drops the keyboard focus, both drop-downs hide.
    void dismissSearchBox(platform::ui::Window* window);
    // Key releases: Return searches the suggestions when they show, then the history's
    // current entry when the history shows; Up and Down re-run `window`'s pointer
    // tracking over the history.
    void searchBoxKeyUp(const platform::ui::Event& e, platform::ui::Window* window);

private:
    // Guarded: a view that joined the screen goes with it; one that never joined a view
    // goes with the owner.
    QPointer<ZelSearchField> searchField_;
    QPointer<ZelSearchMindTableView> searchMindTable_;
    QPointer<ZelSearchHistoryTableView> searchHistoryTable_;
};

}  // namespace brivano
