// ZelDownloadDeleteAlert: the panel that confirms a deletion: "您确定要删除该文件吗",
// the check box "同时删除本地文件" (its last choice made with "确定" remembered in the
// user defaults under DOWNLOADDELETEALERT_DELETELOCALFILE), and "确定" / "取消". It
// reports the answer to its delegate (held strongly) and neither deletes anything nor
// closes itself: the opener closes it and ends the modal run.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelPanelBtn.hpp"
#include "ui/Controls.hpp"
#include "ui/Window.hpp"

#include <memory>

namespace brivano {

// The user-defaults key of the remembered choice.
extern const char* const DOWNLOADDELETEALERT_DELETELOCALFILE;

class ZelDownloadDeleteAlertDelegate {
public:
    virtual ~ZelDownloadDeleteAlertDelegate() = default;
    // ok: "确定" (true) or "取消" (false); deleteLocal: the task's files go from disk
    // too (always false with "取消").
    virtual void deletePanelBtnClick(bool ok, bool deleteLocal) = 0;
};

class ZelDownloadDeleteAlert : public platform::ui::Window {
public:
    ZelDownloadDeleteAlert(platform::ui::Rect contentRect, unsigned styleMask);

    platform::ui::ImageView* imageView() const { return imageView_; }
    ZelLabel* nameLabel() const { return nameLabel_; }
    platform::ui::Button* deleteBtn() const { return deleteBtn_; }
    ZelLabel* deleteLabel() const { return deleteLabel_; }
    ZelPanelBtn* OKBtn() const { return OKBtn_; }
    ZelPanelBtn* cancelBtn() const { return cancelBtn_; }
    const std::shared_ptr<ZelDownloadDeleteAlertDelegate>& deleteDelegate() const { return deleteDelegate_; }
    void setDeleteDelegate(std::shared_ptr<ZelDownloadDeleteAlertDelegate> d) { deleteDelegate_ = std::move(d); }

    // Fills and places the views and applies the remembered choice.
    void loadSubViews();
    // The check box has flipped: shows its new state.
    void deleteLocalBtnClick();
    // Files go from disk without a choice: the box ticked and disabled, its text grey.
    void defaultDeleteLocal();
    // Reports the answer for the push button of "确定" or "取消".
    void btnClick(platform::ui::View* sender);

private:
    void showBoxState();

    platform::ui::ImageView* imageView_;
    ZelLabel* nameLabel_;
    platform::ui::Button* deleteBtn_;
    ZelLabel* deleteLabel_;
    ZelPanelBtn* OKBtn_;
    ZelPanelBtn* cancelBtn_;
    std::shared_ptr<ZelDownloadDeleteAlertDelegate> deleteDelegate_;
};

} // namespace brivano
