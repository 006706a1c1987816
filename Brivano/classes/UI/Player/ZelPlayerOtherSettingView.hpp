// The settings popover of the control bar: a dark 130 x 110 panel with "画面" above
// "声音". Moving the pointer onto an entry highlights it (black strip, blue label) and
// asks the delegate for the matching panel (1 picture, 2 sound); the highlight stays on
// the last entry entered until the other one is entered or `refresh` clears both. The
// entries are covered by transparent hover buttons that have no action: a click adds
// nothing to the hover. The controller owns the panels and shows and hides them.
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"
#include "ui/View.hpp"

#include <memory>

namespace brivano {
class ZelLabel;
}

class ZelPlayerOtherSettingViewDelegate {
public:
    virtual ~ZelPlayerOtherSettingViewDelegate() = default;
    virtual void showSubSttingView(int which) = 0;
};

class ZelPlayerOtherSettingView : public platform::ui::View {
public:
    explicit ZelPlayerOtherSettingView(platform::ui::Rect frame);

    platform::ui::View* pictureBackground = nullptr;
    brivano::ZelLabel* pictureLabel = nullptr;
    platform::ui::View* soundBackground = nullptr;
    brivano::ZelLabel* soundLabel = nullptr;
    std::weak_ptr<ZelPlayerOtherSettingViewDelegate> delegateDelegate;

    void createSoundViews();
    void createPictureViews();
    void soundBtnClick();
    void pictureBtnClick();
    // Both entries plain: highlights hidden, labels white.
    void refresh();

private:
    // Highlights one entry after asking the delegate for its panel.
    void choose(int which, platform::ui::View* background, brivano::ZelLabel* label);
};

// The transparent hover buttons over the two entries: a tracking rectangle over their
// bounds once in a window; entering chooses the entry.
class ZelPlayerOtherSettingHoverBtn : public platform::ui::Button {
public:
    using Handler = void (ZelPlayerOtherSettingView::*)();
    ZelPlayerOtherSettingHoverBtn(platform::ui::Rect frame, Handler handler) : Button(frame), handler_(handler) {}
    ZelPlayerOtherSettingView* settingView = nullptr; // weak: the menu owns the button
    void viewDidMoveToWindow() override;
    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event&) override {}

private:
    Handler handler_;
};

class ZelPlayerOtherSettingPicBtn : public ZelPlayerOtherSettingHoverBtn {
public:
    explicit ZelPlayerOtherSettingPicBtn(platform::ui::Rect frame)
        : ZelPlayerOtherSettingHoverBtn(frame, &ZelPlayerOtherSettingView::pictureBtnClick) {}
};

class ZelPlayerOtherSettingSoundBtn : public ZelPlayerOtherSettingHoverBtn {
public:
    explicit ZelPlayerOtherSettingSoundBtn(platform::ui::Rect frame)
        : ZelPlayerOtherSettingHoverBtn(frame, &ZelPlayerOtherSettingView::soundBtnClick) {}
};
