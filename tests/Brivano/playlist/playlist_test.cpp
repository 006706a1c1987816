// The player's play-list panel and its table on the virtual clock with the recording
// player: the status of an entry (shared with the watch-history rows), the rows' look,
// choosing rows (once per double click, again after the player moved on, an unplayable
// one only flashing), deleting a row, hover, the keys, a refresh posted from another
// thread; the panel's constraints after each slide, the clear and add buttons.
#include "PlayListSupport.hpp"
#include "support/platform_ui_peer.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelBaseButton.hpp"
#include "Brivano/classes/UI/Common/ZelBaseTextField.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Player/ZelPlayItemStatus.hpp"

#include "ui/Panels.hpp"
#include "ui/RecentDocuments.hpp"

#include <QFileDialog>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace platform::ui;
using namespace std::chrono_literals;
using brivano::rgbColor;

namespace {
using PlayList = brivano_test::PlayListFixture;
using brivano_test::PostCount;
} // namespace

// The status of an entry from its path on disk and its play address, as the play list
// and the watch-history rows compute it, and what each shows.
TEST_F(PlayList, AnEntrysStatusComesFromTheDiskAndItsPlayAddress) {
    const std::string here = makeFile("here.mp4");
    makeFile("with space.mp4");
    const std::string odd = makeFile("odd%zz.mp4");
    const std::string gone = folder() + "/gone.mp4";
    struct Case {
        const char* what;
        std::optional<std::string> fullPath, playUrl;
        int status;
    };
    const Case cases[] = {
        {"plain path on disk", here, "", 1},
        {"file URL text with %20 on disk", "file://" + folder() + "/with%20space.mp4", "", 1},
        {"missing, with a play URL", gone, "http://127.0.0.1:9909/play?infohash=AB&file_name=gone.mp4", 3},
        {"missing, empty play URL", gone, "", 2},
        {"missing, no play URL", gone, std::nullopt, 2},
        {"an escape that does not decode", odd, "", 2},
        {"no path", std::nullopt, "http://127.0.0.1:9909/play", 2},
    };
    ZelPlayListTableView table;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(brivano::playItemStatus(k.fullPath, k.playUrl), k.status);
        corbelle::ZelPlayListModel entry;
        entry.full_path = k.fullPath;
        entry.playUrl = k.playUrl;
        entry.file_name = "clip.mp4";
        list()->setPlayListArray({entry});
        table.reload();
        ASSERT_EQ(table.datasource.size(), 1u);
        EXPECT_EQ(table.datasource[0]->status, k.status);
        auto* row = dynamic_cast<ZelPlatListTableCell*>(table.viewForTableColumn("name", 0));
        ASSERT_TRUE(row);
        EXPECT_EQ(!row->shixiaoLabel->isHidden(), k.status == 2);
        EXPECT_EQ(row->titleLabel->textColor(), k.status == 2 ? rgbColor(113, 113, 113) : Color::white());
        ZelHistoryTableViewCell history({0, 0, 1008, 74}, app().downloadServices);
        history.freshenData(entry);
        EXPECT_EQ(history.playData->status, k.status);
        EXPECT_EQ(history.playBtn->isHidden(), k.status == 2);
        EXPECT_EQ(history.enableLabel->isHidden(), k.status != 2);
        EXPECT_EQ(history.openFilePathBtn->isHidden(), k.status != 1);
        EXPECT_EQ(history.fileExist, k.status == 1);
    }
}

// Names are text: decoded when they decode, shown as stored otherwise, empty without
// one; the title's tool tip is the same text.
TEST_F(PlayList, RowsShowNamesAsText) {
    const struct {
        std::optional<std::string> stored;
        std::string shown;
    } cases[] = {{"my%20clip%E7%89%87.mp4", "my clip片.mp4"}, {"100%zz.mp4", "100%zz.mp4"}, {std::nullopt, ""},
                 {"<b>x</b>.mp4", "<b>x</b>.mp4"}};
    ZelPlayListTableView table;
    for (const auto& k : cases) {
        corbelle::ZelPlayListModel entry;
        entry.full_path = folder() + "/x.mp4";
        entry.file_name = k.stored;
        list()->setPlayListArray({entry});
        table.reload();
        auto* row = dynamic_cast<ZelPlatListTableCell*>(table.viewForTableColumn("name", 0));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->titleLabel->stringValue(), k.shown);
        EXPECT_EQ(row->titleLabel->toolTip(), k.shown);
        EXPECT_EQ(table.datasource[0]->file_name, k.stored); // the item keeps the stored name
    }
}

// The playing row is blue, and each choice is one playback: a double click chooses
// once, the row chosen before plays again after the player moved on, and an
// unplayable row flashes its blue mark for 0.5 s and shows the message, playing
// nothing.
TEST_F(PlayList, ChoosingRowsPlaysThemOnceEachAndAnUnplayableRowOnlyFlashes) {
    const std::string a = makeFile("a.mp4"), b = makeFile("b.mp4");
    open(a);
    open(b);
    addTaskEntry(folder() + "/gone.mp4", "");
    table().reload();
    ASSERT_EQ(table().datasource.size(), 3u);
    EXPECT_EQ(table().currentRow, 1);
    EXPECT_EQ(cell(1)->titleLabel->textColor(), rgbColor(0, 153, 255));
    EXPECT_EQ(cell(0)->titleLabel->textColor(), Color::white());
    EXPECT_EQ(cell(2)->titleLabel->textColor(), rgbColor(113, 113, 113));
    EXPECT_FALSE(cell(2)->shixiaoLabel->isHidden());
    openPanel();

    std::size_t players = fakes.size();
    doubleClick(window(), centreOf(*cell(0)));
    ASSERT_EQ(fakes.size(), players + 1) << "a double click is one choice";
    EXPECT_EQ(brivano_test::filePathOf(fake()), a);
    EXPECT_EQ(table().selectedRow(), -1);
    EXPECT_EQ(table().currentPlay->full_path, a);
    EXPECT_EQ(table().currentRow, 0);
    EXPECT_EQ(cell(0)->titleLabel->textColor(), rgbColor(0, 153, 255));

    // The player moves on to b (its next button); a is chosen again and plays.
    advance(1s);
    c().nextBtnClick();
    EXPECT_EQ(c().fileName->full_path, b);
    players = fakes.size();
    click(window(), centreOf(*cell(0)));
    ASSERT_EQ(fakes.size(), players + 1);
    EXPECT_EQ(c().fileName->full_path, a);

    // The unplayable row: the blue mark and the message, nothing new playing.
    advance(4s);
    players = fakes.size();
    click(window(), centreOf(*cell(2)));
    EXPECT_EQ(fakes.size(), players);
    EXPECT_FALSE(cell(2)->shixiaoLabelBlue->isHidden());
    EXPECT_TRUE(cell(0)->shixiaoLabelBlue->isHidden());
    EXPECT_FALSE(c().subtitleErrorView->isHidden());
    EXPECT_EQ(c().subtitleErrorView->stringValue(), "文件不存在，无法播放");
    EXPECT_EQ(table().selectedRow(), -1);
    advance(499ms);
    EXPECT_FALSE(cell(2)->shixiaoLabelBlue->isHidden());
    advance(1ms);
    EXPECT_TRUE(cell(2)->shixiaoLabelBlue->isHidden());
}

// Deleting the playing row: it leaves the list and the table at once, playback goes
// on, the watch history hears of it once. A row without a path deletes nothing.
TEST_F(PlayList, DeletingThePlayingRowKeepsPlaybackAndTellsTheHistoryOnce) {
    const std::string a = makeFile("a.mp4"), b = makeFile("b.mp4");
    open(a);
    open(b);
    openPanel();
    PostCount posted(REFRESHHISTORYPLAYLISTNOTIFICATION2);
    const auto before = fake().calls();
    cell(1)->deleteBtn->performClick();
    EXPECT_EQ(posted.count, 1);
    ASSERT_EQ(table().datasource.size(), 1u);
    EXPECT_EQ(table().datasource[0]->full_path, a);
    EXPECT_FALSE(list()->isExsitPlayList(b));
    EXPECT_EQ(fake().calls(), before);
    EXPECT_FALSE(fake().stopped());
    EXPECT_EQ(c().fileName->full_path, b);

    auto orphan = std::make_shared<platform::ui::player::BaseItem>();
    orphan->status = 2;
    cell(0)->configure(orphan, false);
    cell(0)->deleteEntry();
    EXPECT_EQ(list()->playListArray().size(), 1u);
    EXPECT_EQ(posted.count, 1);
}

// Under the pointer a row shows its delete button (in an unplayable row's grey mark's
// place) and its row view turns (47, 47, 47); leaving brings the mark back.
TEST_F(PlayList, HoverSwapsTheMarkForTheDeleteButtonAndPaintsTheRow) {
    open(makeFile("a.mp4"));
    addTaskEntry(folder() + "/gone.mp4", "");
    table().reload();
    openPanel();
    for (long row : {0L, 1L}) {
        SCOPED_TRACE(row);
        ZelPlatListTableCell* r = cell(row);
        const bool unplayable = row == 1;
        moveTo(window(), centreOf(*r));
        EXPECT_FALSE(r->deleteBtn->isHidden());
        EXPECT_TRUE(r->shixiaoLabel->isHidden());
        EXPECT_EQ(r->superview()->layerStyle().backgroundColor, rgbColor(47, 47, 47));
        moveTo(window(), {300, 300});
        EXPECT_TRUE(r->deleteBtn->isHidden());
        EXPECT_EQ(r->shixiaoLabel->isHidden(), !unplayable);
        EXPECT_EQ(r->superview()->layerStyle().backgroundColor, Color::clear());
    }
}

// Keys pressed in the table go to the player: the arrows jump 20 s only inside the
// media; space plays and pauses.
TEST_F(PlayList, KeysInTheTableSeekInsideTheMediaAndToggle) {
    open(makeFile("a.mp4"));
    openPanel();
    window().makeFirstResponder(&table());
    auto& f = fake();
    f.length = 100000;
    const struct {
        double at;
        int key;
        std::optional<std::string> call;
    } cases[] = {{90000, keycode::RightArrow, std::nullopt},
                 {70000, keycode::RightArrow, "seek:90000"},
                 {15000, keycode::LeftArrow, std::nullopt},
                 {20000, keycode::LeftArrow, std::nullopt},
                 {25000, keycode::LeftArrow, "seek:5000"},
                 {0, keycode::Space, "pause"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.at);
        f.position = k.at;
        const std::size_t from = f.calls().size();
        key(window(), k.key);
        const std::vector<std::string> calls(f.calls().begin() + long(from), f.calls().end());
        EXPECT_EQ(calls, k.call ? std::vector<std::string>{*k.call} : std::vector<std::string>{});
    }
    // Without a controller the table does nothing with keys.
    ZelPlayListTableView loose;
    loose.keyDown(Event{.type = EventType::KeyDown, .keyCode = keycode::Space});
    EXPECT_EQ(c().isPlaying, false);
}

// The watch history's deletions reach a table from any thread: the reload runs on the
// main queue, not on the posting thread; a table gone by then is left alone.
TEST_F(PlayList, AHistoryDeletionPostedFromAnotherThreadReloadsOnTheMainQueue) {
    const std::string a = makeFile("a.mp4"), b = makeFile("b.mp4");
    list()->addPlayList(a, folder(), "a.mp4", "", "", "", "", "", "");
    list()->addPlayList(b, folder(), "b.mp4", "", "", "", "", "", "");
    auto table = std::make_unique<ZelPlayListTableView>();
    table->reload();
    ASSERT_EQ(table->datasource.size(), 2u);
    list()->deletePlayList(a);
    auto post = [] {
        std::thread([] { platform::NotificationCenter::defaultCenter().post(REFRESHHISTORYPLAYLISTNOTIFICATION); })
            .join();
    };
    post();
    EXPECT_EQ(table->datasource.size(), 2u);
    settle();
    ASSERT_EQ(table->datasource.size(), 1u);
    EXPECT_EQ(table->datasource[0]->full_path, b);
    post();
    table.reset();
    settle();
}

// The panel's frame, its table's and the tab's, and the three kept constraints, closed,
// open and closed again, and after a resize while open.
TEST_F(PlayList, EachSlideLeavesThePanelItsTableAndTheTabAnchored) {
    open(makeFile("a.mp4"));
    auto& p = c();
    struct Look {
        double panelX, tabX;
        double constants[3];
    };
    auto check = [&](const Look& l) {
        EXPECT_EQ(p.playListView->frame(), (Rect{l.panelX, (622 - 474) / 2.0, 250, 474}));
        EXPECT_EQ(p.playListScrollView->frame(), (Rect{0, 474 - 55 - 410, 250, 410}));
        EXPECT_EQ(p.hiddenBtn->frame().x, l.tabX);
        EXPECT_EQ(p.playListViewConstraints->constant, l.constants[0]);
        EXPECT_EQ(p.playListScrollViewConstraints->constant, l.constants[1]);
        EXPECT_EQ(p.hiddenBtnConstraints->constant, l.constants[2]);
        // One trailing constraint each on the view, the kept one.
        for (View* v : {p.playListView, static_cast<View*>(p.playListScrollView), static_cast<View*>(p.hiddenBtn)}) {
            int trailing = 0;
            for (const auto& k : p.view()->constraints())
                trailing += k->first == v && k->firstAttribute == LayoutAttribute::Trailing;
            EXPECT_EQ(trailing, 1);
        }
    };
    const Look closed{1080, 1066, {250, 250, 0}}, open{818, 804, {-12, -12, -262}};
    check(closed);
    // The panel's own rows.
    const struct {
        const char* name;
        Rect frame;
    } rows[] = {{"playListLabel", {16, 444, 75, 20}},
                {"playDeleteBtn", {164, 444, 22, 22}},
                {"playAddBtn", {212, 444, 22, 22}},
                {"playListLine", {0, 429, 250, 1}}};
    for (const auto& r : rows) {
        auto* v = AppFixture::view(window(), r.name);
        ASSERT_TRUE(v) << r.name;
        EXPECT_EQ(v->frame(), r.frame) << r.name;
        EXPECT_EQ(v->superview(), p.playListView);
    }
    EXPECT_EQ(p.playListTableView->controller.lock().get(), &p);
    EXPECT_EQ(p.playListScrollView->documentView(), p.playListTableView);

    p.listBtnClick();
    EXPECT_EQ(p.hiddenListView, false);
    EXPECT_EQ(p.playListViewConstraints->constant, 250); // not yet
    advance(250ms);
    EXPECT_EQ(p.playListViewConstraints->constant, 250);
    advance(250ms);
    check(open);
    window().setContentSize({1200, 700});
    settle();
    EXPECT_EQ(p.playListView->frame().x, 1200 - 262);
    EXPECT_EQ(p.hiddenBtn->frame().x, 1200 - 276);
    window().setContentSize({1080, 622});
    settle();
    p.leftBarHiddenBtnClicked();
    advance(500ms);
    check(closed);
}

// The clear button follows the list: disabled with the rest image under the pointer
// too when the list is empty; a clear disables it at once and playback goes on.
TEST_F(PlayList, TheClearButtonFollowsTheListAndClearingKeepsPlaying) {
    open(makeFile("a.mp4"));
    auto& p = c();
    openPanel();
    ASSERT_TRUE(p.playDeleteBtn->isEnabled());
    EXPECT_EQ(p.playDeleteBtn->index(), 0);
    moveTo(window(), centreOf(*p.playDeleteBtn));
    EXPECT_EQ(p.playDeleteBtn->image().pixels(), Image::named("ic_play_delete_hover.png").pixels());

    PostCount posted(REFRESHHISTORYPLAYLISTNOTIFICATION2);
    const auto before = fake().calls();
    click(*p.playDeleteBtn);
    EXPECT_FALSE(p.playDeleteBtn->isEnabled());
    EXPECT_EQ(p.playDeleteBtn->index(), 1);
    EXPECT_EQ(posted.count, 1);
    EXPECT_TRUE(list()->playListArray().empty());
    EXPECT_TRUE(p.playListTableView->datasource.empty());
    EXPECT_EQ(fake().calls(), before);
    EXPECT_FALSE(fake().stopped());
    EXPECT_EQ(p.isPlaying, true);

    moveTo(window(), {300, 300});
    moveTo(window(), centreOf(*p.playDeleteBtn));
    EXPECT_EQ(p.playDeleteBtn->image().pixels(), Image::named("ic_play_delete.png").pixels());
    // Entries from elsewhere enable it again on either notification.
    list()->addPlayList(folder() + "/b.mp4", folder(), "b.mp4", "", "", "", "", "", "");
    platform::NotificationCenter::defaultCenter().post(REFRESHHISTORYPLAYLISTNOTIFICATION);
    EXPECT_TRUE(p.playDeleteBtn->isEnabled());
}

// The add button's open panel: a sheet on the player window of the 13 video types; the
// chosen file's URL text names it (space escaped in folder and name), it plays, and an
// open list closes; cancelling changes nothing.
TEST_F(PlayList, AddingAFilePlaysItWithEscapedFieldsAndCancelChangesNothing) {
    open(makeFile("a.mp4"));
    auto& p = c();
    const auto dir = std::filesystem::path(folder()) / "My Movies";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "my clip.mp4").string();
    makeFile("My Movies/my clip.mp4");
    openPanel();
    window().makeKeyWindow();
    const std::size_t players = fakes.size();
    const auto item = p.fileName;

    p.playAddBtnClick();
    ASSERT_TRUE(p.openPanel());
    EXPECT_TRUE(p.openPanel()->isSheet());
    EXPECT_EQ(platform_ui_peer::dialog(*p.openPanel())->nameFilters().join(" ").count("*."), 13);
    static_cast<QDialog*>(platform_ui_peer::dialog(*p.openPanel()))->reject();
    settle();
    EXPECT_EQ(fakes.size(), players);
    EXPECT_EQ(p.fileName, item);
    EXPECT_EQ(p.hiddenListView, false);

    p.playAddBtnClick();
    platform_ui_peer::dialog(*p.openPanel())->setDirectory(QString::fromStdString(dir.string()));
    platform_ui_peer::dialog(*p.openPanel())
        ->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
        ->setText(QStringLiteral("my clip.mp4"));
    static_cast<QDialog*>(platform_ui_peer::dialog(*p.openPanel()))->accept();
    settle();
    ASSERT_EQ(fakes.size(), players + 1);
    const std::string url = RecentDocuments::fileURL(path);
    ASSERT_NE(url.find("My%20Movies/my%20clip.mp4"), std::string::npos) << url;
    EXPECT_EQ(p.fileName->full_path, url);
    EXPECT_EQ(p.fileName->file_name, "my%20clip.mp4");
    EXPECT_EQ(p.fileName->save_path, url.substr(0, url.rfind('/')));
    EXPECT_EQ(p.fileName->status, 0);
    EXPECT_EQ(p.fileName->insert_date, std::nullopt);
    EXPECT_EQ(p.oldPlayItem, p.fileName);
    EXPECT_EQ(brivano_test::filePathOf(fake()), "file://" + path);
    EXPECT_TRUE(list()->isExsitPlayList(url));
    EXPECT_EQ(p.hiddenListView, true);
}

// The panel, open over the video with three entries (one playing, one unplayable, one
// under the pointer), against its golden.
TEST_F(PlayList, ThePanelMatchesItsGolden) {
    ASSERT_TRUE(support::pinnedFontsInstalled());
    open(makeFile("first clip.mp4"));
    open(makeFile("second.mp4"));
    addTaskEntry(folder() + "/removed long name of a file that no longer exists.mkv", "");
    table().reload();
    openPanel();
    moveTo(window(), centreOf(*cell(0)));
    EXPECT_TRUE(matchesGolden(window(), "tests/Brivano/playlist/golden/panel.png"));
}

// The list alone in its 250-wide scroll view: the playing row, a long name cut at its
// tail, an unplayable row under the pointer flashing its blue mark, a streamed row,
// against its golden.
TEST_F(PlayList, TheListMatchesItsGolden) {
    ASSERT_TRUE(support::pinnedFontsInstalled());
    const std::string playing = makeFile("playing now.mp4");
    list()->addPlayList(playing, folder(), "playing%20now.mp4", "", "", "", "", "", "");
    list()->addPlayList(makeFile("long.mkv"), folder(), "a very long name of a film that does not fit.mkv", "", "", "",
                        "", "", "");
    addTaskEntry(folder() + "/gone.mp4", "");
    addTaskEntry(folder() + "/streamed.mp4", "http://127.0.0.1:9909/play?infohash=AB&file_name=streamed.mp4");
    Window window({0, 0, 250, 120}, WindowStyleBorderless);
    auto* scroll = new ScrollView({0, 0, 250, 120});
    scroll->setHasVerticalScroller(false);
    scroll->setBackgroundColor(rgbColor(34, 34, 34));
    auto* table = new ZelPlayListTableView();
    scroll->setDocumentView(table);
    window.contentView()->addSubview(scroll);
    window.orderFront();
    table->currentPlay = std::make_shared<platform::ui::player::BaseItem>();
    table->currentPlay->full_path = playing;
    table->reload();
    settle();
    // Chosen as a click chooses it: under the pointer (the grey mark gives way).
    auto* gone = dynamic_cast<ZelPlatListTableCell*>(table->viewAt(2));
    ASSERT_TRUE(gone);
    gone->mouseEntered(Event{.type = EventType::MouseEntered});
    table->selectRow(2);
    settle();
    EXPECT_FALSE(gone->shixiaoLabelBlue->isHidden());
    EXPECT_TRUE(matchesGolden(window, "tests/Brivano/playlist/golden/list.png"));
}
