// The preferences panel (three check boxes, each written to its user default at once)
// and the about panel (logo, name, version, "软件更新"). Both are ZelAlertWindow panels.
//
// Threads: main thread only.
#pragma once

#include "Brivano/classes/main/ZelAlertWindow.hpp"

#include "ui/Controls.hpp"

namespace brivano {
class ZelLabel;
class ZelBlueButton;
} // namespace brivano

class ZelPreferencePanel : public ZelAlertWindow {
public:
    ZelPreferencePanel(platform::ui::Rect contentRect, unsigned styleMask);
    platform::ui::Button* fullScreenBtn = nullptr;
    platform::ui::Button* downLoadSettingBtn = nullptr;
    platform::ui::Button* exitBtn = nullptr;

    void selectBtnClick(platform::ui::Button* sender);
    static void changeBtnImage(platform::ui::Button* button);

private:
    void loadSubViews();
};

class ZelAboutAppPanel : public ZelAlertWindow {
public:
    ZelAboutAppPanel(platform::ui::Rect contentRect, unsigned styleMask);
    platform::ui::ImageView* logoView = nullptr;
    brivano::ZelLabel* nameLabel = nullptr;
    brivano::ZelLabel* versionLabel = nullptr;
    brivano::ZelBlueButton* upGradeBtn = nullptr;

    // Posts UPGRADE_ZELABOUTAPPPANEL, then closes the panel.
    void upGrade();

private:
    void loadSubViews();
};
