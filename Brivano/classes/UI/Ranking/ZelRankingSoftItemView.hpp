// One keyword entry of a "text" ranking block: a borderless button (ZelButton: its
// action on release) on a white layer, 390 × 42, in flipped coordinates, holding, from
// back to front, the hover band (hidden), the rank box, the name, the search-index
// figure and the trend arrow. setModel shows an entry at the rank the item's `index`
// gives (index + 1): ranks 1 to 3 in their own colours, every later rank plain; the
// whole style is set at each showing, so a reused item shows only its new rank's look.
//
// The rank box is a ZelBaseTextField, which never draws a background of its own: its
// colour is painted on its layer. It is neither editable nor selectable, so a press on
// it goes on to the item and a click on the box is a click on the entry.
//
// Hover: the band and the pointing hand while the pointer is over the item, the arrow
// after it leaves. Enter and exit come from ZelButton's tracking area (made with the
// item, active in the key window) and from a tracking rectangle that the item adds
// whenever it is placed in a window; the rectangle it added before is removed then, so
// a row reused many times keeps one.
//
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelBaseTextField.hpp"
#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingModel.hpp"

#include "ui/Controls.hpp"

#include <optional>

namespace brivano {

class ZelRankingSoftItemView : public ZelButton {
public:
    static constexpr double kItemWidth = 390;
    static constexpr double kItemHeight = 42;
    static constexpr const char* kRiseImage = "ic_ranking_rise";
    static constexpr const char* kDownImage = "ic_ranking_down";

    explicit ZelRankingSoftItemView(platform::ui::Rect frame);

    // The shown entry's place in the block's whole list, from 0 (none before the first
    // showing).
    std::optional<long> index;

    ZelBaseTextField* indexLabel() const { return indexLabel_; }
    ZelLabel* nameLabel() const { return nameLabel_; }
    ZelLabel* searchLabel() const { return searchLabel_; }
    platform::ui::ImageView* trendImage() const { return trendImage_; }
    platform::ui::View* backgroundView() const { return backgroundView_; }

    // Shows `entry` at the rank `index` gives (without an index: no number, plain box).
    // Absent name or search index: empty texts.
    void setModel(const rankingContentListItem& entry);

    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;
    void viewDidMoveToWindow() override;

private:
    void styleRankBox(long rank);

    ZelBaseTextField* indexLabel_ = nullptr;
    ZelLabel* nameLabel_ = nullptr;
    ZelLabel* searchLabel_ = nullptr;
    platform::ui::ImageView* trendImage_ = nullptr;
    platform::ui::View* backgroundView_ = nullptr;
    // The tracking rectangle added at the last placing in a window (0: none).
    int trackingTag_ = 0;
};

} // namespace brivano
