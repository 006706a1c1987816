// The player's replay overlay, shown when playback has ended with nothing after it: a
// black veil (alpha 0.8), the line "视频已播完，点击重新播放" and a box with the replay
// icon and "重播" that tells the delegate (held weakly; none: the click does nothing).
// Built hidden; its owner shows it.
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"
#include "ui/View.hpp"

#include <memory>

namespace brivano {
class ZelLabel;
}

class ZelPlayerReplayViewDelegate {
public:
    virtual ~ZelPlayerReplayViewDelegate() = default;
    virtual void endReplay() = 0;
};

class ZelPlayerReplayView : public platform::ui::View {
public:
    explicit ZelPlayerReplayView(platform::ui::Rect frame);

    std::weak_ptr<ZelPlayerReplayViewDelegate> delegateDelegate;

    // The button's action.
    void replayClicked();

    void loadErrorInfo();
    void loadReplayBtn();

    brivano::ZelLabel* titleLabel = nullptr;
    platform::ui::View* replayBox = nullptr;
    platform::ui::Button* replayBtn = nullptr;
};
