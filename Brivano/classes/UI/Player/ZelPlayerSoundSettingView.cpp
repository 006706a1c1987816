// The sound panel.
#include "Brivano/classes/UI/Player/ZelPlayerSoundSettingView.hpp"

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerPanelParts.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerNames.hpp"

using namespace platform::ui;
namespace parts = zel_player_panel;

namespace {
// One row of the panel. The stored text and the layout number must name the same digit, because
// the text is what is kept and the number is what the delegate receives.
struct Choice {
    const char* text;
    const char* stored;
    std::int32_t layout;
    double labelWidth;
};
// The player's layouts: 1 left, 2 right, 3 stereo.
constexpr Choice kChoices[] = {
    {"立体声道", "3", 3, 80},
    {"左声道", "1", 1, 50},
    {"右声道", "2", 2, 50},
};
// Paired by index with kChoices, in steps of 44; a further choice needs an entry in both.
constexpr double kBaseY[] = {100, 56, 12};
} // namespace

ZelPlayerSoundSettingView::ZelPlayerSoundSettingView(Rect frame) : View(frame) {
    parts::makeDark(*this);
    setHidden(true);
    brivano::ZelLabel** labels[] = {&firstLabel, &secondLabel, &thirdLabel};
    ImageView** ticks[] = {&firstImageView, &secondImageView, &thirdImageView};
    for (int i = 0; i < 3; ++i) {
        // The row index is captured by value, so each click handler keeps its own row after the
        // loop ends.
        const auto row = parts::addChoiceRow(*this, kBaseY[i], kChoices[i].text, kChoices[i].labelWidth,
                                             new ZelPlayerSoundSettingViewBK({}), [this, i](View*) { choose(i); });
        *labels[i] = row.label;
        *ticks[i] = row.tick;
    }
    // This has to follow the loop, since refresh hands over the tick images that the loop has just
    // filled in.
    refresh();
}

void ZelPlayerSoundSettingView::refresh() {
    // The digits are in row order and must match the stored column of kChoices, or the tick lands
    // on the wrong row.
    parts::tickStored({firstImageView, secondImageView, thirdImageView}, {"3", "1", "2"}, kZelPlayerChannelLayoutKey);
}

// Storing comes before refresh because the tick is worked out from the stored text. Row 1, for
// example, stores "1", ticks the second image and sends layout 1; without a delegate the choice is
// still stored and ticked.
void ZelPlayerSoundSettingView::choose(int row) {
    parts::store(kZelPlayerChannelLayoutKey, kChoices[row].stored);
    refresh();
    if (auto delegate = delegateDelegate.lock()) delegate->soundParaSetting(kChoices[row].layout);
    brivano::ZelLabel* labels[] = {firstLabel, secondLabel, thirdLabel};
    if (labels[row]) labels[row]->setTextColor(Color::white());
}
