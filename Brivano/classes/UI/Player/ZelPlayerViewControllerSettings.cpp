// The player controller's settings and right-click menu: the popover with the picture
// and sound panels, the subtitle panel's opening and closing, which panels close
// which, the aspect ratio and channel layout chosen, and the right-click menu.
#include "Brivano/classes/UI/Player/ZelPlayerViewController.hpp"

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerRightClickView.hpp"

#include "ui/TableView.hpp"

#include <cmath>

using namespace platform::ui;

namespace {

constexpr double kMenuWidth = 132;
constexpr double kMenuHeight = 228;
// The room the subtitle list needs beside the menu; the picture and sound panels
// follow the list's side so that all three open on the same side.
constexpr double kSideRoom = 180;
constexpr double kSettingPanelWidth = 130;

// Adds `v` to `root` at a fixed size, its bottom `bottom` above the root's bottom and
// its right edge `trailing` left of the root's right edge.
void pin(View* root, View* v, Size size, double bottom, double trailing) {
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(v);
    root->addConstraints({Constraint::fixed(v, LayoutAttribute::Width, size.width),
                          Constraint::fixed(v, LayoutAttribute::Height, size.height),
                          Constraint::equal(v, LayoutAttribute::Bottom, root, LayoutAttribute::Bottom, -bottom),
                          Constraint::equal(v, LayoutAttribute::Trailing, root, LayoutAttribute::Trailing, -trailing)});
}

// Takes `v` out of the view tree and drops it once the current event is done (the
// menu's own buttons and the backdrop close it from inside their handlers).
template <class V>
void drop(V*& v) {
    if (!v) return;
    v->removeFromSuperview();
    v->deleteLater();
    v = nullptr;
}

} // namespace

// ---- set-up ----

void ZelPlayerViewController::loadOtherSettingView() {
    otherSettingView = new ZelPlayerOtherSettingView({});
    otherSettingView->setObjectName("otherSettingView");
    otherSettingView->delegateDelegate = std::static_pointer_cast<ZelPlayerOtherSettingViewDelegate>(shared_from_this());
    hiddenSettingView = true;
    pin(view(), otherSettingView, {130, 110}, 77, 288);
    loadPicSettingView();
    loadSoundSettingView();
}

void ZelPlayerViewController::loadPicSettingView() {
    picSettingView = new ZelPlayerPicSettingView({0, 0, 130, 200});
    picSettingView->setObjectName("picSettingView");
    picSettingView->setHidden(true);
    picSettingView->delegateDelegate = std::static_pointer_cast<ZelPlayerPicSettingViewDelegate>(shared_from_this());
    pin(view(), picSettingView, {130, 200}, 77, 421);
}

void ZelPlayerViewController::loadSoundSettingView() {
    soundSettingView = new ZelPlayerSoundSettingView({0, 0, 130, 155});
    soundSettingView->setObjectName("soundSettingView");
    soundSettingView->delegateDelegate =
        std::static_pointer_cast<ZelPlayerSoundSettingViewDelegate>(shared_from_this());
    pin(view(), soundSettingView, {130, 155}, 77, 421);
}

// ---- the bar's buttons and the panels ----

void ZelPlayerViewController::hideSettingViews() {
    for (View* v : {static_cast<View*>(soundSettingView), static_cast<View*>(picSettingView),
                    static_cast<View*>(otherSettingView)})
        if (v) v->setHidden(true);
    hiddenSettingView = true;
}

void ZelPlayerViewController::otherBtnClick() {
    if (hiddenListView == false) leftBarHiddenBtnClicked();
    if (subtitleViewHidden == false) {
        subtitleViewHidden = true;
        if (tableViewScrollView) tableViewScrollView->setHidden(true);
    }
    if (hiddenSettingView.value_or(true)) {
        hiddenSettingView = false;
        if (otherSettingView) {
            otherSettingView->refresh();
            otherSettingView->setHidden(false);
        }
    } else {
        hideSettingViews();
    }
}

void ZelPlayerViewController::subtitleBtnClick() {
    if (hiddenListView == false) leftBarHiddenBtnClicked();
    if (hiddenSettingView == false) hideSettingViews();
    if (subtitleViewHidden.value_or(true)) {
        subtitleViewHidden = false;
        if (tableViewScrollView) tableViewScrollView->setHidden(false);
        if (tableView) tableView->reload();
    } else {
        subtitleViewHidden = true;
        if (tableViewScrollView) tableViewScrollView->setHidden(true);
    }
}

void ZelPlayerViewController::hiddenSubtitleView() {
    if (playListScrollView && playListScrollView->window()) playListScrollView->window()->makeFirstResponder(playListScrollView);
    subtitleBtnClick();
}

void ZelPlayerViewController::showSubSttingView(int which) {
    if (which == 1) {
        if (picSettingView) {
            picSettingView->setHidden(false);
            picSettingView->refresh();
        }
        if (soundSettingView) soundSettingView->setHidden(true);
    } else {
        if (picSettingView) picSettingView->setHidden(true);
        if (soundSettingView) {
            soundSettingView->setHidden(false);
            soundSettingView->refresh();
        }
    }
}

void ZelPlayerViewController::picParaSetting(double ratio) {
    if (player) player->setDisplayRatio(ratio);
    hideSettingViews();
    // The picture is laid out again for the new ratio when the window's size changes:
    // one point each time, back and forth at the least width of 1080.
    if (playerWindow) {
        Rect frame = playerWindow->frame();
        frame.width += frame.width > 1080 ? -1 : 1;
        playerWindow->setFrame(frame);
    }
    if (rightClicking) cancelRightClickView();
}

void ZelPlayerViewController::soundParaSetting(std::int32_t layout) {
    if (player) player->setAudioChannelLayout(layout);
    hideSettingViews();
    if (rightClicking) cancelRightClickView();
}

// ---- the right-click menu ----

void ZelPlayerViewController::rightMouseClicked(double x, double y) {
    if (hiddenListView == false) leftBarHiddenBtnClicked();
    if (subtitleViewHidden == false) {
        subtitleViewHidden = true;
        if (tableViewScrollView) tableViewScrollView->setHidden(true);
    }
    if (hiddenSettingView == false) hideSettingViews();
    cancelRightClickView();
    createRightClickRootView(x, y);
    rightClicking = true;
}

void ZelPlayerViewController::createRightClickRootView(double x, double y) {
    View* root = view();
    if (!root) return;
    const double W = root->frame().width, H = root->frame().height;
    const double X = std::trunc(x), Y = std::trunc(y);
    const double mx = W - X < kMenuWidth ? X - kMenuWidth : X;
    const double my = Y > kMenuHeight ? Y - kMenuHeight : 0;

    auto self = shared_from_this();
    auto* backdrop = new ZelPlayerRightClickBackgroundView({0, 0, W, H});
    backdrop->setObjectName("rightClickBackgroundView");
    backdrop->delegateDelegate = std::static_pointer_cast<ZelPlayerRightClickBackgroundViewDelegate>(self);
    backdrop->controller = self;
    backdrop->x = mx;
    backdrop->y = my;
    backdrop->sizeX = W;
    backdrop->sizeY = H;
    backdrop->createSubtitleView();
    rightClickBackgroundView = backdrop;
    root->addSubview(backdrop);

    auto* menu = new ZelPlayerRightClickView({mx, my, kMenuWidth, kMenuHeight});
    menu->setObjectName("rightClickRootView");
    rightClickRootView = menu;
    if (menu->fullScreenLabel) menu->fullScreenLabel->setStringValue(fullScreenInd ? "退出全屏" : "进入全屏");
    menu->controller = self;
    root->addSubview(menu);

    const double sx = W - (mx + kMenuWidth) < kSideRoom ? mx - kSettingPanelWidth : mx + kMenuWidth;
    // Each panel's top is level with its row's top (picture 172.5, sound 128.5 above
    // the menu's bottom); it rests on the view's bottom when that is too low.
    auto sidePanel = [&](auto* panel, auto& slot, auto delegate, double rowTop, const char* name) {
        const double height = panel->frame().height, top = my + rowTop;
        panel->setFrame({sx, top > height ? top - height : 0, kSettingPanelWidth, height});
        panel->setObjectName(name);
        panel->delegateDelegate = delegate;
        panel->setHidden(true);
        slot = panel;
        root->addSubview(panel);
    };
    sidePanel(new ZelPlayerPicSettingView({0, 0, kSettingPanelWidth, 200}), rightClickPictureView,
              std::static_pointer_cast<ZelPlayerPicSettingViewDelegate>(self), 172.5, "rightClickPictureView");
    sidePanel(new ZelPlayerSoundSettingView({0, 0, kSettingPanelWidth, 155}), rightClickSoundView,
              std::static_pointer_cast<ZelPlayerSoundSettingViewDelegate>(self), 128.5, "rightClickSoundView");
}

void ZelPlayerViewController::cancelRightClickView() {
    rightClicking = false;
    drop(rightClickRootView);
    if (rightClickBackgroundView) {
        drop(rightClickBackgroundView->rightClickSubtitleTableView);
        drop(rightClickBackgroundView->rightClickSubtitleHeaderView);
        drop(rightClickBackgroundView);
    }
    drop(rightClickPictureView);
    drop(rightClickSoundView);
}

void ZelPlayerViewController::showRightClickSide(ZelPlayerRightClickSide side, bool shown) {
    switch (side) {
    case ZelPlayerRightClickSide::Picture:
        if (rightClickPictureView) rightClickPictureView->setHidden(!shown);
        break;
    case ZelPlayerRightClickSide::Sound:
        if (rightClickSoundView) rightClickSoundView->setHidden(!shown);
        break;
    case ZelPlayerRightClickSide::Subtitle:
        if (ZelPlayerRightClickBackgroundView* backdrop = rightClickBackgroundView) {
            if (backdrop->rightClickSubtitleTableView) backdrop->rightClickSubtitleTableView->setHidden(!shown);
            if (backdrop->rightClickSubtitleHeaderView) backdrop->rightClickSubtitleHeaderView->setHidden(!shown);
        }
        break;
    }
}
