// The player's error overlay: over a dark grey background, the error icon, the title
// "抱歉！出错了，该视频无法播放", the reason ("错误原因：" and the reason text) and the
// button "重新加载", placed by layout constraints around the overlay's centre. Built
// hidden; its owner shows it. The button tells the delegate (held weakly; none: the
// click does nothing).
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"
#include "ui/View.hpp"

#include <memory>
#include <string>

namespace brivano {
class ZelBlueButton;
class ZelLabel;
}

class ZelPlayerErrorViewDelegate {
public:
    virtual ~ZelPlayerErrorViewDelegate() = default;
    virtual void errorReplay() = 0;
};

class ZelPlayerErrorView : public platform::ui::View {
public:
    explicit ZelPlayerErrorView(platform::ui::Rect frame);

    brivano::ZelLabel* reasonLabel = nullptr;
    platform::ui::ImageView* imageView = nullptr;
    std::weak_ptr<ZelPlayerErrorViewDelegate> delegateDelegate;

    // The reason label reads "错误原因：" followed by `reason`.
    void refresh(const std::string& reason);
    // The button's action.
    void replayClicked();

    void loadImage();
    void loadErrorInfo();
    void loadErrorReason();
    void loadReplayBtn();

    brivano::ZelLabel* titleLabel = nullptr;
    brivano::ZelBlueButton* replayBtn = nullptr;
};
