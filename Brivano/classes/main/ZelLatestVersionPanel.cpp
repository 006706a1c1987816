// The latest-version notice's controls and its modal run.
#include "Brivano/classes/main/ZelLatestVersionPanel.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"

#include "Corbelle/common/ProductConstants.hpp"

#include "ui/Application.hpp"

using namespace platform::ui;

ZelLatestVersionPanel::ZelLatestVersionPanel(Rect contentRect, unsigned styleMask, std::function<void()> returnFocus)
    : Window(contentRect, styleMask), returnFocus_(std::move(returnFocus)) {
    // The four controls are made here without a parent; loadSubViews() sets them up and adds them
    // to the content view.
    logView = new ImageView({24, 56, 65, 65});
    label = new brivano::ZelLabel({107, 96, 170, 23});
    versionLabel = new brivano::ZelLabel({107, 71, 200, 16});
    btn = new brivano::ZelBlueButton({340, 19, 79, 21});
    contentView()->setWantsLayer(true);
    contentView()->setBackgroundColor(Color::rgba(0.9607843, 0.9607843, 0.9607843));
    // Must follow the four allocations, since it uses each of the pointers.
    loadSubViews();
}

void ZelLatestVersionPanel::loadSubViews() {
    logView->setImage(Image::named("logo_aboutAPP"));
    contentView()->addSubview(logView);
    // Both labels differ only in font size and text, so one loop sets them up.
    const struct {
        brivano::ZelLabel* label;
        double size;
        std::string text;
    } labels[] = {
        {label, 20, "您已是最新版本了！"},
        {versionLabel, 12, std::string("Brivano ") + corbelle::PRODUCT_VERSION + "已是目前最新的版本"},
    };
    for (const auto& l : labels) {
        l.label->setWantsLayer(true);
        l.label->setBackgroundColor(Color::clear());
        l.label->setFont(Font::system(l.size));
        l.label->setTextColor(Color::rgba(0.2, 0.2, 0.2));
        l.label->setStringValue(l.text);
        // Comes after the font and the text, which decide the fitting size; the width and height
        // given in the constructor are only a start.
        l.label->sizeToFit();
        contentView()->addSubview(l.label);
    }
    btn->setWantsLayer(true);
    btn->setBackgroundColor(brivano::rgbColor(31, 133, 251));
    btn->setBorder(0.5, brivano::rgbColor(105, 176, 247));
    btn->setCornerRadius(3);
    // Clips the button's content to the rounded corners.
    btn->setMasksToBounds(true);
    btn->setButtonTitle("确定", Color::white(), Font::system(11));
    btn->setAction([this](View*) { stopmodel(); });
    contentView()->addSubview(btn);
}

void ZelLatestVersionPanel::modelPanel() {
    center();
    // Blocks here until stopmodel() ends the run, so the panel must stay alive until this returns.
    Application::runModal(*this);
}

void ZelLatestVersionPanel::stopmodel() {
    // Runs while the panel is still modal. The test matters because calling an empty std::function
    // throws.
    if (returnFocus_) returnFocus_();
    Application::stopModal();
}
