// ZelHistoryViewController: the watch-history page ("观看历史") of the main window: every
// entry of the play list, newest first, one ZelHistoryTableViewCell per entry, and a
// tool bar whose delete button switches a delete mode on and off. In delete mode the
// rows show marks (one by one, or all through "全选"); switching the mode off with the
// delete button deletes the marked entries from the play list at once and posts
// "REFRESHHISTORYPLAYLISTNOTIFICATION" (the player's list follows); "取消" leaves
// without deleting. Without entries the page shows only a centred empty-list view.
//
// The list follows the player: each "REFRESHHISTORYPLAYLISTNOTIFICATION2" re-reads the
// play list (and ends delete mode without deleting). The main screen calls reloadData
// at each switch to the page, which refreshes the rows (files on disk, positions) but
// not in delete mode.
//
// Each fill draws a row's mark from `deleteArray`, so a row that scrolls into view or is
// reused shows exactly whether its entry will be deleted.
// Threads: main thread only (both notifications are posted there).
#pragma once

#include "Brivano/classes/UI/History/ZelHistoryTableViewCell.hpp"

#include "Corbelle/store/ZelPlayListModel.hpp"

#include "ui/TableView.hpp"
#include "ui/ViewController.hpp"
#include "ui/Weakly.hpp"

#include "base/NotificationCenter.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace brivano {
class ZelDownloadDeleteBtn;
class ZelLabel;
class ZelMouseChangeBtn;
} // namespace brivano
namespace platform::ui {
class Button;
class ScrollView;
} // namespace platform::ui

class ZelHistoryViewController : public platform::ui::ViewController,
                                 public platform::ui::Lifetime,
                                 public HistoryTableViewCellDelegate {
public:
    // The page with the services the shell hands it; its rows share them.
    explicit ZelHistoryViewController(brivano::ZelDownloadServicesRef services);
    ~ZelHistoryViewController() override;

    platform::ui::TableView* tableView = nullptr;
    platform::ui::ScrollView* tableViewScrollView = nullptr;
    std::optional<std::vector<corbelle::ZelPlayListModel>> datas;
    brivano::ZelDownloadDeleteBtn* deleteBtn = nullptr;
    std::optional<std::vector<corbelle::ZelPlayListModel>> deleteArray;
    platform::ui::Button* deleteSelectAllBtn = nullptr;
    brivano::ZelLabel* deleteSelectAllLabel = nullptr;
    brivano::ZelMouseChangeBtn* deleteCancleBtn = nullptr;
    bool isDisplayDelete = false;
    platform::ui::View* noHistoryVIew = nullptr;
    platform::ui::View* toolBar = nullptr;

    void loadView() override;
    void loadDatas();
    void reloadData();
    void loadNOHistoryView();
    void toolBarDeleteBtnclick();
    void deleteCancle();
    void deleteSelectAllBtnClick(platform::ui::Button* sender);
    void resumeCellDeleteBtnsState();
    void hiddendeleteSelectAllBtn(bool hidden);
    void freshenDeleteBtnLabel();
    void selectedDeleteCell(bool selected, const corbelle::ZelPlayListModel& data) override;

    long numberOfRowsInTableView() const { return datas ? long(datas->size()) : 0; }
    double heightOfRow(long) const { return 74; }
    platform::ui::View* viewForTableColumn(const std::string& column, long row);

    // The rows the table holds now.
    std::vector<ZelHistoryTableViewCell*> rowCells() const;

private:
    void loadTableView();
    void loadScrollView();
    void loadDownloadBar();
    void addNotifications();
    // The play list, newest first.
    static std::vector<corbelle::ZelPlayListModel> newestFirst();
    void setSelectAll(bool on);

    brivano::ZelDownloadServicesRef services_;
    platform::NotificationCenter::ObserverToken observer_ = 0;
};
