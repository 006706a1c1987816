// ZelCollectAlert: the modal "提示" panel the search result page opens when a new
// bookmark meets a full bookmark list: "收藏已超过300条,是否覆盖最早收藏记录?" with
// "取消" and "确定". "确定" adds the bookmark made of the panel's properties at the
// front of the web notes store's list and takes the oldest (last) one out of the list
// and the database; "取消" adds nothing and calls cancelAction. Both close the panel.
//
// Layout, in a white layer-backed container over the content rectangle (451 x 162 as
// the page opens it; origin bottom-left): the icon (20, 79, 58, 58), the question
// (91, 102, 300, 18) in "STHeiti" weight 5 size 14 (the font manager's fallback where
// the family is missing), "取消" (216, 24, 95, 29) white with a 0.5 grey-219 border,
// "确定" (320, 24, 95, 29) on rgb 0, 153, 255.
//
// The modal run: the panel is its own window delegate until an owner takes that
// role. Its run ends once, and only its own: stopModalRun stops the innermost modal
// session when that session is this panel's and it was not stopped before, so a
// button whose close already ended the run (through windowWillClose) cannot end an
// enclosing run. An owner that is the window delegate ends the run in its
// windowWillClose with stopModalRun too.
//
// Threads: main thread. The store changes of "确定" run on the store's serial queue;
// the click only queues them.
#pragma once

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"

#include "ui/Controls.hpp"
#include "ui/Window.hpp"

#include <functional>
#include <string>

namespace brivano {

class ZelCollectAlert : public platform::ui::Window, public platform::ui::WindowDelegate {
public:
    ZelCollectAlert(platform::ui::Rect contentRect, unsigned styleMask);
    ~ZelCollectAlert() override;

    // The new bookmark's fields; empty until the owner sets them.
    std::string keyword;
    std::string webURL;
    std::string webTitle;
    std::string rtype;
    std::string code;
    // Called after "取消" has closed the panel and ended its run.
    std::function<void()> cancelAction;
    // False once ended with "确定", true again after "取消".
    bool isCancel = true;

    platform::ui::ImageView* failImgView();
    ZelLabel* titleLabel();
    ZelBlueButton* cancelButton();
    ZelBlueButton* sureButton();

    void cancelButtonClicked();
    void sureButtonClicked();

    // Ends this panel's modal run (see the file comment); nothing when its run is not
    // the innermost one or was ended already.
    void stopModalRun();

    void windowWillClose(platform::ui::Window& window) override;

private:
    platform::ui::View* container_ = nullptr;
    platform::ui::ImageView* failImgView_ = nullptr;
    ZelLabel* titleLabel_ = nullptr;
    ZelBlueButton* cancelButton_ = nullptr;
    ZelBlueButton* sureButton_ = nullptr;
    bool runStopped_ = false;
};

} // namespace brivano
