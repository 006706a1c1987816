/*
 * Builds the search box and its two drop-downs on first use and routes their callbacks into one
 * course of a search. Suggestion reports go to requestDataFinish, which updates the drop-downs;
 * the search button and the chosen rows lead to the screen's beginSearch, for which runSearch
 * supplies the common steps. The history rows come from a shared store, so each change made to it
 * here is followed by a reload of the table. The tables take their position from the box, so
 * asking for a table creates the box too.
 */
#include "Brivano/classes/UI/Search/ZelSearchBoxOwner.hpp"

#include "Brivano/classes/UI/Search/ZelSearchHistoryHelper.hpp"
#include "Brivano/classes/UI/Search/ZelWebSearchAddress.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSearchDropDownKeys.hpp"

namespace brivano {

namespace ui = platform::ui;
using corbelle::ZelSearchMindEntity;

ZelSearchBoxOwner::~ZelSearchBoxOwner() {
    // Comes before the deletions, so the weakly held callbacks can no longer reach an owner that
    // is being destroyed.
    endLifetime();
    // A guard is null when its view was never made or is already gone. A view that still has a
    // superview is left to that superview.
    for (ui::View* v : std::initializer_list<ui::View*>{searchField_, searchMindTable_, searchHistoryTable_})
        if (v && !v->superview()) delete v;
}

ZelSearchField* ZelSearchBoxOwner::searchField() {
    if (searchField_) return searchField_;
    searchField_ = new ZelSearchField(searchFieldFrame());
    searchField_->setObjectName(QStringLiteral("searchField"));
    searchField_->setAutoresizingMask(searchBoxAutoresizingMask());
    // Passes no entity; runSearch, when given none, works out from the drop-downs what to search
    // for.
    searchField_->searchBeginAction =
        ui::weakly(this, [](ZelSearchBoxOwner& s) { s.beginSearch(std::nullopt, SearchFrom::INPUT); });
    searchField_->setDataCallBack(ui::weakly(this, [](ZelSearchBoxOwner& s,
                                                     const corbelle::ZelSearchMindResultEntity* result, bool isEmpty,
                                                     const std::string& answerKeyword) {
        s.requestDataFinish(result, isEmpty, answerKeyword);
    }));
    ui::TextFieldDelegate delegate;
    delegate.doCommandBySelector =
        ui::weakly(this, [](ZelSearchBoxOwner& s, ui::TextField&, const std::string& selector, const ui::Event& key) {
            return s.doCommandBySelector(selector, key);
        });
    searchField_->setDelegate(std::move(delegate));
    return searchField_;
}

ZelSearchMindTableView* ZelSearchBoxOwner::searchMindTable() {
    if (searchMindTable_) return searchMindTable_;
    const ui::Rect box = searchField()->frame();
    const double height = searchMindTableHeight();
    // The origin is at the bottom left, so the table hangs below the box: with box.y 500 and
    // height 200 it starts at 301 and its top edge is at 501. The frame is computed only here;
    // later changes are left to the autoresizing mask.
    searchMindTable_ = new ZelSearchMindTableView({box.x, box.y - height + 1, box.width, height});
    searchMindTable_->setObjectName(QStringLiteral("searchMindTable"));
    searchMindTable_->setAutoresizingMask(searchBoxAutoresizingMask());
    searchMindTable_->setHidden(true);
    searchMindTable_->selectedCellAction =
        ui::weakly(this, [](ZelSearchBoxOwner& s) { s.beginSearch(std::nullopt, SearchFrom::INPUT); });
    return searchMindTable_;
}

ZelSearchHistoryTableView* ZelSearchBoxOwner::searchHistoryTable() {
    if (searchHistoryTable_) return searchHistoryTable_;
    const ui::Rect box = searchField()->frame();
    const double height = searchHistoryTableHeight();
    searchHistoryTable_ = new ZelSearchHistoryTableView({box.x, box.y - height + 1, box.width, height});
    searchHistoryTable_->setObjectName(QStringLiteral("searchHistoryTable"));
    searchHistoryTable_->setAutoresizingMask(searchBoxAutoresizingMask());
    searchHistoryTable_->setHidden(true);
    searchHistoryTable_->selectedCellAction =
        ui::weakly(this, [](ZelSearchBoxOwner& s, const ZelSearchMindEntity& entity) {
            s.beginSearch(entity, SearchFrom::HISTORY);
        });
    searchHistoryTable_->deleteAction = ui::weakly(this, [](ZelSearchBoxOwner& s, long index) {
        auto& store = ZelSearchHistoryHelper::shareInstance();
        store.deleteHistoryInfoAtIndex(index);
        s.searchHistoryTable()->setDataSourceArray(store.getHistoryInfoModel());
    });
    searchHistoryTable_->deleteAllAction = ui::weakly(this, [](ZelSearchBoxOwner& s) {
        auto& store = ZelSearchHistoryHelper::shareInstance();
        store.deleteAllHistoryInfo();
        // Reloaded as well as hidden, so the table holds no old rows when it is shown again.
        s.searchHistoryTable()->setDataSourceArray(store.getHistoryInfoModel());
        s.searchHistoryTable()->setHidden(true);
    });
    return searchHistoryTable_;
}

// Reads the defaults on each call, then fills this screen's table only.
void ZelSearchBoxOwner::loadSearchHistory() {
    auto& store = ZelSearchHistoryHelper::shareInstance();
    store.fetchHistoryInfoInLocal();
    searchHistoryTable()->setDataSourceArray(store.getHistoryInfoModel());
}

void ZelSearchBoxOwner::requestDataFinish(const corbelle::ZelSearchMindResultEntity* result, bool isEmpty,
                                          const std::string& answerKeyword) {
    keyword = answerKeyword;
    searchDropDowns::showAnswer(*searchMindTable(), *searchHistoryTable(), result, isEmpty);
}

void ZelSearchBoxOwner::beginSaveHistory(const std::optional<ZelSearchMindEntity>& entity) {
    // No entity means nothing to record, and the table is not reloaded.
    if (!entity) return;
    auto& store = ZelSearchHistoryHelper::shareInstance();
    store.saveSearchHistoryInfo(*entity);
    // Needed even when the search was already stored, since saving then moves it to the front.
    searchHistoryTable()->setDataSourceArray(store.getHistoryInfoModel());
}

// The entity is taken by value, so it stays valid when saving reloads the history table it may
// have come from.
void ZelSearchBoxOwner::runSearch(std::optional<ZelSearchMindEntity> entity, const HandOver& handOver) {
    if (!entity) {
        // With the history showing, a search without an entity is ambiguous and stops here,
        // leaving box and drop-downs as they are.
        if (!searchHistoryTable()->isHidden()) return;
        entity = searchMindTable()->selectEntity;
        if (!entity) return;
    }
    // Without a name there is nothing to search for, nor to remember.
    if (!entity->name) return;
    beginSaveHistory(entity);
    // The name was checked above, so it can be dereferenced. The hand-over runs before the box is
    // emptied, and an empty callback is skipped while the rest still happens.
    if (handOver) handOver(webSearchAddress(*entity->name), *entity);
    searchMindTable()->setHidden(true);
    searchHistoryTable()->setHidden(true);
    searchField()->clearTextField();
}

void ZelSearchBoxOwner::dismissSearchBox(ui::Window* window) {
    // A null window only skips the focus change; the drop-downs hide in either case.
    if (window) window->makeFirstResponder(nullptr);
    searchMindTable()->setHidden(true);
    searchHistoryTable()->setHidden(true);
}

void ZelSearchBoxOwner::searchBoxKeyUp(const ui::Event& e, ui::Window* window) {
    searchDropDowns::keyReleased(*searchMindTable(), *searchHistoryTable(), e, window);
}

// True tells the text field that the command was taken, so it does not act on it itself.
bool ZelSearchBoxOwner::doCommandBySelector(const std::string& selector, const ui::Event& keyEvent) {
    return searchDropDowns::passArrow(*searchMindTable(), *searchHistoryTable(), selector, keyEvent);
}

}  // namespace brivano
