// What every search screen does alike with its suggestion and history drop-downs under
// its search box: which one a suggestion answer shows, where the box's Up and Down go,
// and what a released Return, Down or Up does.
//
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Search/Views/ZelSearchHistoryTableView.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSearchMindTableView.hpp"

#include "Corbelle/remote/ZelSearchMindEntity.hpp"

#include "ui/Event.hpp"

#include <string>

namespace platform::ui {
class Window;
}

namespace brivano::searchDropDowns {

// A suggestion answer: with suggestions, they show and the history hides. Otherwise,
// for an emptied box (isEmpty) the stored history's first ten entries fill the history,
// which shows unless it has none; in both of these cases the suggestions hide. So a
// text without suggestions leaves a shown history shown.
void showAnswer(ZelSearchMindTableView& mind, ZelSearchHistoryTableView& history,
                const corbelle::ZelSearchMindResultEntity* result, bool isEmpty);
// The box's editor commands: "moveUp:" and "moveDown:" go to the table of whichever one
// drop-down shows (both or neither: nowhere) and are always taken (true), so the text's
// insertion point never moves on them; any other command is not taken.
bool passArrow(ZelSearchMindTableView& mind, ZelSearchHistoryTableView& history, const std::string& selector,
               const platform::ui::Event& keyEvent);
// A released key: Return while the suggestions show searches them (their
// selectedCellAction); then, while the history shows, Return searches its current entry
// (when it has one) and Down or Up re-run the pointer tracking over it in `window`.
void keyReleased(ZelSearchMindTableView& mind, ZelSearchHistoryTableView& history, const platform::ui::Event& e,
                 platform::ui::Window* window);

}  // namespace brivano::searchDropDowns
