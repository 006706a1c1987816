// The sound panel: three channel layouts, "立体声道" (stereo, 3), "左声道" (left, 1)
// and "右声道" (right, 2), as the player numbers them. A tick marks the choice stored
// under "ZelPlayerSoundSettingView" (the layout's digit; none stored counts as stereo,
// any other text ticks nothing). A click stores the digit, moves the tick, hands the
// same number to the delegate (when there is one) and leaves the row's label white
// under the pointer. The stored digit and the number sent are always equal, so the
// start of each playback applies a stored choice unchanged. The panel never hides
// itself: its owner does.
//
// ZelPlayerSoundSettingViewBK: a row's hover area (blue label under the pointer).
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Player/ZelPlayerSubtitleTableView.hpp"

#include "ui/Controls.hpp"
#include "ui/View.hpp"

#include <cstdint>
#include <memory>

namespace brivano {
class ZelLabel;
}

class ZelPlayerSoundSettingViewDelegate {
public:
    virtual ~ZelPlayerSoundSettingViewDelegate() = default;
    virtual void soundParaSetting(std::int32_t layout) = 0;
};

class ZelPlayerSoundSettingViewBK : public ZelPlayerSubtitleCellBK {
public:
    explicit ZelPlayerSoundSettingViewBK(platform::ui::Rect frame) : ZelPlayerSubtitleCellBK(frame) {}
};

class ZelPlayerSoundSettingView : public platform::ui::View {
public:
    explicit ZelPlayerSoundSettingView(platform::ui::Rect frame);

    brivano::ZelLabel *firstLabel = nullptr, *secondLabel = nullptr, *thirdLabel = nullptr;
    platform::ui::ImageView *firstImageView = nullptr, *secondImageView = nullptr, *thirdImageView = nullptr;
    std::weak_ptr<ZelPlayerSoundSettingViewDelegate> delegateDelegate;

    void firstBtnClick() { choose(0); }
    void secondBtnClick() { choose(1); }
    void thirdBtnClick() { choose(2); }
    // The tick on the stored choice.
    void refresh();

private:
    void choose(int row);
};
