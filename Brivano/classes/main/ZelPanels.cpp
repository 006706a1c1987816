// The preferences and about panels' views and actions.
#include "Brivano/classes/main/ZelPanels.hpp"

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"
#include "Brivano/classes/main/AppNames.hpp"

#include "Corbelle/common/ProductConstants.hpp"

#include "base/NotificationCenter.hpp"
#include "base/UserDefaults.hpp"

using namespace platform::ui;

namespace {
// Builds the contents of two fixed-layout panels and connects their buttons. Each constructor
// creates its controls, whitens the content view and then calls loadSubViews, which uses the
// control members and so must come after they are set. In the preferences panel a click goes
// through selectBtnClick, which redraws the check image and stores the new state; the same
// defaults are read back when a panel is next built. The about panel stores nothing and passes an
// upgrade request on as a notification.
View* whiteContent(Window& w) {
    View* content = w.contentView();
    content->setWantsLayer(true);
    content->setBackgroundColor(Color::rgba(1, 1, 1));
    return content;
}
} // namespace

ZelPreferencePanel::ZelPreferencePanel(Rect contentRect, unsigned styleMask) : ZelAlertWindow(contentRect, styleMask) {
    fullScreenBtn = new Button({33, 96, 14, 14});
    downLoadSettingBtn = new Button({33, 66, 14, 14});
    exitBtn = new Button({33, 36, 14, 14});
    whiteContent(*this);
    loadSubViews();
}

void ZelPreferencePanel::loadSubViews() {
    const struct {
        Button* button;
        const char* key;
        const char* text;
    } rows[] = {
        {fullScreenBtn, MENU_PREFERENCE_FULLSCREEN_INFO, "播放开始时进入全屏播放"},
        {downLoadSettingBtn, MENU_PREFERENCE_DOWNLOAD_INFO, "启动设置：启动后自动开始未完成任务"},
        {exitBtn, MENU_PREFERENCE_EXIT_INFO, "关闭窗口时，不退出程序"},
    };
    for (const auto& row : rows) {
        Button* b = row.button;
        b->setButtonType(ButtonType::PushOnPushOff);
        b->setBordered(false);
        b->setImage(Image::named("select_false.png"));
        // b is captured by value, because the loop's variables are gone by the time a click comes.
        b->setAction([this, b](View*) { selectBtnClick(b); });
        contentView()->addSubview(b);
        auto* label = new brivano::ZelLabel({54, b->frame().y, 25, 25});
        label->setTextColor(Color::rgba(0.2, 0.2, 0.2));
        label->setFont(Font::system(12));
        label->setStringValue(row.text);
        label->sizeToFit();
        contentView()->addSubview(label);
        // A default that was never written leaves the button as created, with the unticked image
        // set above. Image and state are separate, so setState needs changeBtnImage after it.
        if (auto value = platform::UserDefaults::standard().integer(row.key)) {
            b->setState(int(*value));
            changeBtnImage(b);
        }
    }
}

void ZelPreferencePanel::changeBtnImage(Button* button) {
    button->setImage(Image::named(button->state() ? "select_true.png" : "select_false.png"));
}

void ZelPreferencePanel::selectBtnClick(Button* sender) {
    // Relies on the push-on-push-off button having switched its state before the action runs, so
    // state() is already the new value here and below.
    changeBtnImage(sender);
    // Must pair each button with the key its row has in loadSubViews, or a choice would come back
    // on another box. A sender that is neither of the first two counts as exitBtn.
    const char* key = sender == fullScreenBtn        ? MENU_PREFERENCE_FULLSCREEN_INFO
                      : sender == downLoadSettingBtn ? MENU_PREFERENCE_DOWNLOAD_INFO
                                                     : MENU_PREFERENCE_EXIT_INFO;
    auto& defaults = platform::UserDefaults::standard();
    defaults.set(key, platform::JsonValue(std::int64_t(sender->state())));
    defaults.synchronize();
}

ZelAboutAppPanel::ZelAboutAppPanel(Rect contentRect, unsigned styleMask) : ZelAlertWindow(contentRect, styleMask) {
    // All four frames share the centre line x = 170: 138 + 64/2, 70 + 200/2 and 134 + 72/2.
    logoView = new ImageView({138, 97, 64, 64});
    nameLabel = new brivano::ZelLabel({70, 69, 200, 24});
    versionLabel = new brivano::ZelLabel({70, 49, 200, 16});
    upGradeBtn = new brivano::ZelBlueButton({134, 15, 72, 22});
    whiteContent(*this);
    loadSubViews();
}

void ZelAboutAppPanel::loadSubViews() {
    logoView->setImage(Image::named("logo_aboutAPP"));
    contentView()->addSubview(logoView);
    const struct {
        brivano::ZelLabel* label;
        double size;
        // A std::string, not a const char*, because the version row is a concatenation whose
        // temporary would be gone when the loop reads it.
        std::string text;
    } labels[] = {
        {nameLabel, 20, "Brivano"},
        {versionLabel, 12, std::string("版本：") + corbelle::PRODUCT_VERSION},
    };
    for (const auto& l : labels) {
        l.label->setTextColor(Color::rgba(0.2, 0.2, 0.2));
        l.label->setFont(Font::system(l.size));
        l.label->setAlignment(TextAlignment::Center);
        l.label->setStringValue(l.text);
        contentView()->addSubview(l.label);
    }
    upGradeBtn->setWantsLayer(true);
    upGradeBtn->setBackgroundColor(Color::white());
    upGradeBtn->setBorder(0.5, Color::rgb255(202, 202, 202));
    upGradeBtn->setCornerRadius(6);
    upGradeBtn->setMasksToBounds(true);
    upGradeBtn->setButtonTitle("软件更新", Color::black(), Font::system(11));
    upGradeBtn->setAction([this](View*) { upGrade(); });
    contentView()->addSubview(upGradeBtn);
}

void ZelAboutAppPanel::upGrade() {
    platform::NotificationCenter::defaultCenter().post(UPGRADE_ZELABOUTAPPPANEL, nullptr);
    close();
}
