// ZelPlayerServices: what the player screen asks of the application shell. The shell
// builds the record and hands it to each player window it opens (ZelPlayerWindow's
// constructor), which hands it on to its screen; a member left empty asks nothing (no
// window opened, no full screen at start, nothing forgotten).
// Threads: main thread only.
#pragma once

#include "ui/player/BaseItem.hpp"

#include <functional>
#include <memory>

class ZelPlayerWindow;
class ZelPlayerWindowController;

struct ZelPlayerServices {
    // The one player window opened for the item, or the open one handed it (a play-list
    // row chosen).
    std::function<void(const platform::ui::player::BaseItemRef&)> openPlayerWindow;
    // Whether playback begins in full screen (the preference "播放开始时进入全屏播放").
    std::function<bool()> fullScreenAtStart;
    // The shell forgets the window when it is the shell's open player window, and hands
    // back that window's controller (kept alive by the caller until it is done with
    // it); null, and nothing forgotten, for any other window.
    std::function<std::shared_ptr<ZelPlayerWindowController>(const ZelPlayerWindow&)> forgetPlayerWindow;
};
