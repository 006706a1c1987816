// The player's own right-click menu, 132 x 228: "进入全屏"/"退出全屏", "画面", "声音",
// "字幕" and "打开文件", rows 33 high at a pitch of 44 from the top, with separators
// under the first row and above the last. Entering a row highlights it (black strip,
// blue label, and for the three rows with an arrow the selected arrow) after clearing
// every highlight and side panel (`refresh`); the picture, sound and subtitle rows also
// show their side panel, which the screen owns (reached through
// ZelPlayerRightClickMenuHost, `controller`). Leaving keeps the highlight. Only
// the full-screen and open-file rows take clicks (transparent buttons on top); the
// other choices are made in the side panels.
//
// The five hover button classes: transparent, a tracking rectangle over their bounds
// once in a window; entering highlights their row on `parentView`.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Player/ZelPlayerScreenHost.hpp"

#include "ui/Controls.hpp"
#include "ui/View.hpp"

#include <memory>

namespace brivano {
class ZelLabel;
}
class ZelPlayerRightClickView : public platform::ui::View {
public:
    explicit ZelPlayerRightClickView(platform::ui::Rect frame);

    std::weak_ptr<ZelPlayerRightClickMenuHost> controller;
    platform::ui::View* fullScreenBackground = nullptr;
    brivano::ZelLabel* fullScreenLabel = nullptr;
    platform::ui::View* pictureBackground = nullptr;
    brivano::ZelLabel* pictureLabel = nullptr;
    platform::ui::ImageView* pictureImage = nullptr;
    platform::ui::View* soundBackground = nullptr;
    brivano::ZelLabel* soundLabel = nullptr;
    platform::ui::ImageView* soundImage = nullptr;
    platform::ui::View* subtitleBackground = nullptr;
    brivano::ZelLabel* subtitleLabel = nullptr;
    platform::ui::ImageView* subtitleImage = nullptr;
    platform::ui::View* openfileBackground = nullptr;
    brivano::ZelLabel* openfileLabel = nullptr;

    void createFullScreenLabel();
    void createPictureLabel();
    void createSoundLabel();
    void createSubtitleLabel();
    void createOpenfileLabel();

    // The hover handlers: each highlights its row (and shows its side panel).
    void fullScreenBtnClick();
    void pictureBtnClick();
    void SoundBtnClick();
    void subtitleBtnClick();
    void openfileBtnClick();
    // The clicks: full screen (after closing the menu, 0.2 s later), open file.
    void fullScreenBtnClick2();
    void openfileBtnClick2();
    // No highlight, arrows plain, side panels and the subtitle list hidden.
    void refresh();

private:
    void highlight(platform::ui::View* background, brivano::ZelLabel* label, platform::ui::ImageView* arrow);
};

// The hover buttons of the five rows.
class ZelPlayerRightClickHoverBtn : public platform::ui::Button {
public:
    using Handler = void (ZelPlayerRightClickView::*)();
    ZelPlayerRightClickHoverBtn(platform::ui::Rect frame, Handler handler) : Button(frame), handler_(handler) {}
    ZelPlayerRightClickView* parentView = nullptr; // weak: the menu owns the button
    void viewDidMoveToWindow() override;
    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event&) override {}

private:
    Handler handler_;
};

class ZelPlayerRightClickFullScreenBtn : public ZelPlayerRightClickHoverBtn {
public:
    explicit ZelPlayerRightClickFullScreenBtn(platform::ui::Rect frame)
        : ZelPlayerRightClickHoverBtn(frame, &ZelPlayerRightClickView::fullScreenBtnClick) {}
};
class ZelPlayerRightClickPictureBtn : public ZelPlayerRightClickHoverBtn {
public:
    explicit ZelPlayerRightClickPictureBtn(platform::ui::Rect frame)
        : ZelPlayerRightClickHoverBtn(frame, &ZelPlayerRightClickView::pictureBtnClick) {}
};
class ZelPlayerRightClickSoundBtn : public ZelPlayerRightClickHoverBtn {
public:
    explicit ZelPlayerRightClickSoundBtn(platform::ui::Rect frame)
        : ZelPlayerRightClickHoverBtn(frame, &ZelPlayerRightClickView::SoundBtnClick) {}
};
class ZelPlayerRightClickSubtitleBtn : public ZelPlayerRightClickHoverBtn {
public:
    explicit ZelPlayerRightClickSubtitleBtn(platform::ui::Rect frame)
        : ZelPlayerRightClickHoverBtn(frame, &ZelPlayerRightClickView::subtitleBtnClick) {}
};
class ZelPlayerRightClickOpenfileBtn : public ZelPlayerRightClickHoverBtn {
public:
    explicit ZelPlayerRightClickOpenfileBtn(platform::ui::Rect frame)
        : ZelPlayerRightClickHoverBtn(frame, &ZelPlayerRightClickView::openfileBtnClick) {}
};
