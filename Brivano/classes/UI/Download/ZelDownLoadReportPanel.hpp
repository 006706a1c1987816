// ZelDownLoadReportPanel: the modal panel in which the user reports a task's resource:
// its name, four reasons to tick ("反动" "0", "涉黄" "1", "侵权" "2", "其他" "3"), a
// free-text field, a contact field, "取消" and "提交". A submission needs a reason or
// some text (spaces count); it sends one report through the statistics reporter
// (name, info-hash, the ticked codes joined in order, text, contact), not awaiting it,
// and replaces the form by the thank-you view, whose "关闭" counts 3, 2, 1, 0 on a one
// second main-queue timer (it keeps firing inside the modal run) and closes the panel
// on the tick after 0. "取消", "关闭" and the countdown's end close the panel and end
// the modal run; the opener (the panel's window delegate) ends it for the title bar's
// close and stops the timer.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelPanelBtn.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadServices.hpp"
#include "DownloadSerivce/ZelTaskManager.hpp"
#include "base/Timer.hpp"
#include "ui/Controls.hpp"
#include "ui/Window.hpp"

#include <optional>
#include <string>

namespace brivano {

class ZelDownLoadReportPanel : public platform::ui::Window {
public:
    // The form, sending its report through `services` (the row hands on its own).
    ZelDownLoadReportPanel(platform::ui::Rect contentRect, unsigned styleMask, ZelDownloadServicesRef services);
    ~ZelDownLoadReportPanel() override;

    // Fills and places the form (run once, at creation).
    void loadSubViews();
    void loaddefaultView();
    // A reason box flipped: shows its new state.
    void selectBtnClick(platform::ui::Button* box);
    // "提交": validates, sends the report and shows the thank-you view.
    void commmitBtnClick();
    // "取消" and "关闭": stops the countdown, closes the panel, ends the modal run.
    void cancleBtnClick();
    void addWarnLanel(const std::string& message);
    void loadDidReportView();
    void addTimer();
    // One countdown tick.
    void timerOperation();

    platform::ui::TextField* nameTextFiled() const { return nameTextFiled_; }
    platform::ui::Button* reactionaryBtn() const { return reactionaryBtn_; }
    platform::ui::Button* salacityBtn() const { return salacityBtn_; }
    platform::ui::Button* tortBtn() const { return tortBtn_; }
    platform::ui::Button* otherBtn() const { return otherBtn_; }
    platform::ui::TextField* reportTextField() const { return reportTextField_; }
    platform::ui::TextField* contactInformationTextField() const { return contactInformationTextField_; }
    ZelPanelBtn* cancleBtn() const { return cancleBtn_; }
    ZelPanelBtn* commitBtn() const { return commitBtn_; }
    platform::ui::View* defaultView() const { return defaultView_; }
    platform::ui::View* didReportView() const { return didReportView_; }
    ZelPanelBtn* closeBtn() const { return closeBtn_; }
    ZelLabel* closeTimeLabel() const { return closeTimeLabel_; }
    std::optional<platform::Timer>& closeTimer() { return closeTimer_; }
    int closeTime() const { return closeTime_; }
    const TaskPtr& data() const { return data_; }
    void setData(TaskPtr task) { data_ = std::move(task); }
    ZelLabel* warnLabel() const { return warnLabel_; }

private:
    ZelLabel* addCaption(platform::ui::Rect frame, const std::string& text, bool mark);
    void stopTimer();
    // Closes the panel and ends its modal run, once.
    void closeAndEnd();

    ZelDownloadServicesRef services_;
    platform::ui::TextField* nameTextFiled_;
    platform::ui::Button* reactionaryBtn_;
    platform::ui::Button* salacityBtn_;
    platform::ui::Button* tortBtn_;
    platform::ui::Button* otherBtn_;
    platform::ui::TextField* reportTextField_;
    platform::ui::TextField* contactInformationTextField_;
    ZelPanelBtn* cancleBtn_;
    ZelPanelBtn* commitBtn_;
    platform::ui::View* defaultView_;
    platform::ui::View* didReportView_;
    ZelPanelBtn* closeBtn_ = nullptr;
    ZelLabel* closeTimeLabel_ = nullptr;
    std::optional<platform::Timer> closeTimer_;
    int closeTime_ = 3;
    TaskPtr data_;
    ZelLabel* warnLabel_ = nullptr;
};

} // namespace brivano
