// The play-list table of the player, as far as playback uses it: the item being played
// (`currentPlay`), `reload`, and the entries in list order (`datasource`) with the row
// now playing (`currentRow`), which the next-entry rule reads. It records what it was
// told so that the screen's tests can follow playback; they fill the entries and the
// row themselves. The list panel that shows it, and fills them from the play list, is
// built with the play-list screen.
#pragma once

#include "ui/View.hpp"
#include "ui/player/BaseItem.hpp"

#include <optional>
#include <vector>

class ZelPlayListTableView : public platform::ui::View {
public:
    using View::View;
    platform::ui::player::BaseItemRef currentPlay;
    std::vector<platform::ui::player::BaseItemRef> datasource;
    std::optional<int> currentRow;
    // Each reload, with the item that was current then.
    void reload() { reloads.push_back(currentPlay); }
    std::vector<platform::ui::player::BaseItemRef> reloads;
};
