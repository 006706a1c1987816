// The parts of the player's pop-up panels and menus.
#include "Brivano/classes/UI/Player/ZelPlayerPanelParts.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerSubtitleTableView.hpp"

#include "base/UserDefaults.hpp"

using namespace platform::ui;

namespace zel_player_panel {

// Creates and styles the views that the player's panels share, and keeps a panel's choice in the
// standard user defaults. `addChoiceRow` combines the label, image and clear-button makers into
// one row and returns the tick and label for the panel to keep. `store` writes a choice and
// `tickStored` reads it back, so a panel calls them in that order, with the same key, to move its
// tick.
void makeDark(View& panel) {
    panel.setWantsLayer(true);
    panel.setBackgroundColor(brivano::rgbColor(34, 34, 34));
}

brivano::ZelLabel* label(Rect frame, const std::string& text, double fontSize) {
    auto* l = new brivano::ZelLabel(frame);
    l->setBackgroundColor(Color::clear());
    l->setAlignment(TextAlignment::Left);
    l->setTextColor(Color::white());
    l->setFont(Font::system(fontSize));
    l->setStringValue(text);
    return l;
}

View* highlight(Rect frame) {
    auto* v = new View(frame);
    v->setWantsLayer(true);
    v->setBackgroundColor(Color::black());
    v->setHidden(true);
    return v;
}

ImageView* image(Rect frame, const char* name, bool hidden) {
    auto* v = new ImageView(frame);
    v->setImage(Image::named(name));
    v->setWantsLayer(true);
    v->setHidden(hidden);
    return v;
}

// Takes an existing button, so the menus' own hover button classes get the same look as those from
// `clearButton`.
void makeClear(Button& button) {
    button.setBordered(false);
    button.setHighlightsBy(0);
}

Button* clearButton(Rect frame, Button::Action action) {
    auto* b = new Button(frame);
    makeClear(*b);
    b->setAction(std::move(action));
    return b;
}

ChoiceRow addChoiceRow(View& panel, double y, const std::string& text, double labelWidth,
                       ZelPlayerSubtitleCellBK* hover, Button::Action action) {
    ChoiceRow row;
    row.tick = image({20, y + 10, 19, 17}, "ic_play_load_subtitle.png", true);
    panel.addSubview(row.tick);
    row.label = label({50, y + 11, labelWidth, 16}, text, 12);
    panel.addSubview(row.label);
    // The frame is set here, so callers may pass a hover view built with an empty one.
    hover->setFrame({0, y, 131, 33});
    hover->titleLabel = row.label;
    panel.addSubview(hover);
    panel.addSubview(clearButton({0, y, 131, 33}, std::move(action)));
    return row;
}

void tickStored(const std::vector<ImageView*>& ticks, const std::vector<std::string>& values, const char* key) {
    for (ImageView* tick : ticks)
        if (tick) tick->setHidden(true);
    const auto stored = platform::UserDefaults::standard().string(key);
    // The shorter list bounds the loop and null ticks are skipped. With values "1" to "4", a
    // stored "3" shows the tick at index 2.
    for (std::size_t i = 0; i < ticks.size() && i < values.size(); ++i)
        if (ticks[i] && (stored ? *stored == values[i] : i == 0)) ticks[i]->setHidden(false);
}

void store(const char* key, const std::string& value) {
    platform::UserDefaults::standard().set(key, platform::JsonValue(value));
}

} // namespace zel_player_panel
