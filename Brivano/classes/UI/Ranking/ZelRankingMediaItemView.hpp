// One poster of a ranking row: a poster button (ZelPosterButton: hand cursor, action
// on release, the picture stretched to 134 × 189 on both axes, the name below it).
// setModel shows an entry: its name (also as the tip, plain text), the placeholder
// "ic_poster_bg", then a GET of the poster URL: no body leaves
// the picture as it is, 200 bytes or fewer give the placeholder, a longer body gives
// the decoded picture or none.
//
// A reply applies only while the item still shows the entry it was requested for: an
// item reused for another entry before a slow reply came keeps the newer entry's
// picture. Poster URLs come from the ranking reply: only http and https are fetched
// (the HTTP client's rule) and bodies stop at 16 MiB (the search client's bound).
//
// The requests go through the client of the services record the item was made with
// (a record without one: nothing is fetched, the placeholder stays).
//
// Threads: main thread only. A pending reply holds the item weakly (ui::weakly).
#pragma once

#include "Brivano/classes/UI/Common/ZelPosterButton.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingModel.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingServices.hpp"

#include "ui/Controls.hpp"

#include <memory>
#include <optional>

namespace brivano {

class ZelRankingMediaItemView : public ZelPosterButton {
public:
    static constexpr double kItemWidth = 134;
    static constexpr double kPictureHeight = 189;
    static constexpr double kGap = 20;
    static constexpr double kItemHeight = kPictureHeight + 30 + 20;
    // Bodies of this size or smaller are no picture.
    static constexpr std::size_t kPlaceholderBytes = 200;

    ZelRankingMediaItemView(platform::ui::Rect frame, ZelRankingServices services);

    std::optional<long> index;
    // The entry shown now (none before the first showing).
    const rankingContentListItemPtr& model() const { return model_; }

    void setModel(rankingContentListItemPtr entry);

private:
    ZelRankingServices services_;
    rankingContentListItemPtr model_;
};

} // namespace brivano
