// Download rows hosted in a small scrolled table that refreshes them on the
// framework's refresh notification: the display of each task state, the file count
// and the action strip, the play button's rules, progress and speed, the queue moves
// of the menu, delete mode, hover (also under a resting pointer while the list
// scrolls) and the rows' goldens.
#include "RowsFixture.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "support/Golden.hpp"

#include <QApplication>

#include <optional>
#include <string>
#include <vector>

using namespace brivano;
using namespace brivano::testing;
using namespace platform::ui;

namespace {
// The colours are written out as numbers, so a change of the row's palette shows up here. Blue
// marks the progress bar and the digits of the file count, grey the bar of tasks that are paused
// or waiting (states 2, 3 and 6 below).
const Color kRowBlue = rgbColor(2, 146, 243);
const Color kRowGrey = rgbColor(153, 153, 153);

// Images are compared by their pixels, so two names whose pictures are identical count as the same
// image here.
bool shows(const ZelButton& b, const char* name) { return b.defaultImage().pixels() == Image::named(name).pixels(); }

// Fresh lists holding these tasks (the rows read the number of tasks).
void listTasks(const std::vector<TaskPtr>& tasks) {
    // The manager is one shared instance, so its lists outlive a test. They are reloaded before
    // the tasks are added; without that, tasks left by an earlier test would add to the number the
    // rows read.
    auto& manager = ZelTaskManager::sharedInstance();
    manager.loadAllTasks();
    for (const auto& t : tasks) manager.addTask(t);
}
} // namespace

// Each test begins with no listed tasks. Tests whose result depends on the number of tasks call
// listTasks again before they build their table.
struct Rows : ::testing::Test {
    void SetUp() override { listTasks({}); }
};

// Each case states the whole look of one task state. The state button and the failure text are not
// opposites: state 4 shows neither, 5 and 7 show only the failure text. State 99 stands for a
// value the row has no words for; it keeps the built words but still offers 下载.
TEST_F(Rows, EachTaskStateGivesItsWordsBarSpeedOperationAndFailureText) {
    struct Case {
        std::uint64_t state;
        bool stateButton, failure;
        const char* current; // null: the words stay as built
        const char* next;
        bool blueBar, speed;
        const char* operationImage;
        const char* tip;
        bool operationShown;
    } cases[] = {
        {1, true, false, "开始", "暂停", true, true, "pasue_downloadCell", "暂停", true},
        {2, true, false, "已暂停", "开始", false, false, "star_downloadCell", "下载", true},
        {3, true, false, "等待", "开始", false, false, "retry_downloadCell", "下载", true},
        {4, false, false, nullptr, nullptr, true, true, "star_downloadCell", "下载", false},
        {5, false, true, nullptr, nullptr, true, true, "retry_downloadCell", "重试", true},
        {6, true, false, "已暂停", "开始", false, false, "retry_downloadCell", "下载", true},
        {7, false, true, nullptr, nullptr, true, true, "retry_downloadCell", "重试", true},
        {99, true, false, nullptr, nullptr, true, true, "star_downloadCell", "下载", true},
    };
    // Task, lists and table are built anew for each state, so nothing shown for one state can leak
    // into the next. The change from one state to another on a living row has its own test below.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        auto task = makeTask("http", c.state);
        listTasks({task});
        RowsTable table({task});
        CountingRow* row = table.row(0);
        ZelDownLoadInformBtn* info = row->downloadInfBtn();
        EXPECT_EQ(!info->isHidden(), c.stateButton);
        EXPECT_EQ(!row->failLabel()->isHidden(), c.failure);
        EXPECT_EQ(row->failLabel()->stringValue(), "下载失败");
        if (c.current) {
            EXPECT_EQ(info->downLoadStatusLabel()->stringValue(), c.current);
            EXPECT_EQ(info->nextStatus(), c.next);
        } else {
            // Both words are 开始 on a new button. Finding them unchanged shows that the row set no
            // words for this state.
            EXPECT_EQ(info->downLoadStatusLabel()->stringValue(), "开始");
            EXPECT_EQ(info->nextStatus(), "开始");
        }
        EXPECT_EQ(*info->progressView()->layerStyle().backgroundColor, c.blueBar ? kRowBlue : kRowGrey);
        // This reads the label's own flag, not what can be seen: in states 4, 5 and 7 the speed
        // label is unhidden while the state button around it is hidden.
        EXPECT_EQ(!info->speedLabel()->isHidden(), c.speed);
        EXPECT_TRUE(shows(*row->downloadOperationBtn(), c.operationImage));
        // The hover picture is found by adding "_hover" to the normal name, for example
        // "star_downloadCell_hover". These names are lookup keys, so they must be spelled exactly
        // as the images are.
        EXPECT_EQ(row->downloadOperationBtn()->selectedImage().pixels(),
                  Image::named(std::string(c.operationImage) + "_hover").pixels());
        EXPECT_EQ(row->downloadOperationBtn()->toolTip(), c.tip);
        EXPECT_EQ(!row->downloadOperationBtn()->isHidden(), c.operationShown);
    }
}

// Setting the state on the task is followed by a posted refresh before the row is checked. Going
// from 1 to 7 and then to 2 proves that the failure text and the state button swap in both
// directions on a row already built.
TEST_F(Rows, RefreshNotificationMovesARowFromDownloadingToFailed) {
    auto task = makeTask("http", 1);
    RowsTable table({task});
    EXPECT_FALSE(table.row(0)->downloadInfBtn()->isHidden());
    task->setDownloadState(7);
    postRefresh(task);
    EXPECT_TRUE(table.row(0)->downloadInfBtn()->isHidden());
    EXPECT_FALSE(table.row(0)->failLabel()->isHidden());
    EXPECT_EQ(table.row(0)->downloadOperationBtn()->toolTip(), "重试");
    task->setDownloadState(2);
    postRefresh(task);
    EXPECT_FALSE(table.row(0)->downloadInfBtn()->isHidden());
    EXPECT_TRUE(table.row(0)->failLabel()->isHidden());
}

TEST_F(Rows, StripWithAndWithoutFilesAndTheFileCount) {
    auto task = makeTask("bt", 1);
    RowsTable table({task});
    CountingRow* row = table.row(0);
    // The number of constraints after the first layout is the yardstick for the later refreshes: a
    // layout that added new ones without dropping the old would raise it.
    const std::size_t held = row->constraints().size();
    // Takes the items from left to right and wants each to start 9 after the right edge of the one
    // before: if one ends at 60, the next starts at 69. The first item serves only as the starting
    // edge; its own visibility is not checked.
    auto expectNineApart = [](const std::vector<View*>& items) {
        for (std::size_t i = 1; i < items.size(); ++i) {
            EXPECT_FALSE(items[i]->isHidden());
            EXPECT_DOUBLE_EQ(items[i]->frame().x, items[i - 1]->frame().maxX() + 9) << i;
        }
    };
    // The search starts at 1 because the first sub-view has nothing before it. It relies on the
    // order in which the strip's sub-views were added, and the item must be in the strip, as the
    // result is used without a null check. The cast gives both returns the same type, which the
    // lambda needs.
    auto dotBefore = [&](View* item) {
        // The "•" left of an item: the strip's sub-view just before it.
        const auto& subs = row->operationView()->subviews();
        for (std::size_t i = 1; i < subs.size(); ++i)
            if (subs[i] == item) return subs[i - 1];
        return static_cast<View*>(nullptr);
    };
    // The strip hangs on the last text shown before it: the size, or the file count when there is
    // one. It keeps its width of 400 whatever buttons it holds.
    auto expectAnchoredTo = [&](View* anchor) {
        EXPECT_DOUBLE_EQ(row->operationView()->frame().x, anchor->frame().maxX() + 27);
        EXPECT_DOUBLE_EQ(row->operationView()->frame().midY(), anchor->frame().midY());
        EXPECT_DOUBLE_EQ(row->operationView()->frame().width, 400);
    };
    // No files: 打开文件夹 • 举报 • 删除.
    expectNineApart({row->openFilePathBtn(), dotBefore(row->reportBtn()), row->reportBtn(),
                     row->operationViewSeparatorView2(), row->removeBtn()});
    EXPECT_TRUE(row->addBtn()->isHidden());
    EXPECT_TRUE(row->operationViewSeparatorView1()->isHidden());
    EXPECT_TRUE(row->addDwonLoadTFileBtn()->isHidden());
    EXPECT_TRUE(row->fileCountLabel()->isHidden());
    // The menu items exist with and without files; what changes is whether they carry an action.
    EXPECT_FALSE(row->addItem()->hasAction());
    EXPECT_FALSE(row->removeItem()->hasAction());
    expectAnchoredTo(row->sizeLabel());

    // The order matters, because one row goes through all the cases. From 12 files to 2 the text
    // gets shorter, so a blue range or a width left over from the two-digit count would be
    // noticed.
    struct Case {
        std::size_t files;
        const char* count; // null: no count shown
        int blueDigits;
    } cases[] = {{1, nullptr, 0}, {3, "(3个文件)", 1}, {12, "(12个文件)", 2}, {2, "(2个文件)", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        std::vector<FileSpec> files;
        for (std::size_t i = 0; i < c.files; ++i) files.push_back({"part" + std::to_string(i) + ".bin"});
        // A throwaway task is built just to borrow its file list. The row's own task stays the
        // same object and only its files change.
        task->setFile_list(makeTask("bt", 1, files)->file_list());
        postRefresh(task);
        // With files, the add button and its separator come in between 举报 and the second
        // separator, so the items after them must move right.
        expectNineApart({row->openFilePathBtn(), dotBefore(row->reportBtn()), row->reportBtn(),
                         row->operationViewSeparatorView1(), row->addBtn(), row->operationViewSeparatorView2(),
                         row->removeBtn()});
        EXPECT_FALSE(row->addDwonLoadTFileBtn()->isHidden());
        EXPECT_TRUE(row->addItem()->hasAction());
        EXPECT_TRUE(row->removeItem()->hasAction());
        // A single file is treated like none as far as the count goes, and the strip stays
        // anchored to the size. The add and delete actions are nevertheless there.
        if (!c.count) {
            EXPECT_TRUE(row->fileCountLabel()->isHidden());
            expectAnchoredTo(row->sizeLabel());
        } else {
            ZelLabel* count = row->fileCountLabel();
            EXPECT_FALSE(count->isHidden());
            EXPECT_EQ(count->stringValue(), c.count);
            EXPECT_EQ(count->textColor(), rgbColor(54, 56, 69));
            const AttributedString text = count->attributedStringValue();
            // Position 0 is the opening bracket, so the digits start at 1. For "(12个文件)" positions
            // 1 and 2 are blue, and position 3, the 个, has no colour of its own again.
            EXPECT_FALSE(text.colorAt(0).has_value());
            for (int i = 1; i <= c.blueDigits; ++i) EXPECT_EQ(text.colorAt(i), kRowBlue) << i;
            EXPECT_FALSE(text.colorAt(c.blueDigits + 1).has_value());
            EXPECT_EQ(text.alignment, TextAlignment::Center);
            // The expected width is measured with a separate label in the same 12 point font, so
            // no pixel width depending on the installed font has to be written down.
            ZelLabel plain({0, 0, 0, 0});
            plain.setFont(Font::system(12));
            plain.setStringValue(c.count);
            EXPECT_DOUBLE_EQ(count->frame().width, plain.fittingSize().width);
            EXPECT_DOUBLE_EQ(count->frame().x, row->sizeLabel()->frame().maxX());
            // Centred one point below the size text's centre (y grows upwards here).
            EXPECT_DOUBLE_EQ(count->frame().midY(), row->sizeLabel()->frame().midY() - 1);
            expectAnchoredTo(count);
        }
        // Constraints are replaced, never piled up.
        EXPECT_EQ(row->constraints().size(), held);
    }
    // Back to no files: the strip closes up again.
    task->setFile_list({});
    postRefresh(task);
    // The add button and the first separator must give up their room as well: the second separator
    // again follows 举报 directly, 9 after it.
    expectNineApart({row->reportBtn(), row->operationViewSeparatorView2(), row->removeBtn()});
    EXPECT_EQ(row->constraints().size(), held);
}

// Two sets of rules meet here. For bt, magnet and local_bt the button shows in any of the states
// tried unless the type is soft, and two videos change its picture. For http the task must be
// finished, and then either a type other than software or an address ending in exactly ".mp4" is
// enough.
TEST_F(Rows, PlayButtonRules) {
    struct Case {
        const char* what;
        const char* type;
        std::uint64_t state;
        std::optional<std::string> rtype;
        std::vector<FileSpec> files;
        std::optional<std::string> cacheurl;
        bool shown;
        const char* image;
    } cases[] = {
        {"bt, no video file", "bt", 1, std::nullopt, {{"a.txt"}, {"b.iso"}}, std::nullopt, true, "play_downloadCell"},
        {"bt soft", "bt", 1, std::string("soft"), {{"a.mp4"}}, std::nullopt, false, "play_downloadCell"},
        {"magnet, one video among others", "magnet", 2, std::nullopt, {{"a.MKV"}, {"n.nfo"}}, std::nullopt, true,
         "play_downloadCell"},
        {"local_bt, two videos", "local_bt", 4, std::string("movie"), {{"a.mp4"}, {"b.avi"}}, std::nullopt, true,
         "display_downloadCell"},
        {"http downloading with a type", "http", 1, std::string("movie"), {}, std::nullopt, false, "play_downloadCell"},
        {"http finished with a type", "http", 4, std::string("movie"), {}, std::nullopt, true, "play_downloadCell"},
        {"http finished soft", "http", 4, std::string("software"), {}, std::nullopt, false, "play_downloadCell"},
        {"http finished, .../a.mp4", "http", 4, std::nullopt, {}, std::string("http://h/v/a.mp4"), true,
         "play_downloadCell"},
        {"http finished, .../a.MP4", "http", 4, std::nullopt, {}, std::string("http://h/v/a.MP4"), false,
         "play_downloadCell"},
        {"http finished, .../a.mp4?t=1", "http", 4, std::nullopt, {}, std::string("http://h/v/a.mp4?t=1"), false,
         "play_downloadCell"},
        {"http finished, no extension", "http", 4, std::nullopt, {}, std::string("http://h/v/a"), false,
         "play_downloadCell"},
        {"http finished, no cacheurl", "http", 4, std::nullopt, {}, std::nullopt, false, "play_downloadCell"},
        {"ftp paused, .../a.mp4", "ftp", 2, std::nullopt, {}, std::string("ftp://h/a.mp4"), false,
         "play_downloadCell"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto task = makeTask(c.type, c.state, c.files);
        task->setRtype(c.rtype);
        task->setCacheurl(c.cacheurl);
        RowsTable table({task});
        // The picture is checked for hidden buttons too: they hold the plain play image. That
        // image also stands for no video and for one video, so only the two-video case tells the
        // pictures apart.
        EXPECT_EQ(!table.row(0)->playBtn()->isHidden(), c.shown);
        EXPECT_TRUE(shows(*table.row(0)->playBtn(), c.image));
    }
}

TEST_F(Rows, SpeedProgressSizeAndName) {
    auto task = makeTask("http", 1);
    task->setName("<b>x</b><img src=x>");
    RowsTable table({task});
    CountingRow* row = table.row(0);
    ZelDownLoadInformBtn* info = row->downloadInfBtn();
    EXPECT_EQ(info->speedLabel()->stringValue(), "1.5M/s");
    // The button is 161 wide and the speed text ends 6 inside it, so its right edge is at 155 in
    // the button's own coordinates.
    EXPECT_DOUBLE_EQ(info->speedLabel()->frame().maxX(), 161 - 6);
    EXPECT_EQ(row->sizeLabel()->stringValue(), "2.5G");
    EXPECT_EQ(row->nameLabel()->stringValue(), "<b>x</b><img src=x>");
    EXPECT_EQ(row->nameLabel()->lineBreakMode(), LineBreakMode::TruncatingTail);
    // The tip shows the name as typed, never as markup.
    EXPECT_EQ(row->nameLabel()->toolTip(), "<b>x</b><img src=x>");
    // The qualified call goes past the label's own toolTip() to the text handed to Qt. Qt treats
    // tool tips that look like markup as rich text, so the angle brackets have to arrive there
    // escaped.
    EXPECT_TRUE(row->nameLabel()->QWidget::toolTip().contains("&lt;b&gt;x&lt;/b&gt;&lt;img src=x&gt;"));
    // Progress is counted in thousandths: 500 gives 500 / 1000.0 * 161 = 80.5. The divisor has to
    // be a floating-point number, since whole-number division would turn 500 / 1000 into 0.
    for (int progress : {0, 500, 1000}) {
        task->setDownloadProgress(progress);
        postRefresh(task);
        EXPECT_DOUBLE_EQ(info->progressView()->frame().width, progress / 1000.0 * 161);
    }
    // The state button sits 99 from the right edge, 32 from the top; the operation
    // button 28 after it, centred on it.
    EXPECT_DOUBLE_EQ(info->frame().maxX(), 900 - 99);
    // With y growing upwards in a row 74 high, 32 from the top means an upper edge at 42. Across,
    // the button ends at 801 and the operation button starts at 829.
    EXPECT_DOUBLE_EQ(info->frame().maxY(), 74 - 32);
    EXPECT_DOUBLE_EQ(row->downloadOperationBtn()->frame().x, info->frame().maxX() + 28);
    EXPECT_DOUBLE_EQ(row->downloadOperationBtn()->frame().midY(), info->frame().midY());
    // The name gives way to the play button: it ends 20 before that button's left edge, and a
    // longer name is cut at its tail.
    EXPECT_DOUBLE_EQ(row->nameLabel()->frame().maxX(), row->playBtn()->frame().x - 20);
}

// A move is offered only when there is a place to go to. With three tasks, index 0 can only go
// down and index 2 can only go to the top or up; a single task is first and last at once, so all
// three moves are off.
TEST_F(Rows, QueueMovesOfferedByPlace) {
    struct Case {
        const char* what;
        std::size_t tasks, index;
        bool top, up, down;
    } cases[] = {
        {"first", 3, 0, false, false, true},
        {"middle", 3, 1, true, true, true},
        {"last", 3, 2, true, true, false},
        {"only task", 1, 0, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TaskPtr> tasks;
        for (std::size_t i = 0; i < c.tasks; ++i) tasks.push_back(makeTask("bt", 2, {}, std::int64_t(i)));
        // The lists and the table must hold the same tasks: the row's place comes from the table,
        // but whether it is the last one depends on the number of listed tasks.
        listTasks(tasks);
        RowsTable table(tasks);
        CountingRow* row = table.row(c.index);
        Menu* menu = row->rowMenu();
        EXPECT_EQ(menu->isItemEnabled(*row->moveTopItem()), c.top);
        EXPECT_EQ(menu->isItemEnabled(*row->moveUpItem()), c.up);
        EXPECT_EQ(menu->isItemEnabled(*row->moveDownItem()), c.down);
        // Opening the folder and deleting the task do not depend on the place in the queue, so
        // they stay enabled in every case.
        EXPECT_TRUE(menu->isItemEnabled(*menu->itemWithTitle("打开文件夹")));
        EXPECT_TRUE(menu->isItemEnabled(*row->rightClickDeleteTaskItem()));
    }
}

TEST_F(Rows, MenuItemsInOrder) {
    RowsTable table({makeTask("bt", 1, {{"a.mp4"}})});
    std::vector<std::string> titles;
    // Separators are written as "-", so that the grouping of the items is compared together with
    // their titles and order.
    for (const auto& item : table.row(0)->rowMenu()->items()) titles.push_back(item->isSeparator() ? "-" : item->title());
    EXPECT_EQ(titles, std::vector<std::string>(
                          {"追加文件", "删除文件", "-", "移至顶部", "上移一个", "下移一个", "-", "打开文件夹", "删除本任务"}));
}

TEST_F(Rows, DeleteModeMovesTheNameAndDisablesDeleteTaskUntilTheNextRefresh) {
    auto task = makeTask("bt", 2);
    RowsTable table({task});
    CountingRow* row = table.row(0);
    const std::size_t held = row->constraints().size();
    EXPECT_TRUE(row->deleteBtn()->isHidden());
    EXPECT_DOUBLE_EQ(row->nameLabel()->frame().x, 26);
    // The check mark is set first so that its reset can be seen: showing the button again must
    // start with nothing selected.
    row->deleteBtn()->setState(1);
    row->setDeleteBtnHidden(false);
    EXPECT_FALSE(row->deleteBtn()->isHidden());
    EXPECT_EQ(row->deleteBtn()->state(), 0);
    // The button is 14 high at y 30, so its centre is at 37, the middle of a 74 high row. The name
    // then moves from 26 to 28 + 14 + 20 = 62.
    EXPECT_EQ(row->deleteBtn()->frame(), Rect(28, 30, 14, 14));
    EXPECT_DOUBLE_EQ(row->nameLabel()->frame().x, 28 + 14 + 20);
    EXPECT_FALSE(row->rowMenu()->isItemEnabled(*row->rightClickDeleteTaskItem()));
    EXPECT_EQ(row->constraints().size(), held);
    // The refresh enables the menu item again although delete mode has not been switched off yet;
    // the call with true comes only afterwards and puts the name back at 26.
    postRefresh(task);
    EXPECT_TRUE(row->rowMenu()->isItemEnabled(*row->rightClickDeleteTaskItem()));
    row->setDeleteBtnHidden(true);
    EXPECT_DOUBLE_EQ(row->nameLabel()->frame().x, 26);
    EXPECT_EQ(row->constraints().size(), held);
}

// Follows a click from the state button to its row, which counts the calls. The button changes its
// words at once, without waiting for the task, so the refresh has the last word: state 3 brings 开始
// back, and only after the task is set to state 1 does a click reach stop.
TEST_F(Rows, StateButtonClickStartsThroughTheRowAndRefreshRestoresTheTaskWords) {
    auto task = makeTask("http", 3);
    RowsTable table({task});
    CountingRow* row = table.row(0);
    const Point at = RowsTable::centreOf(row->downloadInfBtn());
    table.move(at);
    EXPECT_FALSE(row->downloadInfBtn()->coverView()->isHidden());
    EXPECT_EQ(row->downloadInfBtn()->downLoadNextStatusLabel()->stringValue(), "开始");
    table.click(at);
    EXPECT_EQ(row->starts, 1);
    EXPECT_EQ(row->stops, 0);
    EXPECT_EQ(row->downloadInfBtn()->downLoadNextStatusLabel()->stringValue(), "暂停");
    // The task did not start: the next refresh shows its real state again.
    postRefresh(task);
    EXPECT_EQ(row->downloadInfBtn()->nextStatus(), "开始");
    task->setDownloadState(1);
    postRefresh(task);
    table.click(at);
    EXPECT_EQ(row->stops, 1);
}

// The tint belongs to the view around the row, not to the row itself, which is why superview() is
// read. Moving straight from one row to the next must clean up the first as well as mark the
// second.
TEST_F(Rows, HoverTintsTheRowAndShowsTheStrip) {
    RowsTable table({makeTask("bt", 1, {{"a.mp4"}}), makeTask("http", 2)});
    CountingRow* first = table.row(0);
    CountingRow* second = table.row(1);
    table.move(RowsTable::centreOf(first->nameLabel()));
    EXPECT_FALSE(first->operationView()->isHidden());
    EXPECT_EQ(first->superview()->layerStyle().backgroundColor, rgbColor(240, 240, 240));
    EXPECT_TRUE(second->operationView()->isHidden());
    table.move(RowsTable::centreOf(second->nameLabel()));
    EXPECT_TRUE(first->operationView()->isHidden());
    EXPECT_EQ(first->superview()->layerStyle().backgroundColor, Color::white());
    EXPECT_FALSE(second->operationView()->isHidden());
}

TEST_F(Rows, ARowScrolledUnderARestingPointerTakesTheHoverOfWhereThePointerIs) {
    std::vector<TaskPtr> tasks;
    // Eight rows of 74 make 592, more than the height of the table, so there is room to scroll.
    for (int i = 0; i < 8; ++i) tasks.push_back(makeTask("http", 2, {}, i));
    RowsTable table(tasks);
    // The pointer rests over the first row.
    table.move({300, 300 - 37});
    CountingRow* under = table.row(0);
    EXPECT_FALSE(under->operationView()->isHidden());
    // The list scrolls by one row without the pointer moving: the row now under it
    // takes the hover, the one that moved away loses it.
    table.scroll->scrollToY(74);
    // Pending Qt events are run before the check, so that hover changes waiting in the queue have
    // taken effect.
    QApplication::processEvents();
    CountingRow* now = table.row(1);
    EXPECT_FALSE(now->operationView()->isHidden());
    EXPECT_EQ(now->superview()->layerStyle().backgroundColor, rgbColor(240, 240, 240));
    EXPECT_TRUE(under->operationView()->isHidden());
    EXPECT_EQ(under->superview()->layerStyle().backgroundColor, Color::white());
}

TEST_F(Rows, RowsMatchTheirGoldens) {
    // The pictures contain text, so they can only match with the pinned fonts. ASSERT stops here
    // instead of reporting misleading picture differences.
    ASSERT_TRUE(support::pinnedFontsInstalled());
    auto downloading = makeTask("http", 1, {}, 0);
    downloading->setName("ubuntu-24.04-desktop-amd64.iso");
    downloading->setDownloadProgress(420);
    auto paused = makeTask("http", 2, {}, 1);
    paused->setName("release-notes.pdf");
    auto finished = makeTask("http", 4, {}, 2);
    finished->setName("clip.mp4");
    // The address ends in ".mp4", which makes this finished http row show its play button in the
    // picture.
    finished->setCacheurl("http://127.0.0.1/media/clip.mp4");
    auto failing = makeTask("http", 7, {}, 3);
    failing->setName("missing.bin");
    auto waiting = makeTask("http", 3, {}, 4);
    waiting->setName("archive.tar.gz");
    waiting->setDownloadProgress(0);
    // Two files bring in the count "(2个文件)", and the long name shows the cut at the tail.
    auto torrent = makeTask("bt", 1, {{"movie.mkv", 2e9}, {"movie.srt", 5e4}}, 5);
    torrent->setName("A two-file torrent with a rather long name that does not fit in the space left of the play button");
    const std::vector<TaskPtr> tasks{downloading, paused, finished, failing, waiting, torrent};
    listTasks(tasks);
    // The height 6 * 74 = 444 holds all six rows, so the picture needs no scrolling.
    RowsTable table(tasks, 900, 6 * 74);
    for (const auto& t : tasks) postRefresh(t);
    EXPECT_TRUE(support::matchesGolden(table.screenshot(), "tests/Brivano/download/golden/rows.png"));
    // Under the pointer: the torrent's row tinted with its strip, the cover over its
    // state button offering 暂停.
    table.move(RowsTable::centreOf(table.row(5)->downloadInfBtn()));
    EXPECT_TRUE(support::matchesGolden(table.screenshot(), "tests/Brivano/download/golden/rows_hover.png"));
}

// A table takes rows out of its window and puts them back as it scrolls: each time the
// row and its state button keep one tracking rectangle, over their current bounds.
TEST_F(Rows, ARowPutBackIntoAWindowKeepsOneTrackingRectangle) {
    // A plain window replaces the table here, so the row can be taken out and put back by hand.
    Window window({0, 0, 900, 74}, WindowStyleBorderless);
    window.setContentView(new View({0, 0, 900, 74}));
    auto* row = new CountingRow({0, 0, 900, 74}, brivano_test::shellDownloadServices());
    row->freshenData(makeTask("http", 1));
    for (int round = 0; round < 3; ++round) {
        window.contentView()->addSubview(row);
        // Checked in each round: tracking rectangles added on every return without dropping the
        // old one would give 2 in the second round and 3 in the third.
        EXPECT_EQ(row->trackingAreas().size(), 1u);
        EXPECT_EQ(row->trackingAreas()[0]->rect(), row->bounds());
        EXPECT_EQ(row->downloadInfBtn()->trackingAreas().size(), 1u);
        row->removeFromSuperview();
    }
    // The last round ends with the row taken out, so no parent view is left to delete it.
    delete row;
}
