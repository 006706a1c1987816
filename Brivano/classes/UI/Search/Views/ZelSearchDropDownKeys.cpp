// The search screens' shared drop-down handling (see ZelSearchDropDownKeys.hpp).
#include "Brivano/classes/UI/Search/Views/ZelSearchDropDownKeys.hpp"

#include "Brivano/classes/UI/Search/ZelSearchHistoryHelper.hpp"

#include "ui/Window.hpp"

namespace brivano::searchDropDowns {

namespace ui = platform::ui;

void showAnswer(ZelSearchMindTableView& mind, ZelSearchHistoryTableView& history,
                const corbelle::ZelSearchMindResultEntity* result, bool isEmpty) {
    // No result, a missing list and an empty list are treated alike and fall through to the
    // history branch.
    if (result && result->resourcelist && !result->resourcelist->empty()) {
        mind.setDataSourceArray(result->resourcelist);
        mind.setHidden(false);
        history.setHidden(true);
        return;
    }
    if (isEmpty) {
        const auto model = ZelSearchHistoryHelper::shareInstance().getHistoryInfoModel();
        // Visibility is set before the entries because the history's reload never shows the view;
        // it can only hide it when there are no entries.
        history.setHidden(model.empty());
        history.setDataSourceArray(model);
    }
    mind.setHidden(true);
}

bool passArrow(ZelSearchMindTableView& mind, ZelSearchHistoryTableView& history, const std::string& selector,
               const ui::Event& keyEvent) {
    if (selector != "moveUp:" && selector != "moveDown:") return false;
    const bool mindShown = !mind.isHidden();
    const bool historyShown = !history.isHidden();
    // The key goes to the table itself, whose selection change then greys the row and, in the
    // history, sets currentEntity for a later Return.
    if (historyShown && !mindShown)
        history.tableView()->keyDown(keyEvent);
    else if (mindShown && !historyShown)
        mind.tableView()->keyDown(keyEvent);
    return true;
}

void keyReleased(ZelSearchMindTableView& mind, ZelSearchHistoryTableView& history, const ui::Event& e,
                 ui::Window* window) {
    if (!mind.isHidden() && e.keyCode == ui::keycode::Return && mind.selectedCellAction) {
        const auto action = mind.selectedCellAction;
        action();
    }
    // Read only after the suggestion action has run, so a history that the action hid or showed is
    // judged by its new state.
    if (history.isHidden()) return;
    if (e.keyCode == ui::keycode::Return) {
        if (history.selectedCellAction && history.currentEntity) {
            const auto action = history.selectedCellAction;
            // The entry is copied along with the action, since the action may change currentEntity
            // or reload the list while it runs.
            const auto entity = *history.currentEntity;
            action(entity);
        }
    } else if (e.keyCode == ui::keycode::DownArrow || e.keyCode == ui::keycode::UpArrow) {
        if (window) window->invalidateCursorRectsForView(&history);
    }
}

}  // namespace brivano::searchDropDowns
