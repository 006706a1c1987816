// What the settings tests share: the player screen with its panels, the places of the
// popover's entries, the panels' rows and the right-click menu's rows in the window,
// and crops of the window's picture.
#pragma once

#include "PlayerTestSupport.hpp"

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerOtherSettingView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerPicSettingView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerRightClickView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerSoundSettingView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerWindow.hpp"

#include "base/UserDefaults.hpp"

#include <QImage>

#include <string>

namespace brivano_test {

class SettingsFixture : public PlayerScreenFixture {
public:
    ZelPlayerViewController& c() { return *app().playerWindow->playerViewController; }
    platform::ui::Window& window() { return *app().playerWindow; }

    // No stored picture or sound choice.
    static void forgetChoices() {
        auto& defaults = platform::UserDefaults::standard();
        defaults.remove(kZelPlayerDisplayRatioKey);
        defaults.remove(kZelPlayerChannelLayoutKey);
    }
    // The bar shown, as a pointer move shows it.
    void showBar() {
        platform::ui::Event move;
        c().mouseMoved(move);
    }
    // The bar's settings button clicked.
    void clickSettings() {
        showBar();
        click(*AppFixture::view(window(), "otherSettingBtn"));
    }

    // Points of the window (bottom-left origin) at 1080 x 622: the popover's entries,
    // and row `i` (from the top) of the panels in their place beside it.
    static platform::ui::Point pictureEntry() { return {727, 151}; }
    static platform::ui::Point soundEntry() { return {727, 107}; }
    static platform::ui::Point pictureRow(int i) { return {594, 77 + 149 - 44.0 * i + 16}; }
    static platform::ui::Point soundRow(int i) { return {594, 77 + 100 - 44.0 * i + 16}; }
    // Row `i` of the right-click menu whose origin is `menu`, and row `i` of a side
    // panel of `height` whose origin is `panel`.
    static platform::ui::Point menuRow(platform::ui::Point menu, int i) {
        return {menu.x + 66, menu.y + 183.5 - 44.0 * i + 16};
    }
    static platform::ui::Point panelRow(platform::ui::Rect panel, int i) {
        const double top = panel.height == 200 ? 149 : 100;
        return {panel.x + 65, panel.y + top - 44.0 * i + 16};
    }

    // Part of the window's picture: `r` in window points (bottom-left origin).
    QImage crop(platform::ui::Rect r) {
        const QImage whole = shot(window());
        return whole.copy(int(r.x), int(whole.height() - r.y - r.height), int(r.width), int(r.height));
    }
};

} // namespace brivano_test
