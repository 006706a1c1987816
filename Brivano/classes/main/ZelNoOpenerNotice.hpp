// ZelNoOpenerNotice: the modal "提示" that answers 打开文件夹 and 立即安装 on a desktop
// without the opener program (xdg-open), where the click would otherwise do nothing
// and say nothing: one line saying why nothing opens, and "确定", which ends the run.
// openWithDesktop is what those buttons call.
//
// Threads: main thread only.
#pragma once

#include "ui/Window.hpp"

#include <string>

namespace brivano {
class ZelLabel;
class ZelBlueButton;

class ZelNoOpenerNotice : public platform::ui::Window {
public:
    static constexpr const char* kText = "无法打开：未找到打开程序 xdg-open，请安装 xdg-utils";

    ZelNoOpenerNotice();

    ZelLabel* label = nullptr;
    ZelBlueButton* btn = nullptr;

    // Centres the notice and runs it modally; returns when "确定" (or the close box)
    // ends the run.
    void modelPanel();
};

// Opens `path` (a file or folder) with the desktop's opener. Without an opener the
// notice says so (run modally, then released). False when nothing was opened.
bool openWithDesktop(const std::string& path);

} // namespace brivano
