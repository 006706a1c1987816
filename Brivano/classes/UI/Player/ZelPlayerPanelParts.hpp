// The parts the player's pop-up panels and menus are made of: the dark panel look,
// white left-aligned labels, hidden black highlight strips, images, and transparent
// buttons (no title, no border, no pressed state) that take the clicks of a row.
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"
#include "ui/View.hpp"

#include <string>
#include <vector>

namespace brivano {
class ZelLabel;
}
class ZelPlayerSubtitleCellBK;

namespace zel_player_panel {

// Layer-backed with the background (34, 34, 34) of the player's panels.
void makeDark(platform::ui::View& panel);
// A clear label, left-aligned, white text in the system font of `fontSize`.
brivano::ZelLabel* label(platform::ui::Rect frame, const std::string& text, double fontSize);
// A plain layer-backed view filled with black, hidden: an entry's highlight.
platform::ui::View* highlight(platform::ui::Rect frame);
platform::ui::ImageView* image(platform::ui::Rect frame, const char* name, bool hidden);
// Makes a button transparent: it draws nothing and has no pressed look.
void makeClear(platform::ui::Button& button);
// A transparent button sending `action`.
platform::ui::Button* clearButton(platform::ui::Rect frame, platform::ui::Button::Action action);

// A choice row of the picture and sound panels at base y `y`, added in the order tick
// (20, y + 10, 19 x 17, hidden), label (50, y + 11, `labelWidth` x 16, size 12),
// `hover` on the row (0, y, 131 x 33) with the label as its title, and a transparent
// button on the row sending `action`, on top so that it takes the clicks.
struct ChoiceRow {
    platform::ui::ImageView* tick = nullptr;
    brivano::ZelLabel* label = nullptr;
};
ChoiceRow addChoiceRow(platform::ui::View& panel, double y, const std::string& text, double labelWidth,
                       ZelPlayerSubtitleCellBK* hover, platform::ui::Button::Action action);
// Shows only the tick of the row whose value is stored under `key`; no stored value
// ticks row 0, a value of no row ticks none.
void tickStored(const std::vector<platform::ui::ImageView*>& ticks, const std::vector<std::string>& values,
                const char* key);
// Stores `value` under `key` in the standard user defaults.
void store(const char* key, const std::string& value);

} // namespace zel_player_panel
