// The state button's sub-views, words, toggle and hover cover.
#include "Brivano/classes/UI/Download/ZelDownLoadInformBtn.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

namespace brivano {

namespace ui = platform::ui;

namespace {
// The word doubles as the state marker: it is compared by content below, so a caller must pass
// exactly this text to mean running.
const char* const kRunning = "开始";

ui::Color runningBlue() { return rgbColor(2, 146, 243); }
ui::Color notRunningGrey() { return rgbColor(153, 153, 153); }
} // namespace

ZelDownLoadInformBtn::ZelDownLoadInformBtn(ui::Rect frame)
    : View(frame),
      progressView_(new ui::View({0, 0, 0, frame.height})),
      speedLabel_(new ZelLabel({124, 0, 31, frame.height})),
      coverView_(new ui::View({0, 0, frame.width, frame.height})),
      downLoadStatusLabel_(new ZelLabel({4, 0, 50, frame.height})),
      downLoadNextStatusLabel_(new ZelLabel({4, 0, 50, frame.height})),
      btn_(new ui::Button({0, 0, frame.width, frame.height})) {
    setWantsLayer(true);
    setBackgroundColor(rgbColor(217, 220, 220));
    loadUI();
}

// Sub-views are added from back to front: bar, speed, current word, cover, and the click button
// last, so that it lies over the whole strip and receives the clicks. Keep the button last when
// adding a view.
void ZelDownLoadInformBtn::loadUI() {
    loadProgressView();
    loadSpeedLabel();
    loadDownLoadStatusLabel();
    loadCoverView();
    loadDownLoadNextStatusLabel();
    loadBtn();
    // The cover waits for the pointer and the speed for the running state. nextStatus_ begins as
    // "开始", so a click before the owner's first refresh asks for a start.
    coverView_->setHidden(true);
    speedLabel_->setHidden(true);
}

void ZelDownLoadInformBtn::loadProgressView() {
    progressView_->setWantsLayer(true);
    progressView_->setBackgroundColor(runningBlue());
    const ui::Rect f = progressView_->frame();
    progressView_->setFrame({f.x, f.y, bounds().width / 2, f.height});
    addSubview(progressView_);
}

void ZelDownLoadInformBtn::loadSpeedLabel() {
    speedLabel_->setFont(ui::Font::system(10));
    speedLabel_->setTextColor(rgbColor(102, 102, 102));
    // Sample text gives the label a size and a place before the first real speed arrives; it stays
    // hidden until the running state shows it.
    speedLabel_->setStringValue("128.1234KB/S");
    placeSpeedLabel();
    addSubview(speedLabel_);
}

void ZelDownLoadInformBtn::loadDownLoadStatusLabel() {
    downLoadStatusLabel_->setTextColor(ui::Color::white());
    downLoadStatusLabel_->setFont(ui::Font::system(10));
    downLoadStatusLabel_->setStringValue(kRunning);
    downLoadStatusLabel_->sizeToFit();
    addSubview(downLoadStatusLabel_);
}

void ZelDownLoadInformBtn::loadCoverView() {
    coverView_->setWantsLayer(true);
    coverView_->setBackgroundColor(ui::Color::rgba(0, 0, 0, 0.44));
    addSubview(coverView_);
}

void ZelDownLoadInformBtn::loadDownLoadNextStatusLabel() {
    downLoadNextStatusLabel_->setTextColor(ui::Color::white());
    downLoadNextStatusLabel_->setFont(ui::Font::system(10));
    downLoadNextStatusLabel_->setStringValue(kRunning);
    downLoadNextStatusLabel_->sizeToFit();
    // A child of the cover, not of the strip, so hiding or showing the cover takes the next word
    // with it.
    coverView_->addSubview(downLoadNextStatusLabel_);
}

void ZelDownLoadInformBtn::loadBtn() {
    btn_->setBordered(false);
    btn_->setWantsLayer(true);
    btn_->View::setBackgroundColor(ui::Color::clear());
    btn_->setTitle("");
    btn_->setHighlightsBy(0);
    btn_->setAction([this](ui::View*) { btnClick(); });
    addSubview(btn_);
}

// Must run after every text change, since the x position depends on the fitted width: in a strip
// 161 wide, a text 40 wide goes to x = 161 - 40 - 6 = 115.
void ZelDownLoadInformBtn::placeSpeedLabel() {
    speedLabel_->sizeToFit();
    const ui::Rect f = speedLabel_->frame();
    speedLabel_->setFrame({bounds().width - f.width - 6, f.y, f.width, f.height});
}

void ZelDownLoadInformBtn::setDownLoadStatusLabelStringValueWithCurrentStr(const std::string& currentStr,
                                                                          const std::string& nextStr) {
    downLoadStatusLabel_->setStringValue(currentStr);
    downLoadStatusLabel_->sizeToFit();
    nextStatus_ = nextStr;
    downLoadNextStatusLabel_->setStringValue(nextStatus_);
    downLoadNextStatusLabel_->sizeToFit();
    // Not running, the word is shown only while the pointer is outside, as the cover already shows
    // the next word at the same spot. Running, the speed takes the word's place whether the
    // pointer is inside or not.
    if (currentStr != kRunning) {
        progressView_->setBackgroundColor(notRunningGrey());
        speedLabel_->setHidden(true);
        downLoadStatusLabel_->setHidden(isMouseEntered_);
    } else {
        progressView_->setBackgroundColor(runningBlue());
        speedLabel_->setHidden(false);
        downLoadStatusLabel_->setHidden(true);
    }
}

// The fraction is used as given, without clamping, so the caller keeps it within 0 to 1: 0.25 of a
// strip 161 wide gives a bar of 40.25.
void ZelDownLoadInformBtn::setDownLoadProgressView(double fraction) {
    const ui::Rect f = progressView_->frame();
    progressView_->setFrame({f.x, f.y, fraction * bounds().width, f.height});
}

void ZelDownLoadInformBtn::setSpeedLabelStringValue(const std::string& text) {
    speedLabel_->setStringValue(text);
    placeSpeedLabel();
}

// From next word "开始", a click makes the current word "开始" and the next "暂停", then calls starTask;
// the following click gives "已暂停" and "开始", then stopTask. The display changes before the delegate
// is called, so words the delegate sets during the call are the ones that remain.
void ZelDownLoadInformBtn::btnClick() {
    if (nextStatus_ == kRunning) {
        setDownLoadStatusLabelStringValueWithCurrentStr(kRunning, "暂停");
        if (delegate_) delegate_->starTask();
    } else {
        setDownLoadStatusLabelStringValueWithCurrentStr("已暂停", kRunning);
        if (delegate_) delegate_->stopTask();
    }
    if (isMouseEntered_) downLoadStatusLabel_->setHidden(true);
}

// Put back into a window (a table reuses its rows), the control replaces its
// rectangle rather than adding one more.
void ZelDownLoadInformBtn::viewDidMoveToWindow() {
    if (!window()) return;
    if (trackingTag_) removeTrackingRect(*trackingTag_);
    trackingTag_ = addTrackingRect(bounds(), nullptr, false);
}

void ZelDownLoadInformBtn::mouseEntered(const ui::Event&) {
    coverView_->setHidden(false);
    // Both words start at x = 4, so the current one is hidden to keep it from showing through the
    // translucent cover.
    downLoadStatusLabel_->setHidden(true);
    isMouseEntered_ = true;
    ui::setCursor(ui::Cursor::PointingHand);
}

void ZelDownLoadInformBtn::mouseExited(const ui::Event&) {
    coverView_->setHidden(true);
    isMouseEntered_ = false;
    // Visibility is worked out again from the text, because the state may have changed while the
    // pointer was inside; the running word stays hidden.
    downLoadStatusLabel_->setHidden(downLoadStatusLabel_->stringValue() == kRunning);
    ui::setCursor(ui::Cursor::Arrow);
}

void ZelDownLoadInformBtn::cursorUpdate(const ui::Event&) { ui::setCursor(ui::Cursor::PointingHand); }

} // namespace brivano
