// The file-choice table and its rows, offscreen, in the new-task panel: what a row
// shows, which files are chosen automatically, select-all, rebuilt tasks' existing
// files, the reports to the owner, scrolling to the end, and the look against golden
// (with the border the panel gives it).
#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskPanel.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelFolderTableView.hpp"

#include "ui/TableHeaderView.hpp"
#include "ui/Window.hpp"

#include "support/Golden.hpp"

#include <QApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace brivano;
using namespace platform::ui;

namespace {

std::shared_ptr<ZelTaskFileResp> file(std::optional<std::string> name, double size = 1000) {
    auto f = std::make_shared<ZelTaskFileResp>();
    f->setFile_name(std::move(name));
    f->setFile_size(size);
    return f;
}

std::shared_ptr<ZelTaskEntity> entityOf(const FileList& files) {
    auto e = std::make_shared<ZelTaskEntity>();
    e->setType(std::string("magnet"));
    e->setSeed_list(files);
    return e;
}

FileList filesNamed(const std::vector<std::string>& names) {
    FileList out;
    for (const auto& n : names) out.push_back(file(n));
    return out;
}

std::vector<std::string> namesOf(const FileList& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f->file_name().value_or("?"));
    return out;
}

// The table in the new-task panel that hosts it (the tall layout, 415 x 210); the
// panel's own reaction to each report (its button and warning) runs after the count.
struct Hosted {
    ZelCreateTaskPanel panel{{0, 0, 451, 375}, WindowStyleTitled | WindowStyleClosable, ZelTaskHandOver{}};
    ZelFolderTableView* table = panel.folderList();
    int reports = 0;

    Hosted() {
        table->selectFileAction = [this, own = table->selectFileAction] {
            ++reports;
            own();
        };
    }
    ZelFolderTaskCellView* cell(long row, long column = 0) {
        return dynamic_cast<ZelFolderTaskCellView*>(table->tableView()->viewAt(row, column));
    }
    bool checked(long row) {
        ZelFolderTaskCellView* c = cell(row);
        return c && c->selected() &&
               c->selectedButton()->image().pixels() == Image::named("ic_task_selected").pixels();
    }
    void scrollTo(double y) { table->scrollView()->scrollToY(y); }
};

} // namespace

TEST(FileChoiceTable, LayoutColumnsAndHeader) {
    Hosted h;
    ZelFolderTableView& t = *h.table;
    EXPECT_EQ(t.scrollView()->frame(), Rect(0, 25, 415, 185));
    EXPECT_EQ(t.selectedButton()->frame(), Rect(9, 8, 14, 16));
    EXPECT_EQ(t.titleLabel()->frame(), Rect(27, 10, 32, 14));
    EXPECT_EQ(t.titleLabel()->stringValue(), "全选");
    EXPECT_EQ(t.subviews(), (std::vector<View*>{t.scrollView(), t.selectedButton(), t.titleLabel()}));
    // The last column takes what the others leave of the table's width (415 - 343).
    const std::vector<std::pair<std::string, double>> columns = {{"folder1", 268}, {"folder2", 75}, {"folder3", 72}};
    EXPECT_EQ(t.tableView()->columns(), columns);
    EXPECT_EQ(t.tableView()->columnTitle("folder1"), "文件名称");
    EXPECT_EQ(t.tableView()->columnTitle("folder2"), "    类型  ");
    EXPECT_EQ(t.tableView()->columnTitle("folder3"), "    大小  ");
    ASSERT_NE(t.tableView()->headerView(), nullptr);
    EXPECT_EQ(t.tableView()->headerView()->superview(), t.scrollView());
    EXPECT_EQ(t.tableView()->registeredDraggedTypes(), std::vector<std::string>{"ZelTableViewDragDataType"});
    EXPECT_EQ(t.tableView()->numberOfRows(), 0);
    // The panel grows: the list follows its constraints, the select-all row stays.
    t.setFrame({0, 0, 415, 300});
    EXPECT_EQ(t.scrollView()->frame(), Rect(0, 25, 415, 275));
}

TEST(FileChoiceTable, RowTexts) {
    const struct {
        const char* fileName;
        double size;
        const char* name;
        const char* type;
        const char* sizeText;
        bool video;
    } rows[] = {
        {"movie.part1.mkv", 1.5e9, "movie.part1", "mkv", "1.5G", true},
        {"README", 2.5e6, "", "README", "2.5M", false},
        {".mkv", 1e6, "", "mkv", "1000.0Kb", true},
        {"clip.", 512, "clip", "", "0.5Kb", false},
        {"a.MP4", 1, "a", "MP4", "0.0Kb", false},
        {"b.Mkv", 1, "b", "Mkv", "0.0Kb", false},
        {"c.avi ", 1, "c", "avi ", "0.0Kb", false},
        {"d.rm", 1, "d", "rm", "0.0Kb", true},
        {"e.rmvb", 1, "e", "rmvb", "0.0Kb", true},
    };
    FileList files;
    for (const auto& r : rows) files.push_back(file(r.fileName, r.size));
    Hosted h;
    h.table->setFrame({0, 0, 415, 400}); // every row on screen
    h.table->setTaskEntity(entityOf(files));
    for (long i = 0; i < long(std::size(rows)); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.fileName);
        const auto content = h.table->rowContent(*files[std::size_t(i)]);
        EXPECT_EQ(content.name, r.name);
        EXPECT_EQ(content.type, r.type);
        EXPECT_EQ(content.sizeText, r.sizeText);
        EXPECT_EQ(content.video, r.video);
        ZelFolderTaskCellView* first = h.cell(i, 0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->titleLabel()->stringValue(), std::string("        ") + r.name);
        EXPECT_EQ(first->toolTip(), r.name);
        EXPECT_EQ(first->isPlayEnbale, r.video);
        EXPECT_FALSE(first->selectedButton()->isHidden());
        EXPECT_EQ(h.cell(i, 1)->titleLabel()->stringValue(), r.type);
        EXPECT_TRUE(h.cell(i, 1)->selectedButton()->isHidden());
        EXPECT_EQ(h.cell(i, 2)->titleLabel()->stringValue(), r.sizeText);
        EXPECT_TRUE(h.cell(i, 2)->selectedButton()->isHidden());
        // Video rows are chosen as they are shown (state None); others are not.
        EXPECT_EQ(h.checked(i), r.video);
    }
    EXPECT_EQ(namesOf(h.table->selecedFileArray),
              (std::vector<std::string>{"movie.part1.mkv", ".mkv", "d.rm", "e.rmvb"}));
}

TEST(FileChoiceTable, CellCheckBoxAndExistence) {
    ZelFolderTaskCellView cell({0, 0, 268, 15});
    EXPECT_EQ(cell.titleLabel()->frame(), Rect(0, 1.5, 268, 15));
    EXPECT_EQ(cell.selectedButton()->frame(), Rect(8, 0, 14, 16));
    EXPECT_EQ(cell.subviews(), (std::vector<View*>{cell.titleLabel(), cell.selectedButton()}));
    std::vector<std::pair<long, bool>> reported;
    cell.index = 4;
    cell.selectedAction = [&](long i, bool on) { reported.emplace_back(i, on); };
    cell.selectedButton()->performClick();
    EXPECT_TRUE(cell.selectedButton()->image().pixels() == Image::named("ic_task_selected").pixels());
    cell.selectedButton()->performClick();
    EXPECT_TRUE(cell.selectedButton()->image().pixels() == Image::named("ic_task_unselected").pixels());
    EXPECT_EQ(reported, (std::vector<std::pair<long, bool>>{{4, true}, {4, false}}));

    // Existing: checked, disabled, reported once even when already selected.
    reported.clear();
    cell.setSelected(true);
    cell.setIsExist(true);
    EXPECT_EQ(reported, (std::vector<std::pair<long, bool>>{{4, true}}));
    EXPECT_FALSE(cell.selectedButton()->isEnabled());
    cell.setSelected(false); // the box keeps showing the check while the row exists
    EXPECT_TRUE(cell.selectedButton()->image().pixels() == Image::named("ic_task_selected").pixels());
    cell.setIsExist(false);
    EXPECT_TRUE(cell.selectedButton()->isEnabled());
    EXPECT_TRUE(cell.selectedButton()->image().pixels() == Image::named("ic_task_unselected").pixels());
    EXPECT_EQ(reported.size(), 1u);

    // A reused view takes the video flag of the row it shows now.
    cell.setTitleLabelTitle("        clip", "mkv");
    EXPECT_TRUE(cell.isPlayEnbale);
    cell.setTitleLabelTitle("        notes", "txt");
    EXPECT_FALSE(cell.isPlayEnbale);
    // Without an action a click changes only the state.
    cell.selectedAction = nullptr;
    cell.selectedButtonClicked();
    EXPECT_TRUE(cell.selected());
}

TEST(FileChoiceTable, AutomaticChoiceAndSelectAll) {
    Hosted h;
    const FileList files = {file("None"), file("a.mp4"), file("b.txt"), file("c.MKV")};
    files[0]->setFile_name(std::nullopt); // a file the engine gave no name
    h.table->setTaskEntity(entityOf(files));
    EXPECT_EQ(namesOf(h.table->selecedFileArray), std::vector<std::string>{"a.mp4"});
    EXPECT_EQ(h.reports, 1);
    EXPECT_EQ(h.cell(0)->titleLabel()->stringValue(), "        ");
    EXPECT_EQ(h.cell(0, 1)->titleLabel()->stringValue(), "");

    const struct {
        int clicks;
        ZelSelectAll state;
        std::vector<std::string> chosen;
    } steps[] = {
        {1, ZelSelectAll::All, {"?", "a.mp4", "b.txt", "c.MKV"}},
        {1, ZelSelectAll::NoAll, {}},
        {1, ZelSelectAll::All, {"?", "a.mp4", "b.txt", "c.MKV"}},
    };
    for (const auto& s : steps) {
        const int before = h.reports;
        h.table->selectedAllButtonClicked();
        EXPECT_EQ(h.table->isSelectedAll, s.state);
        EXPECT_EQ(namesOf(h.table->selecedFileArray), s.chosen);
        EXPECT_EQ(h.reports, before + 1); // one per click, no rows exist here
        for (long r = 1; r < 4; ++r) EXPECT_EQ(h.checked(r), s.state == ZelSelectAll::All) << r;
        EXPECT_TRUE(h.table->selectedButton()->image().pixels() ==
                    Image::named(s.state == ZelSelectAll::All ? "ic_task_selected" : "ic_task_unselected").pixels());
    }

    // Rows checked by hand leave the box alone; unticking a file not chosen changes nothing.
    h.table->selectedAllButtonClicked(); // NoAll
    for (long r = 0; r < 4; ++r) h.cell(r)->selectedButtonClicked();
    EXPECT_EQ(h.table->isSelectedAll, ZelSelectAll::NoAll);
    EXPECT_TRUE(h.table->selectedButton()->image().pixels() == Image::named("ic_task_unselected").pixels());
    h.table->selecedFileArray.clear();
    const int before = h.reports;
    h.table->addSelectedFile(2, false);
    EXPECT_TRUE(h.table->selecedFileArray.empty());
    EXPECT_EQ(h.reports, before + 1);
    // Beyond the list: nothing at all.
    h.table->addSelectedFile(9, true);
    EXPECT_EQ(h.reports, before + 1);
}

TEST(FileChoiceTable, SelectAllWithoutFilesDoesNothing) {
    Hosted h;
    h.table->selectedAllButtonClicked();
    h.table->setTaskEntity(std::make_shared<ZelTaskEntity>());
    h.table->selectedAllButtonClicked();
    EXPECT_EQ(h.table->isSelectedAll, ZelSelectAll::None);
    EXPECT_EQ(h.reports, 0);
    EXPECT_EQ(h.table->tableView()->numberOfRows(), 0);
}

// A rebuilt task: files of the earlier run are checked, disabled and chosen on every
// configuration, in every state, and each report of theirs calls the owner once.
TEST(FileChoiceTable, ExistingFilesStayChosen) {
    Hosted h;
    h.table->setExistFilelist(FileList{file("b.txt"), file("gone.bin")});
    h.table->setTaskEntity(entityOf(filesNamed({"a.mp4", "b.txt", "c.doc"})));
    EXPECT_EQ(namesOf(h.table->selecedFileArray), (std::vector<std::string>{"a.mp4", "b.txt"}));
    EXPECT_EQ(h.reports, 2);
    EXPECT_FALSE(h.cell(1)->selectedButton()->isEnabled());
    EXPECT_TRUE(h.table->isInExistFile("gone.bin"));
    EXPECT_FALSE(h.table->isInExistFile("c.doc"));

    h.table->selectedAllButtonClicked(); // All
    h.table->selectedAllButtonClicked(); // NoAll: only the existing file comes back
    EXPECT_EQ(namesOf(h.table->selecedFileArray), std::vector<std::string>{"b.txt"});
    EXPECT_TRUE(h.checked(1));
    EXPECT_FALSE(h.checked(0));
    // Its report while configured again: once per configuration, the file once in the list.
    const int before = h.reports;
    h.table->tableView()->reloadData();
    EXPECT_EQ(h.reports, before + 1);
    EXPECT_EQ(namesOf(h.table->selecedFileArray), std::vector<std::string>{"b.txt"});
    // Clicking the disabled box's action does not uncheck it for good.
    h.table->tableView()->reloadData();
    EXPECT_TRUE(h.checked(1));
}

// Unticked videos stay unticked when their rows scroll away and back; rows never shown
// are not chosen; marks always show the chosen list.
TEST(FileChoiceTable, ChoicesFollowFilesAcrossScrolling) {
    Hosted h;
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) names.push_back("v" + std::to_string(i) + ".mp4");
    const FileList files = filesNamed(names);
    h.table->setTaskEntity(entityOf(files));
    // The rows shown at the top, then (scrolled to the end at once) those at the end
    // were configured; the rows between were never shown and stay unchosen.
    const double rowsArea = 185 - TableHeaderView::kDefaultHeight;
    const long perScreen = long(std::ceil(rowsArea / ZelFolderTableView::kRowHeight));
    EXPECT_EQ(h.table->tableView()->realizedRows().back(), 19);
    for (long r = 0; r < 20; ++r) {
        const bool shown = r < perScreen || r >= 20 - perScreen;
        EXPECT_EQ(std::count(h.table->selecedFileArray.begin(), h.table->selecedFileArray.end(),
                             files[std::size_t(r)]),
                  shown ? 1 : 0)
            << r;
    }
    h.cell(19)->selectedButtonClicked(); // untick the last video
    EXPECT_FALSE(h.checked(19));
    h.scrollTo(0);
    EXPECT_EQ(h.table->tableView()->realizedRows().front(), 0);
    h.scrollTo(10000);
    EXPECT_FALSE(h.checked(19));
    EXPECT_EQ(std::count(h.table->selecedFileArray.begin(), h.table->selecedFileArray.end(), files[19]), 0);
    // select-all, untick one, scroll it out and back: still unticked and not chosen.
    h.table->selectedAllButtonClicked();
    h.cell(18)->selectedButtonClicked();
    h.scrollTo(0);
    h.scrollTo(10000);
    EXPECT_FALSE(h.checked(18));
    EXPECT_EQ(h.table->selecedFileArray.size(), 19u);
    for (long r : h.table->tableView()->realizedRows())
        EXPECT_EQ(h.checked(r), std::count(h.table->selecedFileArray.begin(), h.table->selecedFileArray.end(),
                                           files[std::size_t(r)]) == 1)
            << r;
}

TEST(FileChoiceTable, ScrollsToTheLastRowFromSevenFiles) {
    for (const std::size_t count : {std::size_t(6), std::size_t(7)}) {
        SCOPED_TRACE(count);
        Hosted h;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count; ++i) names.push_back("f" + std::to_string(i) + ".txt");
        h.table->setTaskEntity(entityOf(filesNamed(names)));
        EXPECT_EQ(h.table->tableView()->numberOfRows(), long(count));
        EXPECT_EQ(h.table->scrollView()->scrollY() > 0, count == 7);
        const Rect visible = h.table->scrollView()->documentVisibleRect();
        EXPECT_GE(visible.maxY(), h.table->tableView()->rectOfRow(long(count) - 1).maxY());
    }
}

TEST(FileChoiceTable, LooksAsDrawn) {
    ASSERT_TRUE(support::pinnedFontsInstalled());
    Hosted h;
    FileList files = {file("movie.part1.mkv", 1.5e9), file("README", 2.5e6), file("subs.srt", 512)};
    h.table->setExistFilelist(FileList{file("README")});
    h.table->setTaskEntity(entityOf(files));
    QImage image(415, 210, QImage::Format_ARGB32);
    image.fill(Qt::white);
    h.table->render(&image);
    EXPECT_TRUE(support::matchesGolden(image, "tests/Brivano/downloadAlert/golden/file_table.png"));
}
