// ZelDownloadDetailView: the files of one task, shown as an extra row of the download
// list right under the task's row. Normal mode: a click on a file plays it at once (the
// choice is cleared again, so the same file can be chosen once more); delete mode
// (isDisplayDeleteBtn): each file has a selection box, and every tick or untick
// reports the files now ticked to the owner. The owner hands the task and its files
// each time the row is shown; rows of 40 points, one per file.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelEmbedScrollView.hpp"
#include "Brivano/classes/UI/Download/DownLoadDetail/ZelDownloadDetailViewCell.hpp"
#include "Brivano/classes/UI/Download/ZelDownloadServices.hpp"
#include "DownloadSerivce/ZelTaskManager.hpp"
#include "ui/TableView.hpp"

#include <memory>

namespace brivano {

// The list shared with the owner: the owner keeps the very object as its list entry.
using FileListRef = std::shared_ptr<FileList>;

class ZelDownloadDetailViewDelegate {
public:
    virtual ~ZelDownloadDetailViewDelegate() = default;
    // Every file now ticked (the list object itself), their task, and whether every
    // file of the list is ticked.
    virtual void needRemoveTaskFileResps(const FileListRef& files, const TaskPtr& task, bool all) = 0;
    // "删除文件" from one file's menu.
    virtual void deletesingleResp(const TaskPtr& task, const std::shared_ptr<ZelTaskFileResp>& file) = 0;
};

class ZelDownloadDetailView : public platform::ui::View, public ZelDownloadDetailViewCellDelegate {
public:
    // A file list asking `services` to play (the list screen hands on its own); its rows
    // share them.
    ZelDownloadDetailView(platform::ui::Rect frame, ZelDownloadServicesRef services);

    // Sets the task and the file list (the object itself) and reloads the table.
    void setTableViewDatas(const FileListRef& files, const TaskPtr& task);
    // The mode; neither reloads the table.
    void displayDeleteBtn(bool on) { isDisplayDeleteBtn_ = on; }
    void setIsDisplayDeleteBtn(bool on) { isDisplayDeleteBtn_ = on; }
    bool isDisplayDeleteBtn() const { return isDisplayDeleteBtn_; }

    void addScrollView();
    void addTableView();
    void addGrayLine();

    // The table's data source and delegate.
    long numberOfRowsInTableView() const;
    double heightOfRow(long row) const;
    platform::ui::View* viewForRow(platform::ui::TableView& table, const std::string& column, long row);
    void tableViewSelectionDidChange(platform::ui::TableView& table);

    // The file rows' delegate.
    void selectedDeleteFileResp(bool ticked, const std::shared_ptr<ZelTaskFileResp>& file) override;
    void deletesingleTaskResp(const TaskPtr& task, const std::shared_ptr<ZelTaskFileResp>& file) override;

    platform::ui::TableView* tableView() const { return tableView_; }
    ZelEmbedScrollView* scrollView() const { return scrollView_; }
    const FileListRef& datas() const { return datas_; }
    void setDatas(FileListRef files) { datas_ = files ? std::move(files) : std::make_shared<FileList>(); }
    const FileListRef& deleteDatas() const { return deleteDatas_; }
    void setDeleteDatas(FileListRef files) { deleteDatas_ = files ? std::move(files) : std::make_shared<FileList>(); }
    const TaskPtr& entity() const { return entity_; }
    void setEntity(TaskPtr task) { entity_ = std::move(task); }
    ZelDownloadDetailViewDelegate* delegate() const { return delegate_; }
    void setDelegate(ZelDownloadDetailViewDelegate* d) { delegate_ = d; }

private:
    ZelDownloadServicesRef services_;
    platform::ui::TableView* tableView_;
    ZelEmbedScrollView* scrollView_;
    FileListRef datas_ = std::make_shared<FileList>();
    FileListRef deleteDatas_ = std::make_shared<FileList>();
    TaskPtr entity_;
    bool isDisplayDeleteBtn_ = false;
    ZelDownloadDetailViewDelegate* delegate_ = nullptr;
};

} // namespace brivano
