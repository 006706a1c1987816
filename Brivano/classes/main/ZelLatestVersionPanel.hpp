// ZelLatestVersionPanel: the notice after a manual upgrade check that found nothing
// newer: logo, "您已是最新版本了！", the version sentence and "确定". It runs as the
// application's modal window (modelPanel) and has no close box: "确定" (stopmodel)
// runs the function it was made with (the shell's: the player window becomes key when
// one is open, else the main window) and ends the run. Its owner closes and releases
// it.
//
// Threads: main thread only.
#pragma once

#include "ui/Controls.hpp"
#include "ui/Window.hpp"

#include <functional>

namespace brivano {
class ZelLabel;
class ZelBlueButton;
} // namespace brivano

class ZelLatestVersionPanel : public platform::ui::Window {
public:
    // `returnFocus`: what "确定" does before the run ends (empty: nothing).
    ZelLatestVersionPanel(platform::ui::Rect contentRect, unsigned styleMask, std::function<void()> returnFocus = {});

    platform::ui::ImageView* logView = nullptr;
    brivano::ZelLabel* label = nullptr;
    brivano::ZelLabel* versionLabel = nullptr;
    brivano::ZelBlueButton* btn = nullptr;

    void loadSubViews();
    // Centres the panel and runs it modally; returns when the run is stopped.
    void modelPanel();
    void stopmodel();

private:
    std::function<void()> returnFocus_;
};
