// The report panel: the form, its validation and report, the thank-you view and its
// countdown.
#include "Brivano/classes/UI/Download/ZelDownLoadReportPanel.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadServices.hpp"
#include "base/MainQueue.hpp"
#include "ui/Application.hpp"

#include <chrono>

namespace brivano {

namespace ui = platform::ui;

namespace {
const char* const kWarning = "请选择或填写相关举报内容";

ui::Color grey02() { return rgbColor(51, 51, 51); }
ui::Color blue() { return rgbColor(2, 146, 243); }

// The button keeps its own on/off state but the picture does not follow it: selectBtnClick swaps
// the image after each flip. A box starts unticked, so it gets the unticked image.
ui::Button* makeBox(ui::Rect frame) {
    auto* box = new ui::Button(frame);
    box->setButtonType(ui::ButtonType::PushOnPushOff);
    box->setBordered(false);
    box->setImage(ui::Image::named("select_false.png"));
    return box;
}

// An input field of the form: editable, a placeholder, no focus ring.
ui::TextField* makeInput(ui::Rect frame, const std::string& placeholder) {
    auto* field = new ui::TextField(frame);
    field->setBezeled(true);
    field->setDrawsBackground(true);
    field->setFont(ui::Font::system(13));
    field->setPlaceholderString(placeholder);
    field->setEditable(true);
    return field;
}

// A blue panel button with a white title.
void makeBlue(ZelPanelBtn* button, const std::string& title, ui::Rect labelFrame) {
    button->setTextColor(ui::Color::white());
    button->setBackgroundColor(blue());
    // The title is loaded before label() is used; the colour and frame set afterwards are the ones
    // that hold for the label.
    button->loadViewWithBtnTitle(title);
    button->label()->setTextColor(ui::Color::white());
    button->label()->setFrame(labelFrame);
}
} // namespace

ZelDownLoadReportPanel::ZelDownLoadReportPanel(ui::Rect contentRect, unsigned styleMask, ZelDownloadServicesRef services)
    : Window(contentRect, styleMask),
      services_(std::move(services)),
      nameTextFiled_(new ui::TextField({98, 162, 274, 25})),
      reactionaryBtn_(makeBox({98, 137, 14, 14})),
      salacityBtn_(makeBox({173, 137, 14, 14})),
      tortBtn_(makeBox({248, 137, 14, 14})),
      otherBtn_(makeBox({321, 137, 14, 14})),
      reportTextField_(makeInput({98, 103, 274, 25}, "请写下您的反馈意见")),
      contactInformationTextField_(makeInput({98, 69, 274, 25}, "QQ/Email/电话")),
      cancleBtn_(new ZelPanelBtn({169, 23, 95, 29})),
      commitBtn_(new ZelPanelBtn({276, 23, 95, 29})),
      defaultView_(new ui::View({0, 0, contentRect.width, contentRect.height})),
      didReportView_(new ui::View({0, 0, contentRect.width, contentRect.height})) {
    // The form and the thank-you view have the same full-size frame inside this content view, so
    // one can replace the other without any layout. The content view must be set before
    // loadSubViews, which adds the form to it.
    auto* content = new ui::View({0, 0, contentRect.width, contentRect.height});
    setContentView(content);
    content->setWantsLayer(true);
    content->setBackgroundColor(rgbColor(252, 252, 252));
    nameTextFiled_->setObjectName(QStringLiteral("nameTextFiled"));
    reportTextField_->setObjectName(QStringLiteral("reportTextField"));
    contactInformationTextField_->setObjectName(QStringLiteral("contactInformationTextField"));
    defaultView_->setObjectName(QStringLiteral("defaultView"));
    didReportView_->setObjectName(QStringLiteral("didReportView"));
    loadSubViews();
}

ZelDownLoadReportPanel::~ZelDownLoadReportPanel() {
    // The timer's callback holds a bare pointer to this panel, so it is cancelled before anything
    // is destroyed.
    stopTimer();
    // The view not shown (the form after a submission, or the thank-you view never
    // reached) is no view's child: it goes with the panel.
    if (!defaultView_->superview()) delete defaultView_;
    // Closed without a submission, the thank-you view was never added and is deleted here; after a
    // submission it has a parent, and the form is the one deleted above.
    if (!didReportView_->superview()) delete didReportView_;
}

void ZelDownLoadReportPanel::loadSubViews() { loaddefaultView(); }

// Adds a fixed text to the form, which then holds the label; a mark is drawn red, other text dark
// grey. The frame mainly supplies the position, as sizeToFit adjusts the size to the text.
ZelLabel* ZelDownLoadReportPanel::addCaption(ui::Rect frame, const std::string& text, bool mark) {
    auto* label = new ZelLabel(frame);
    label->setFont(ui::Font::system(14));
    label->setTextColor(mark ? rgbColor(250, 91, 86) : grey02());
    label->setStringValue(text);
    label->sizeToFit();
    defaultView_->addSubview(label);
    return label;
}

void ZelDownLoadReportPanel::loaddefaultView() {
    defaultView_->setWantsLayer(true);
    contentView()->addSubview(defaultView_);
    defaultView_->setBackgroundColor(rgbColor(252, 252, 252));

    addCaption({18, 166, 8, 8}, "*", true);
    addCaption({28, 168, 90, 25}, "举报内容:", false);
    nameTextFiled_->setFont(ui::Font::system(12));
    nameTextFiled_->setTextColor(grey02());
    nameTextFiled_->setLineBreakMode(ui::LineBreakMode::TruncatingTail);
    // The resource name is for display only, so it can't be selected, and a long name is cut at
    // its end.
    nameTextFiled_->setSelectable(false);
    defaultView_->addSubview(nameTextFiled_);
    addCaption({18, 136, 8, 8}, "*", true);
    addCaption({28, 138, 90, 25}, "举报类型:", false);

    // Pairs each box with its caption. The caption starts just right of the box: the first box
    // spans 98 to 112 and its text begins at 115.
    const struct {
        ui::Button* box;
        const char* text;
        ui::Rect frame;
    } reasons[] = {{reactionaryBtn_, "反动", {115, 136, 25, 25}},
                   {salacityBtn_, "涉黄", {190, 136, 25, 25}},
                   {tortBtn_, "侵权", {264, 136, 25, 25}},
                   {otherBtn_, "其他", {338, 136, 25, 25}}};
    for (const auto& r : reasons) {
        // The four boxes share one handler and the sender tells them apart; the cast holds because
        // the action is set on buttons only.
        r.box->setAction([this](ui::View* sender) { selectBtnClick(static_cast<ui::Button*>(sender)); });
        defaultView_->addSubview(r.box);
        addCaption(r.frame, r.text, false);
    }

    defaultView_->addSubview(reportTextField_);
    addCaption({28, 74, 90, 25}, "联系方式", false);
    defaultView_->addSubview(contactInformationTextField_);

    defaultView_->addSubview(cancleBtn_);
    cancleBtn_->loadViewWithBtnTitle("取消");
    cancleBtn_->label()->setFrame({32, 5, 36, 18});
    cancleBtn_->btn()->setAction([this](ui::View*) { cancleBtnClick(); });

    defaultView_->addSubview(commitBtn_);
    makeBlue(commitBtn_, "提交", {32, 5, 36, 18});
    commitBtn_->btn()->setAction([this](ui::View*) { commmitBtnClick(); });
}

void ZelDownLoadReportPanel::selectBtnClick(ui::Button* box) {
    if (!box) return;
    box->setImage(ui::Image::named(box->state() != 0 ? "select_true.png" : "select_false.png"));
}

void ZelDownLoadReportPanel::commmitBtnClick() {
    // The order here fixes the reported codes: boxes[i] goes with code[i] below, so both arrays
    // must change together.
    ui::Button* const boxes[] = {reactionaryBtn_, salacityBtn_, tortBtn_, otherBtn_};
    int sum = 0;
    for (ui::Button* box : boxes) sum += box->state();
    const std::string text = reportTextField_->stringValue();
    // Nothing is sent and the form stays open when no box is ticked and the text is empty. A
    // contact alone is not enough.
    if (sum == 0 && text.empty()) {
        addWarnLanel(kWarning);
        return;
    }
    // Ticking the first and third boxes gives "02"; with text only, the codes stay an empty
    // string.
    std::string codes;
    const char* const code[] = {"0", "1", "2", "3"};
    for (int i = 0; i < 4; ++i)
        if (boxes[i]->state() == 1) codes += code[i];
    // The hash is empty both when no task was set and when the task has no info-hash yet; the
    // report goes out in either case.
    const std::string hash = data_ ? data_->infoHash().value_or("") : std::string();
    const ZelDownloadServices& services = *services_;
    if (services.report) services.report(nameTextFiled_->stringValue(), hash, codes, text, contactInformationTextField_->stringValue());
    // Detaching does not delete the form, which matters because the submit button inside it is
    // still running this action. It also puts the button out of reach, so one panel submits once.
    // The destructor frees the detached form.
    defaultView_->removeFromSuperview();
    loadDidReportView();
}

// The label is created at the first failed submission and reused by later ones. It spans x = 8 to
// 168, ending just before the cancel button at 169.
void ZelDownLoadReportPanel::addWarnLanel(const std::string& message) {
    if (!warnLabel_) {
        warnLabel_ = new ZelLabel({8, 30, 160, 16});
        warnLabel_->setObjectName(QStringLiteral("warnLabel"));
    }
    warnLabel_->setStringValue(message);
    warnLabel_->setTextColor(rgbColor(216, 46, 43));
    if (warnLabel_->superview() != defaultView_) defaultView_->addSubview(warnLabel_);
}

// Meant to run once per panel: each call would create new sub-views and start another countdown.
void ZelDownLoadReportPanel::loadDidReportView() {
    contentView()->addSubview(didReportView_);
    didReportView_->setWantsLayer(true);

    auto* picture = new ui::ImageView({72, 90, 24, 22});
    picture->setImage(ui::Image::named("report_OK"));
    didReportView_->addSubview(picture);
    auto* message = new ZelLabel({103, 89, 203, 18});
    message->setFont(ui::Font::system(18));
    message->setStringValue("举报完成，感谢您的举报!");
    message->sizeToFit();
    didReportView_->addSubview(message);

    closeBtn_ = new ZelPanelBtn({276, 23, 95, 29});
    closeBtn_->setObjectName(QStringLiteral("closeBtn"));
    makeBlue(closeBtn_, "关闭", {28, 5.5, 34, 18});
    closeBtn_->btn()->setAction([this](ui::View*) { cancleBtnClick(); });
    didReportView_->addSubview(closeBtn_);

    closeTimeLabel_ = new ZelLabel({63, 5, 20, 18});
    closeTimeLabel_->setObjectName(QStringLiteral("closeTimeLabel"));
    closeTimeLabel_->setFont(ui::Font::system(14));
    closeTimeLabel_->setTextColor(rgbColor(254, 204, 69));
    // The number is placed below the button's click receiver, so a click on the digit still closes
    // the panel. The title spans 28 to 62 and the number follows at 63.
    closeBtn_->addSubview(closeTimeLabel_, ui::View::Order::Below, closeBtn_->btn());
    closeTimeLabel_->setStringValue(std::to_string(closeTime_));
    closeTimeLabel_->setFrame({63, 5, 20, 18});
    addTimer();
}

void ZelDownLoadReportPanel::addTimer() {
    // Main-queue work keeps running inside the modal run, so the countdown does too.
    closeTimer_ = platform::mainQueue().repeat(std::chrono::seconds(1), [this] { timerOperation(); });
}

// The label starts at 3; ticks one to three show 2, 1 and 0, and the fourth makes the count -1 and
// closes the panel, about four seconds after the view appeared.
void ZelDownLoadReportPanel::timerOperation() {
    --closeTime_;
    if (closeTime_ >= 0) { // never a negative number on screen
        if (closeTimeLabel_) closeTimeLabel_->setStringValue(std::to_string(closeTime_));
        return;
    }
    stopTimer();
    closeAndEnd();
}

void ZelDownLoadReportPanel::cancleBtnClick() {
    // The countdown is stopped first so that no tick can close the panel a second time. Before a
    // submission there is no timer and this does nothing.
    stopTimer();
    closeAndEnd();
}

// May be called repeatedly: the cancel action, the last tick and the destructor all come through
// here, and an empty timer returns at once.
void ZelDownLoadReportPanel::stopTimer() {
    if (!closeTimer_) return;
    closeTimer_->cancel();
    closeTimer_.reset();
}

void ZelDownLoadReportPanel::closeAndEnd() {
    // Only this panel's own run ends, and only once: the opener, told of the close,
    // may have ended it already.
    const bool modal = ui::Application::modalWindow() == this;
    close();
    // Both checks are needed: the first spares another window's modal run when this panel was not
    // the modal one, the second skips a run that ended during close().
    if (modal && ui::Application::modalWindow() == this) ui::Application::stopModal();
}

} // namespace brivano
