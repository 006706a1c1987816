// What the player screen's subtitle lists and right-click menu ask of the screen that
// owns them. The player's controller implements these and hands itself to the views it
// makes, which hold it weakly; the views include this header, never the controller's.
// Threads: main thread only.
#pragma once

#include "ui/player/KMacPlayerInterface.hpp"

#include <memory>
#include <string>

class ZelPlayerSubtitleTableView;

// The subtitle panel's delegate: a choice was made, the panel closes.
class ZelPlayerSubtitleTableViewDelegate {
public:
    virtual ~ZelPlayerSubtitleTableViewDelegate() = default;
    virtual void hiddenSubtitleView() = 0;
};

// What the subtitle rows (the panel's table, the right-click menu's list) and the
// right-click menu's backdrop ask of the screen.
class ZelPlayerSubtitleHost : public ZelPlayerSubtitleTableViewDelegate {
public:
    // The player of the current playback (null: none).
    virtual std::shared_ptr<platform::ui::player::KMacPlayerInterface> currentPlayer() const = 0;
    // The subtitle panel's table, kept for the whole window (null before it is built).
    virtual ZelPlayerSubtitleTableView* subtitlePanel() const = 0;
    // Whether the right-click menu is open: a choice is then marked on the panel's
    // table and closes the menu.
    virtual bool rightClickMenuOpen() const = 0;
    // Closes the right-click menu.
    virtual void cancelRightClickView() = 0;
    // A subtitle was chosen: the subtitle usage report counts from `reportTime` (200:
    // subtitles hidden) and names the subtitle `name` with the id `id`.
    virtual void subtitleChosen(int reportTime, const std::string& name, const std::string& id) = 0;
};

// The right-click menu's side panels.
enum class ZelPlayerRightClickSide { Picture, Sound, Subtitle };

// What the right-click menu asks of the screen.
class ZelPlayerRightClickMenuHost {
public:
    virtual ~ZelPlayerRightClickMenuHost() = default;
    // Shows or hides one side panel of the open menu (the subtitle side: its list, then
    // its strip); a panel not built is left alone.
    virtual void showRightClickSide(ZelPlayerRightClickSide side, bool shown) = 0;
    // The menu's two clicks: full screen, and a file opened to play.
    virtual void fullScreenBtnClick() = 0;
    virtual void playAddBtnClick() = 0;
};
