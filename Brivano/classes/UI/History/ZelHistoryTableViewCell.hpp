// ZelHistoryTableViewCell: one 74-point row of the watch history: the file name, its
// size, how far it was watched ("已观看至" hh:mm:ss, hours not wrapping at 24), a play
// button or "失效" for an entry that cannot play, an open-folder button shown under the
// pointer while the file is on disk, and in delete mode a mark. Every part is placed by
// constraints on the row; a fill (`freshenData`) replaces the texts, the colours, what
// is shown, the play item and the open-folder button's four constraints.
//
// The play button hands the row's play item to the player window; the open-folder
// button shows the entry's folder (its save path less a leading "file://",
// percent-decoded) in the file browser, one argument and no shell, only when that is an
// existing folder. Both send the task-open report when the entry has an info-hash.
// Names are shown as text only; paths are only looked at with stat().
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Download/ZelDownloadServices.hpp"

#include "Corbelle/store/ZelPlayListModel.hpp"

#include "ui/View.hpp"
#include "ui/player/BaseItem.hpp"

#include <optional>
#include <vector>

namespace brivano {
class ZelEnterMouseButton;
class ZelLabel;
class ZelOpenfileBtn;
class ZelPointButton;
} // namespace brivano

// The watch-history screen, told when a row's mark is clicked.
class HistoryTableViewCellDelegate {
public:
    virtual ~HistoryTableViewCellDelegate() = default;
    virtual void selectedDeleteCell(bool selected, const corbelle::ZelPlayListModel& data) = 0;
};

class ZelHistoryTableViewCell : public platform::ui::View {
public:
    // A row asking `services` to play, report and open folders (its page hands on its own).
    ZelHistoryTableViewCell(platform::ui::Rect frame, brivano::ZelDownloadServicesRef services);

    std::vector<platform::ui::ConstraintRef> OpenFileViewConstraints;
    brivano::ZelLabel* nameLabel = nullptr;
    brivano::ZelLabel* sizeLabel = nullptr;
    brivano::ZelEnterMouseButton* deleteBtn = nullptr;
    platform::ui::ConstraintRef nameLabelLeadingConstraint;
    std::optional<corbelle::ZelPlayListModel> data;
    platform::ui::player::BaseItemRef playData;
    // The screen (weak: the screen owns the table that holds this row).
    HistoryTableViewCellDelegate* delegate = nullptr;
    brivano::ZelPointButton* playBtn = nullptr;
    brivano::ZelLabel* enableLabel = nullptr;
    brivano::ZelLabel* dateLabel = nullptr;
    brivano::ZelLabel* timeLabel = nullptr;
    brivano::ZelOpenfileBtn* openFilePathBtn = nullptr;
    bool fileExist = true;

    void loadUI();
    void freshenData(const corbelle::ZelPlayListModel& entry);
    void loadopenFilePathBtnConstraints();
    void setDeleteBtnHidden(bool hidden);
    void updataNameLabelConstraints();
    // The mark's state and image together (the screen's clearing and select-all).
    void setMarked(bool on);
    void deleteBtnClick();
    void videoPlay();
    void openDocument();
    void viewDidMoveToWindow() override;
    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;

    // The watch position as the row shows it: "00:00:00" for an empty, "0", negative,
    // non-numeric or out-of-range text, else hours (not wrapping), minutes, seconds.
    static std::string positionText(const std::string& milliseconds);
    // The number a whole text reads as (decimal, no locale); none otherwise.
    static std::optional<double> wholeNumber(const std::string& text);

private:
    void loadPlayBtn();
    void loadNameLabel();
    void loadSizeLabel();
    void loadOpenFilePathBtn();
    void loadDeleteBtn();
    void loadTimeLabel();
    void loadDateLabel();
    void loadEnableLabel();
    void loadGrayLine();

    brivano::ZelDownloadServicesRef services_;
};
