// ZelUpGradePanel: "提示", the update-ready prompt: a headline, the release text (its
// first four lines; the label grows upwards) and the buttons "立即安装" (runs myClosure,
// then closes) and "取消" (closes). Its close box closes it like "取消". Not modal; a
// child of the window that was key when it opened; releases itself once closed.
//
// Threads: main thread only.
#pragma once

#include "Brivano/classes/main/ZelAlertWindow.hpp"

#include <functional>
#include <string>

namespace brivano {
class ZelLabel;
class ZelPanelBtn;
} // namespace brivano

class ZelUpGradePanel : public ZelAlertWindow {
public:
    ZelUpGradePanel(platform::ui::Rect contentRect, unsigned styleMask);

    platform::ui::View* defaultView = nullptr;
    std::function<void()> myClosure;
    brivano::ZelLabel* bodyLabel = nullptr;
    brivano::ZelLabel* headLabel = nullptr;
    brivano::ZelPanelBtn* gradeBtn = nullptr;
    brivano::ZelPanelBtn* cancleBtn = nullptr;

    void loaddefaultView();
    // Shows the first four lines of `info` (split at "\n") and sizes the label to them,
    // keeping its bottom-left corner.
    void setBodyInfo(const std::string& info);
    void gradeBtnClick();
    void cancleBtnClick();
};
