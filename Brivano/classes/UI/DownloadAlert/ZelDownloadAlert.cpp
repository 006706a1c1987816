// The task alert panel: its views, the free-space line and the three layouts.
#include "Brivano/classes/UI/DownloadAlert/ZelDownloadAlert.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelHelper.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelDialogParts.hpp"

#include "ui/Application.hpp"

#include <QString>

namespace brivano {

namespace ui = platform::ui;

// Tells the user that a task failed, already exists or lacks disk space, using one set of views
// for all three cases. The constructor builds every view hidden, so the panel is blank until
// showAlert() reveals those of one layout. That call also records the layout in shown_, which the
// retry button's handler consults. The close and cancel buttons end the application's modal run
// and close the panel.
ZelDownloadAlert::ZelDownloadAlert(ui::Rect contentRect, unsigned styleMask, ZelDiskSpace disk)
    : Window(contentRect, styleMask), disk_(std::move(disk)) {
    rootView_ = installWhiteRootView(*this, contentRect, contentRect);
    rootView_->addSubview(failImgView());
    rootView_->addSubview(taskLabel());
    rootView_->addSubview(retryButton());
    rootView_->addSubview(cancelButton());
    rootView_->addSubview(closeButton());
    rootView_->addSubview(roundView());
    rootView_->addSubview(diskAlertTitle());
    rootView_->addSubview(diskAlertSubTitle());
}

// Treats the window's frame as a content rectangle, so the width and height used for the layout
// include the title bar.
ui::Rect ZelDownloadAlert::panelFrame() const { return Window::frameRectForContentRect(frame(), styleMask()); }

// Turns a text field into plain, inert text. It also hides the label, so a label styled here
// appears only once showAlert() reveals it.
void ZelDownloadAlert::styleLabel(ZelLabel* label, double fontSize, ui::Color color) {
    label->setBezeled(false);
    label->setDrawsBackground(false);
    label->setBackgroundColor(ui::Color::clear());
    label->setEditable(false);
    label->setSelectable(false);
    label->setEnabled(false);
    label->setFont(ui::Font::system(fontSize));
    label->setAlignment(ui::TextAlignment::Left);
    label->setTextColor(color);
    label->setHidden(true);
}

// Vertical positions count up from the bottom edge: in a panel frame 200 high the icon starts at
// 118, 82 below the top. The image set here is only a start, since the layouts that use the icon
// set their own.
ui::ImageView* ZelDownloadAlert::failImgView() {
    if (!failImgView_) {
        const double H = panelFrame().height;
        failImgView_ = new ui::ImageView({90, H - 42 - 40, 22, 22});
        failImgView_->setObjectName(QStringLiteral("failImgView"));
        failImgView_->setImage(ui::Image::named("ic_task_fail"));
        failImgView_->setHidden(true);
    }
    return failImgView_;
}

ZelLabel* ZelDownloadAlert::taskLabel() {
    if (!taskLabel_) {
        const double W = panelFrame().width;
        const ui::Rect icon = failImgView()->frame();
        // The icon spans 90 to 112, so the text starts at 124 and takes the rest of the width.
        const double x = icon.maxX() + 12;
        taskLabel_ = new ZelLabel({x, icon.minY() + 2, W - x, 20});
        taskLabel_->setObjectName(QStringLiteral("taskLabel"));
        styleLabel(taskLabel_, 17, rgbColor51());
    }
    return taskLabel_;
}

// Has the same frame as closeButton(), so a layout may show only one of the two.
ZelBlueButton* ZelDownloadAlert::retryButton() {
    if (!retryButton_) {
        const double W = panelFrame().width;
        retryButton_ = makeDialogButton({W - 18 - 96, 24, 96, 29}, "retryButton", rgbColor(32, 191, 240), "重试",
                                        ui::Color::white(), 13, [this] { retryButtonClicked(); });
    }
    return retryButton_;
}

ZelBlueButton* ZelDownloadAlert::closeButton() {
    if (!closeButton_) {
        const double W = panelFrame().width;
        closeButton_ = makeDialogButton({W - 18 - 96, 24, 96, 29}, "closeButton", rgbColor(32, 191, 240), "关闭",
                                        ui::Color::white(), 13, [this] { closeButtonClicked(); });
    }
    return closeButton_;
}

// Sits to the left of the retry button with a gap of 12. In a panel 400 wide it spans 178 to 274
// and the retry button 286 to 382.
ZelBlueButton* ZelDownloadAlert::cancelButton() {
    if (!cancelButton_) {
        const double W = panelFrame().width;
        cancelButton_ = makeDialogButton({W - 18 - 96 - 12 - 96, 24, 96, 29}, "cancelButton", ui::Color::white(), "取消",
                                         rgbColor51(), 13, [this] { cancelButtonClicked(); });
        // The button is white on a white root view, so the border is what makes its outline
        // visible.
        cancelButton_->setBorder(1, rgbColor(226, 226, 226));
    }
    return cancelButton_;
}

// Receives the same disk figures that supply the free-space title. Its right edge at 120 sets
// where both disk lines start, at 127.
ZelRoundView* ZelDownloadAlert::roundView() {
    if (!roundView_) {
        roundView_ = new ZelRoundView({60, 60, 60, 60}, disk_);
        roundView_->setObjectName(QStringLiteral("roundView"));
        roundView_->setHidden(true);
    }
    return roundView_;
}

// Joins a fixed prefix and the formatted size, then colours the size red.
ui::AttributedString ZelDownloadAlert::freeSpaceText(std::int64_t freeBytes) {
    const std::string size = ZelHelper::downloadSizeFormat(double(freeBytes));
    const std::string prefix = "磁盘空间不足,剩余";
    ui::AttributedString text(prefix + size);
    // Ranges count UTF-16 units; the size text is ASCII, one unit a character.
    const int location = int(QString::fromStdString(prefix).size());
    // The prefix is 9 units long, so a size text of 6 characters is coloured from position 9 for 5
    // units, and its last character keeps the label's own colour.
    text.addColor(rgbColor(216, 46, 43), location, int(size.size()) - 1);
    return text;
}

ZelLabel* ZelDownloadAlert::diskAlertTitle() {
    if (!diskAlertTitle_) {
        const double H = panelFrame().height;
        diskAlertTitle_ = new ZelLabel({roundView()->frame().maxX() + 7, H - 30 - 29 - 20, 200, 24});
        diskAlertTitle_->setObjectName(QStringLiteral("diskAlertTitle"));
        styleLabel(diskAlertTitle_, 17, rgbColor51());
        // The free space is read once, when the label is built during construction; showing the
        // layout later does not refresh it.
        diskAlertTitle_->setAttributedStringValue(freeSpaceText(disk_.freeSize()));
    }
    return diskAlertTitle_;
}

ZelLabel* ZelDownloadAlert::diskAlertSubTitle() {
    if (!diskAlertSubTitle_) {
        const double H = panelFrame().height;
        diskAlertSubTitle_ = new ZelLabel({roundView()->frame().maxX() + 7, H - 30 - 29 - 20 - 12 - 14, 200, 18});
        diskAlertSubTitle_->setObjectName(QStringLiteral("diskAlertSubTitle"));
        styleLabel(diskAlertSubTitle_, 13, rgbColor(102, 102, 102));
        diskAlertSubTitle_->setStringValue("请及时清理磁盘后重新开始下载");
    }
    return diskAlertSubTitle_;
}

// Hides everything first, so the panel can switch from one layout to another without leaving views
// of the earlier one behind.
void ZelDownloadAlert::showAlert(ZelDownloadAlertType type) {
    for (ui::View* v : rootView_->subviews()) v->setHidden(true);
    shown_ = type;
    switch (type) {
    case ZelDownloadAlertType::Fail:
        failImgView()->setImage(ui::Image::named("ic_task_fail"));
        failImgView()->setHidden(false);
        taskLabel()->setStringValue("很遗憾,任务创建失败!");
        taskLabel()->setHidden(false);
        // The title is set on each showing because the existing-task layout gives this same button
        // another one.
        retryButton()->setButtonTitle("重试", ui::Color::white(), ui::Font::system(13));
        retryButton()->setHidden(false);
        break;
    // Only reveals views: their texts were fixed when they were built, and neither the icon nor
    // the task label is used.
    case ZelDownloadAlertType::Memory:
        diskAlertSubTitle()->setHidden(false);
        diskAlertTitle()->setHidden(false);
        closeButton()->setHidden(false);
        roundView()->setHidden(false);
        break;
    case ZelDownloadAlertType::Exist:
        failImgView()->setImage(ui::Image::named("ic_task_have"));
        failImgView()->setHidden(false);
        taskLabel()->setStringValue("任务已存在,是否需要重新下载?");
        taskLabel()->setHidden(false);
        // Relabels the shared button as the confirming one and pairs it with the cancel button,
        // which no other layout shows.
        retryButton()->setButtonTitle("确定", ui::Color::white(), ui::Font::system(13));
        retryButton()->setHidden(false);
        cancelButton()->setHidden(false);
        break;
    }
}

// The failure the failed layout reports is one that trying again cannot mend (a source
// that can never become a task): its button ends the alert.
void ZelDownloadAlert::retryButtonClicked() {
    if (shown_ == ZelDownloadAlertType::Fail) closeButtonClicked();
}

// Stops the modal run without asking which window it belongs to, so this expects the alert to be
// the modal window.
void ZelDownloadAlert::closeButtonClicked() {
    ui::Application::stopModal();
    close();
}

void ZelDownloadAlert::cancelButtonClicked() { closeButtonClicked(); }

} // namespace brivano
