// The picture panel.
#include "Brivano/classes/UI/Player/ZelPlayerPicSettingView.hpp"

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerPanelParts.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerSubtitleTableView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerNames.hpp"

using namespace platform::ui;
namespace parts = zel_player_panel;

namespace {
// Fills a panel with four aspect-ratio rows and keeps the tick in step with the stored choice. A
// row number from 0 to 3 indexes the choice table, the base heights and the lists of labels and
// ticks alike, so their orders must agree. The constructor binds each row's button to `choose`,
// which stores the digit, has `refresh` read it back to move the tick, and then passes the ratio
// to the delegate.
struct Choice {
    const char* text;
    const char* stored;
    double ratio;
};
constexpr Choice kChoices[] = {
    {"默认", "1", 0.0},
    {"16:9", "2", 16.0 / 9.0},
    {"4:3", "3", 4.0 / 3.0},
    {"2.35:1", "4", 2.35},
};
// Heights count from the bottom edge: 149 puts row 0 at the top, and 17 puts row 3 lowest.
constexpr double kBaseY[] = {149, 105, 61, 17};
} // namespace

ZelPlayerPicSettingView::ZelPlayerPicSettingView(Rect frame) : View(frame) {
    parts::makeDark(*this);
    setHidden(true);
    brivano::ZelLabel** labels[] = {&firstLabel, &secondLabel, &thirdLabel, &forthLabel};
    ImageView** ticks[] = {&firstImageView, &secondImageView, &thirdImageView, &forthImageView};
    for (int i = 0; i < 4; ++i) {
        // The action captures `i` by value, so each button keeps its own row number after the
        // loop.
        const auto row = parts::addChoiceRow(*this, kBaseY[i], kChoices[i].text, 50, new ZelPlayerSubtitleCellBK({}),
                                             [this, i](View*) { choose(i); });
        *labels[i] = row.label;
        *ticks[i] = row.tick;
    }
    refresh();
}

void ZelPlayerPicSettingView::refresh() {
    // These digits must match the `stored` texts of `kChoices`, in the same order.
    parts::tickStored({firstImageView, secondImageView, thirdImageView, forthImageView}, {"1", "2", "3", "4"},
                      kZelPlayerDisplayRatioKey);
}

void ZelPlayerPicSettingView::choose(int row) {
    parts::store(kZelPlayerDisplayRatioKey, kChoices[row].stored);
    refresh();
    if (auto delegate = delegateDelegate.lock()) delegate->picParaSetting(kChoices[row].ratio);
    brivano::ZelLabel* labels[] = {firstLabel, secondLabel, thirdLabel, forthLabel};
    if (labels[row]) labels[row]->setTextColor(Color::white());
}
