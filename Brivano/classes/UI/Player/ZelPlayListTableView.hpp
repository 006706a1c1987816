// The play-list table of the player, as far as playback uses it: the item being played
// (`currentPlay`) and `reload`. It records what it was told so that the screen's tests
// can follow playback; the list panel that shows it is built with the play-list screen.
#pragma once

#include "ui/View.hpp"
#include "ui/player/BaseItem.hpp"

#include <vector>

class ZelPlayListTableView : public platform::ui::View {
public:
    using View::View;
    platform::ui::player::BaseItemRef currentPlay;
    // Each reload, with the item that was current then.
    void reload() { reloads.push_back(currentPlay); }
    std::vector<platform::ui::player::BaseItemRef> reloads;
};
