// ZelFolderTableView: the file-choice table of the new-task panel. One row per file of
// the task's seed_list (24 points high; columns "folder1" 268 "文件名称", "folder2" 75
// and "folder3" 75 with the type and size titles, under a header strip), each file's
// check box in its first cell, and a "全选" select-all box under the list. The chosen
// files are kept in selecedFileArray, in the order they were chosen; selectFileAction
// is called after every row report and every select-all click.
//
// Files are told apart by identity (the seed_list's own objects). A file *exists* when
// existFilelist (the earlier run of a rebuilt task) holds an entry of the same
// file_name: its row is always checked and disabled and puts the file back into the
// chosen list whenever it is configured.
//
// The check marks show the chosen list: a row's mark is whether its file is in
// selecedFileArray, so a file the user unticked stays unticked when its row scrolls
// out of view and back. The automatic choice of video files (state None) happens once
// per file, when its row is configured for the first time; rows never shown stay
// unchosen.
//
// Choices where the behaviour is open: unticking a file that is not in the list
// changes nothing (the callback still runs); select-all without an entity or seed list
// does nothing; a row beyond the list, or a file without file_name, shows empty texts
// and reports nothing while configured.
//
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelBaseTextField.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelFolderTaskCellView.hpp"

#include "DownloadSerivce/ZelTaskEntity.hpp"

#include "ui/Controls.hpp"
#include "ui/TableView.hpp"
#include "ui/View.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace brivano {

class ZelFolderTableView : public platform::ui::View {
public:
    static constexpr double kRowHeight = 24;
    // From this many files on, a new entity scrolls the list to its last row.
    static constexpr long kScrollToEndFrom = 7;

    // What a row shows of its file.
    struct RowContent {
        std::string name;     // the file name less its last extension
        std::string type;     // the text after the last "." (the whole name without one)
        std::string sizeText; // ZelHelper::downloadSizeFormat of file_size
        bool exists = false;
        bool video = false;
    };

    explicit ZelFolderTableView(platform::ui::Rect frame);

    const std::shared_ptr<ZelTaskEntity>& taskEntity() const { return taskEntity_; }
    // Stores the entity and reloads; with 7 or more files, scrolls to the last row.
    void setTaskEntity(std::shared_ptr<ZelTaskEntity> entity);
    const std::optional<FileList>& existFilelist() const { return existFilelist_; }
    // Stores the list; nothing is reloaded.
    void setExistFilelist(std::optional<FileList> list) { existFilelist_ = std::move(list); }

    FileList selecedFileArray;
    ZelSelectAll isSelectedAll = ZelSelectAll::None;
    std::function<void()> selectFileAction;

    ZelBaseTextField* titleLabel();
    platform::ui::Button* selectedButton();
    platform::ui::TableView* tableView();
    platform::ui::ScrollView* scrollView();

    bool isInExistFile(const std::string& fileName) const;
    void selectedAllButtonClicked();
    void addSelectedFile(long index, bool isSelected);

    // The data source and delegate of the list (the row count reads the seed list anew,
    // at each reload).
    long numberOfRowsInTableView();
    double heightOfRow(long row) const { return (void)row, kRowHeight; }
    platform::ui::View* viewForTableColumn(platform::ui::TableView& table, const std::string& column, long row);

    // The content of a file's row (exists: against this table's existFilelist).
    RowContent rowContent(const ZelTaskFileResp& file) const;

private:
    // The entity's seed_list as read at the last reload (the rows' files).
    const FileList& seedList() const { return seeds_; }
    void readSeedList();
    bool isChosen(const std::shared_ptr<ZelTaskFileResp>& file) const;

    std::shared_ptr<ZelTaskEntity> taskEntity_;
    FileList seeds_;
    std::optional<FileList> existFilelist_;
    // Files whose rows were configured at least once (the automatic choice is made then).
    std::set<std::shared_ptr<ZelTaskFileResp>> configured_;
    ZelBaseTextField* titleLabel_ = nullptr;
    platform::ui::Button* selectedButton_ = nullptr;
    platform::ui::TableView* tableView_ = nullptr;
    platform::ui::ScrollView* scrollView_ = nullptr;
};

} // namespace brivano
