// The picture panel: four aspect-ratio choices, "默认" (the source's own shape, ratio
// 0), "16:9", "4:3" and "2.35:1", rows 44 points apart from the top. A tick marks the
// choice stored under "ZelPlayerPicSettingView" ("1" to "4"; none stored counts as
// "默认", any other text ticks nothing). A click stores the row's digit, moves the tick,
// hands the row's ratio to the delegate (when there is one) and leaves the row's label
// white under the pointer. The panel never hides itself: its owner does.
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"
#include "ui/View.hpp"

#include <memory>

namespace brivano {
class ZelLabel;
}

class ZelPlayerPicSettingViewDelegate {
public:
    virtual ~ZelPlayerPicSettingViewDelegate() = default;
    virtual void picParaSetting(double ratio) = 0;
};

class ZelPlayerPicSettingView : public platform::ui::View {
public:
    explicit ZelPlayerPicSettingView(platform::ui::Rect frame);

    brivano::ZelLabel *firstLabel = nullptr, *secondLabel = nullptr, *thirdLabel = nullptr, *forthLabel = nullptr;
    platform::ui::ImageView *firstImageView = nullptr, *secondImageView = nullptr, *thirdImageView = nullptr,
                            *forthImageView = nullptr;
    std::weak_ptr<ZelPlayerPicSettingViewDelegate> delegateDelegate;

    void firstBtnClick() { choose(0); }
    void secondBtnClick() { choose(1); }
    void thirdBtnClick() { choose(2); }
    void forthBtnClick() { choose(3); }
    // The tick on the stored choice.
    void refresh();

private:
    void choose(int row);
};
