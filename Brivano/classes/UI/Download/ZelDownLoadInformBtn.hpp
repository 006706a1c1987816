// ZelDownLoadInformBtn: the state button at the right of a download row, a 161 x 14
// strip showing the task's progress bar, its speed and a short state word. "开始" as
// the current word means running: the bar is blue, the speed shows and the word does
// not; any other word is not running: a grey bar and the word. While the pointer is
// inside, a dark cover shows the next word (what a click does). A click toggles the
// display at once and asks the delegate to start or stop the task; the owner's next
// refresh overwrites the words with the task's real state. It keeps no task data.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "ui/Controls.hpp"

#include <optional>
#include <string>

namespace brivano {

class ZelDownLoadInformBtnDelegate {
public:
    virtual ~ZelDownLoadInformBtnDelegate() = default;
    // The user asked to start (or resume) the task.
    virtual void starTask() = 0;
    // The user asked to pause the task.
    virtual void stopTask() = 0;
};

class ZelDownLoadInformBtn : public platform::ui::View {
public:
    explicit ZelDownLoadInformBtn(platform::ui::Rect frame);

    platform::ui::View* progressView() const { return progressView_; }
    ZelLabel* speedLabel() const { return speedLabel_; }
    platform::ui::View* coverView() const { return coverView_; }
    ZelLabel* downLoadStatusLabel() const { return downLoadStatusLabel_; }
    ZelLabel* downLoadNextStatusLabel() const { return downLoadNextStatusLabel_; }
    platform::ui::Button* btn() const { return btn_; }
    const std::string& nextStatus() const { return nextStatus_; }
    ZelDownLoadInformBtnDelegate* delegate() const { return delegate_; }
    void setDelegate(ZelDownLoadInformBtnDelegate* delegate) { delegate_ = delegate; }
    bool isMouseEntered() const { return isMouseEntered_; }

    // Shows the current word and keeps the next one for the cover and the click.
    void setDownLoadStatusLabelStringValueWithCurrentStr(const std::string& currentStr, const std::string& nextStr);
    // The bar's width: fraction x the bounds' width (origin and height kept).
    void setDownLoadProgressView(double fraction);
    // The speed text, sized to fit, its right edge 6 points inside the right edge.
    void setSpeedLabelStringValue(const std::string& text);
    // The toggle: start when the next word is "开始", else stop.
    void btnClick();

    void viewDidMoveToWindow() override;
    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;
    void cursorUpdate(const platform::ui::Event& e) override;

private:
    void loadUI();
    void loadProgressView();
    void loadSpeedLabel();
    void loadDownLoadStatusLabel();
    void loadCoverView();
    void loadDownLoadNextStatusLabel();
    void loadBtn();
    void placeSpeedLabel();

    platform::ui::View* progressView_;
    ZelLabel* speedLabel_;
    platform::ui::View* coverView_;
    ZelLabel* downLoadStatusLabel_;
    ZelLabel* downLoadNextStatusLabel_;
    platform::ui::Button* btn_;
    std::string nextStatus_ = "开始";
    ZelDownLoadInformBtnDelegate* delegate_ = nullptr;
    bool isMouseEntered_ = false;
    std::optional<int> trackingTag_;
};

} // namespace brivano
