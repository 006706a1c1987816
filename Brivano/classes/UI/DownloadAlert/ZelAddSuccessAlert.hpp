// ZelAddSuccessAlert: the dark two-second toast "下载任务创建成功" with a green tick
// that confirms a created download task. It takes no input; showSuccessAlert() adds it
// to a view and removes it 2.0 s later on the main queue (a toast whose view went away
// first goes with it, and the removal then does nothing). showInOwnerView() is the one
// way the screens show it: 150 x 30, centred on their view's superview as they place
// it, a new toast each time.
//
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelLabel.hpp"

#include "ui/Controls.hpp"
#include "ui/View.hpp"

namespace brivano {

class ZelAddSuccessAlert : public platform::ui::View {
public:
    static constexpr double kWidth = 150;
    static constexpr double kHeight = 30;

    explicit ZelAddSuccessAlert(platform::ui::Rect frame);

    platform::ui::ImageView* imgView();
    ZelLabel* leftTitle();

    // Adds the toast to `view` and hides and removes it 2.0 s later.
    void showSuccessAlert(platform::ui::View* view);
    // Hides the toast and removes it from its superview.
    void hiddenAlertView();

    // The owners' frame in the superview of their view `ownerView`: x (S - 150 - 120) / 2,
    // y (V - 30) / 2 - 30, with S the superview's width and V the view's height.
    static platform::ui::Rect ownerFrame(const platform::ui::View& ownerView);
    // Shows a new toast at ownerFrame() in the superview of `ownerView` (nothing when it
    // has none); returns it.
    static ZelAddSuccessAlert* showInOwnerView(platform::ui::View& ownerView);

private:
    platform::ui::ImageView* imgView_ = nullptr;
    ZelLabel* leftTitle_ = nullptr;
};

} // namespace brivano
