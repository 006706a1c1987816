// ZelBlueButton: a borderless push button whose title is centred text in a given
// colour and font, with an optional layer background and the pointing-hand cursor
// under the pointer (through a tracking area frozen at creation). Clicks, action and
// highlighting are the platform button's; it draws no pressed state.
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"

#include <optional>
#include <string>

namespace brivano {

class ZelBlueButton : public platform::ui::Button {
public:
    explicit ZelBlueButton(platform::ui::Rect frame);

    const std::optional<platform::ui::Color>& backgroundColor() const { return backgroundColor_; }
    // Stores the colour and sets the layer's background to it (none clears it).
    void setBackgroundColor(std::optional<platform::ui::Color> color);
    // The title, centred, in this colour and font over its whole length.
    void setButtonTitle(const std::string& title, platform::ui::Color titleColor, const QFont& font);

    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;

private:
    std::optional<platform::ui::Color> backgroundColor_;
};

} // namespace brivano
