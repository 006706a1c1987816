// The player's subtitles on the application's screens without the engine: the
// VirtualClock moved by the test, recording players, the search stand-in answering the
// subtitle lookup. The file code against sha1sum, the reply models, the lookup's query
// and its reply, the subtitle rows and their choices, a file loaded by hand, and the
// right-click submenu.
#include "SubtitleSupport.hpp"
#include "support/platform_ui_peer.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerCalculateFileId.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerSubListData.hpp"

#include "ui/Controls.hpp"
#include "ui/Panels.hpp"

#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <filesystem>

using namespace platform::ui;
using namespace std::chrono_literals;
using brivano_test::SubEntry;
using brivano_test::subtitleBody;
using Subtitles = brivano_test::SubtitleFixture;

namespace {

std::string tempFolder() {
    const auto dir = std::filesystem::temp_directory_path() / ("brivano_subcode_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir.string();
}

// A file of `bytes` bytes of a pattern that changes after the first mebibyte when
// `tail` differs.
std::string patterned(const std::string& name, std::size_t bytes, char tail = 0) {
    const std::string path = tempFolder() + "/" + name;
    std::string data(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i)
        data[i] = i < ZelPlayerCalculateFileId::kCodeBytes ? char((i * 31 + i / 4096) & 0xFF) : char(tail + i);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return path;
}

std::string codeOf(const std::string& path) {
    ZelPlayerCalculateFileId code;
    code.filePath = path;
    return code.calculateFileId();
}

corbelle::Json parsed(const std::string& text) { return std::get<corbelle::Json>(corbelle::readJson(text)); }

} // namespace

// The file code is sha1sum of the first mebibyte, whatever the size; files equal in
// their first mebibyte share it; a folder or a missing file gives "".
TEST(SubtitleFileCode, IsTheSha1OfTheFirstMebibyte) {
    const std::size_t MiB = ZelPlayerCalculateFileId::kCodeBytes;
    for (std::size_t bytes : {std::size_t(0), std::size_t(10), MiB - 1, MiB, 3 * MiB}) {
        SCOPED_TRACE(bytes);
        const std::string path = patterned("f" + std::to_string(bytes), bytes);
        EXPECT_EQ(codeOf(path), brivano_test::referenceCode(path));
        EXPECT_EQ(codeOf(path).size(), 40u);
    }
    EXPECT_EQ(codeOf(patterned("a", 2 * MiB, 1)), codeOf(patterned("b", 2 * MiB + 5, 9)));
    EXPECT_EQ(codeOf(tempFolder()), "");
    EXPECT_EQ(codeOf(tempFolder() + "/missing"), "");
    EXPECT_EQ(ZelPlayerCalculateFileId::sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    std::filesystem::remove_all(tempFolder());
}

// The reply models: only JSON strings fill fields; the list keeps its order and is
// present (empty) without "sublist".
TEST(SubtitleReplyModels, TakeStringsOnlyAndKeepTheOrder) {
    const struct {
        const char* body;
        std::optional<std::string> autoload;
        std::size_t entries;
    } rows[] = {
        {R"({"autoload":"1","sublist":[{"id":"7","name":"a","url":"http://x/a.srt"}]})", "1", 1},
        {R"({"autoload":1,"sublist":[]})", std::nullopt, 0},
        {R"({"sublist":{"id":"7"}})", std::nullopt, 0},
        {R"({"autoload":"0"})", "0", 0},
        {R"([1,2])", std::nullopt, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        const auto entity = subtitleEntity::fromResponse({}, parsed(row.body));
        ASSERT_TRUE(entity);
        const ZelPlayerSubListData data = entity->subListData();
        EXPECT_EQ(data.autoload, row.autoload);
        ASSERT_TRUE(data.sublist);
        EXPECT_EQ(data.sublist->size(), row.entries);
    }
    const auto first = subtitleEntity::fromResponse({}, parsed(rows[0].body))->subListData().sublist->front();
    EXPECT_EQ(first->sub_ID, "7");
    EXPECT_EQ(first->sub_name, "a");
    EXPECT_EQ(first->sub_url, "http://x/a.srt");
    for (const auto* unset : {&first->sub_code, &first->sub_type, &first->language, &first->charset, &first->sub_size})
        EXPECT_FALSE(*unset);

    const auto full = subtitleEntity::fromResponse(
        {}, parsed(R"({"sublist":[{"id":"1","code":"c","name":"n","type":"t","language":"l","charset":"u",)"
                   R"("size":12,"url":"u1"},{"id":"2"},{"id":"3"}]})"))->subListData();
    ASSERT_EQ(full.sublist->size(), 3u);
    const auto& e = *full.sublist->front();
    EXPECT_EQ(e.sub_code, "c");
    EXPECT_EQ(e.sub_type, "t");
    EXPECT_EQ(e.language, "l");
    EXPECT_EQ(e.charset, "u");
    EXPECT_FALSE(e.sub_size) << "a number is not converted";
    EXPECT_EQ((*full.sublist)[1]->sub_ID, "2");
    EXPECT_EQ((*full.sublist)[2]->sub_ID, "3");
}

// The query: "cl", "name" as the server takes it (the item's file name, percent-encoded
// as the file URL has it, encoded for a URL query, then once more by the client:
// decoded once it equals Python's quote of the file name with the query set) and the
// local file's code.
TEST_F(Subtitles, TheLookupSendsTheNameAndTheLocalFileCode) {
    standIn->script(brivano_test::kSubtitlePath, {{subtitleBody("", {})}});
    const std::string names[] = {"a b&c=d%.mkv", "字幕 测试#1.mp4"};
    std::size_t n = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = fileOf(name, 1536 * 1024);
        const auto item = open(path);
        const auto seen = lookup(++n);
        ASSERT_EQ(seen.size(), n);
        auto query = seen.back().members();
        SCOPED_TRACE(seen.back().line);
        EXPECT_EQ(query["cl"], "mac_lumex");
        const std::string python = brivano_test::commandOutput(
            "python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], "
            "safe=\"!$&\\x27()*+,/:;=?@\"))' " + brivano_test::shellQuoted(*item->file_name));
        EXPECT_EQ(query["name"], python);
        EXPECT_EQ(query["filecode"], brivano_test::referenceCode(path));
        EXPECT_EQ(controller().fileID, query["filecode"]);
        EXPECT_EQ(seen.back().query.size(), 3u) << "no key twice";
    }
}

// Applying a reply: "autoload" "1" loads the first entry (web URLs only), marks row 1
// and shows "已为您匹配字幕" 100 wide for 3 s; another value only lists and shows the
// 250-wide hint; with the error overlay up the list fills and no hint shows; "1" with an
// empty list changes nothing.
TEST_F(Subtitles, ARepliedListIsAppliedWithItsHint) {
    const std::vector<SubEntry> two{{"s1", "first.srt", "简体", "http://127.0.0.1:9/first.srt"},
                                    {"s2", "second.srt", "English", "http://127.0.0.1:9/second.srt"}};
    const struct {
        const char* what;
        std::string body;
        bool errorUp;
        bool loads;
        const char* hint; // null: no hint
        double width;
    } rows[] = {
        {"autoload", subtitleBody("1", two), false, true, "已为您匹配字幕", 100},
        {"other value", subtitleBody("2", two), false, false, "已找到字幕，请选择您需要的字幕进行加载", 250},
        {"absent", subtitleBody("", two), false, false, "已找到字幕，请选择您需要的字幕进行加载", 250},
        {"error overlay up", subtitleBody("1", two), true, true, nullptr, 0},
    };
    std::size_t n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        standIn->script(brivano_test::kSubtitlePath, {{row.body}});
        open(fileOf(std::string("clip") + std::to_string(n) + ".mp4"));
        auto& c = controller();
        c.errorView->setHidden(!row.errorUp);
        lookup(++n);
        ASSERT_TRUE(listed(2));
        const auto& made = fake().calls();
        const bool loaded = std::find(made.begin(), made.end(), "setSubtitlePath:" + two[0].url) != made.end();
        EXPECT_EQ(loaded, row.loads);
        EXPECT_EQ(table().currentSelectRow, row.loads ? 1 : 0);
        if (row.loads) {
            EXPECT_EQ(c.sName, "first.srt");
            EXPECT_EQ(c.sid, "s1");
            EXPECT_EQ(c.subtitleReportTime, 0);
        }
        EXPECT_EQ(table().subtitleRowCount(), 4);
        if (row.hint) {
            EXPECT_TRUE(shown(c.subtitleErrorView));
            EXPECT_EQ(c.subtitleErrorView->stringValue(), row.hint);
            EXPECT_EQ(c.subtitleErrorView->frame().width, row.width);
            EXPECT_EQ(c.subtitleErrorView->frame().x, (c.view()->frame().width - row.width) / 2);
            advance(3s);
            EXPECT_FALSE(shown(c.subtitleErrorView));
        } else {
            EXPECT_FALSE(shown(c.subtitleErrorView));
        }
    }

    // "1" with an empty list, and a first entry naming a file or other non-web URL.
    standIn->script(brivano_test::kSubtitlePath,
                    {{subtitleBody("1", {})}, {subtitleBody("1", {{"x", "x.srt", "x", "file:///etc/passwd"}})}});
    open(fileOf("empty.mp4"));
    table().subtitleList->push_back(std::make_shared<ZelPlayerSubListItem>()); // left alone by an empty reply
    lookup(++n);
    open(fileOf("local.mp4"));
    lookup(++n);
    ASSERT_TRUE(listed(1));
    for (const auto& call : fake().calls()) EXPECT_NE(call.rfind("setSubtitlePath:", 0), 0u) << call;
    EXPECT_EQ(table().currentSelectRow, 1);
}

// A lookup that fails (500 with no JSON, nothing listening) empties the list of the
// playback that asked; a reply for an earlier playback, even of a same-named file in
// another folder, is dropped.
TEST_F(Subtitles, FailuresEmptyTheListAndStaleRepliesAreDropped) {
    standIn->script(brivano_test::kSubtitlePath, {{"<html>busy</html>", 500}});
    open(fileOf("busy.mp4"));
    table().subtitleList->push_back(std::make_shared<ZelPlayerSubListItem>());
    lookup(1);
    EXPECT_TRUE(listed(0));

    // A port nothing listens on.
    const std::string host = standIn->host();
    brivano_test::SubtitleFixture::useHost("127.0.0.1:9");
    open(fileOf("dead.mp4"));
    table().subtitleList->push_back(std::make_shared<ZelPlayerSubListItem>());
    advance(2s);
    EXPECT_TRUE(listed(0));
    brivano_test::SubtitleFixture::useHost(host);

    std::filesystem::create_directories(folder() + "/one");
    std::filesystem::create_directories(folder() + "/two");
    standIn->script(brivano_test::kSubtitlePath,
                    {{subtitleBody("2", {{"a", "a", "A", "http://127.0.0.1:9/a"}}), 200, 300},
                     {subtitleBody("2", {{"b", "b", "B1", "http://127.0.0.1:9/b"}, {"c", "c", "B2", "http://x/c"}}),
                      200, 1500}});
    open(fileOf("one/same.mkv"));
    lookup(2);
    open(fileOf("two/same.mkv"));
    lookup(3);
    ASSERT_TRUE(listed(2));
    EXPECT_EQ(table().titleOfRow(1), "B1");
}

// The rows: "隐藏字幕", the server's entries by language, the tracks, "手动载入". Each
// choice's calls to the player and report fields; the mark moves and the panel closes.
TEST_F(Subtitles, RowsSendTheirChoiceToThePlayer) {
    open(fileOf("rows.mkv"));
    auto& t = table();
    EXPECT_EQ(t.subtitleRowCount(), 2);
    EXPECT_EQ(t.titleOfRow(0), "隐藏字幕");
    EXPECT_EQ(t.titleOfRow(1), "手动载入");
    showPanel();
    t.reloadData();
    t.selectRow(1);
    ASSERT_TRUE(t.openPanel());
    EXPECT_EQ(platform_ui_peer::dialog(*t.openPanel())->nameFilters().join(" ").count("*."), 5);
    static_cast<QDialog*>(platform_ui_peer::dialog(*t.openPanel()))->reject();
    settle();
    EXPECT_EQ(t.currentSelectRow, 0) << "the last row never moves the mark";
    EXPECT_FALSE(panelOpen()) << "the panel closes when the file panel ends";

    fake().tracks = {"eng", "chi", "jpn"};
    t.subtitleList = std::vector<ZelPlayerSubListItemPtr>{};
    for (const auto& [id, name, lang, url] :
         {std::tuple{"1", "one.srt", "中文", "http://127.0.0.1:9/one.srt"}, std::tuple{"", "", "", "https://h/two.srt"}}) {
        auto item = std::make_shared<ZelPlayerSubListItem>();
        if (*id) item->sub_ID = id;
        if (*name) item->sub_name = name;
        if (*lang) item->language = lang;
        item->sub_url = url;
        t.subtitleList->push_back(item);
    }
    t.reloadData();
    EXPECT_EQ(t.subtitleRowCount(), 7);
    const struct {
        long row;
        std::vector<std::string> sent;
        int report;
        std::string sName, sid;
        std::string title;
    } rows[] = {
        {1, {"setSubtitleIndex:0", "setSubtitlePath:http://127.0.0.1:9/one.srt"}, 0, "one.srt", "1", "中文"},
        {2, {"setSubtitleIndex:0", "setSubtitlePath:https://h/two.srt"}, 0, "", "", ""},
        {3, {"setSubtitleIndex:0"}, 0, "embedded", "", "eng"},
        {4, {"setSubtitleIndex:1"}, 0, "embedded", "", "chi"},
        {5, {"setSubtitleIndex:2"}, 0, "embedded", "", "jpn"},
        {0, {"setSubtitleIndex:-1"}, 200, "", "", "隐藏字幕"},
        {1, {"setSubtitleIndex:0", "setSubtitlePath:http://127.0.0.1:9/one.srt"}, 0, "one.srt", "1", "中文"},
    };
    auto& c = controller();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        EXPECT_EQ(t.titleOfRow(row.row), row.title);
        const std::size_t before = fake().calls().size();
        showPanel();
        c.subtitleReportTime = 77;
        t.selectRow(row.row);
        const std::vector<std::string> sent(fake().calls().begin() + long(before), fake().calls().end());
        EXPECT_EQ(sent, row.sent);
        EXPECT_EQ(c.subtitleReportTime, row.report);
        EXPECT_EQ(c.sName, row.sName);
        EXPECT_EQ(c.sid, row.sid);
        EXPECT_EQ(t.currentSelectRow, row.row);
        EXPECT_EQ(t.selectedRow(), -1) << "the choice leaves no selection";
        EXPECT_FALSE(panelOpen()) << "the choice closes the panel";
        auto* cell = dynamic_cast<ZelPlayerSubtitleCell*>(t.viewAt(row.row, 0, true));
        ASSERT_TRUE(cell);
        EXPECT_FALSE(cell->titleImageView->isHidden());
    }
    EXPECT_EQ(t.titleOfRow(6), "手动载入");
    auto* last = dynamic_cast<ZelPlayerSubtitleCell*>(t.viewAt(6, 0, true));
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->titleImageView->isHidden()) << "the load row always shows its image";
    auto* other = dynamic_cast<ZelPlayerSubtitleCell*>(t.viewAt(2, 0, true));
    EXPECT_TRUE(other->titleImageView->isHidden());

    // A new playback: "隐藏字幕" marked, the list empty, and every row can be chosen.
    open(fileOf("rows2.mkv"));
    EXPECT_EQ(t.currentSelectRow, 0);
    fake().tracks = {"eng"};
    t.reloadData();
    t.selectRow(1);
    EXPECT_EQ(fake().calls().back(), "setSubtitleIndex:0");
    EXPECT_EQ(t.currentSelectRow, 1);
}

// A file loaded by hand: sent to the player as a decoded file URL, "onHand" reported;
// marked by the next reload once the player lists one more track; otherwise the mark
// stays.
TEST_F(Subtitles, AFileLoadedByHandIsMarkedOnceThePlayerListsIt) {
    open(fileOf("hand.mkv"));
    auto& t = table();
    fake().tracks = {"eng", "chi"};
    t.reloadData();
    ASSERT_EQ(t.subtitleRowCount(), 4);
    const std::string sub = fileOf("my sub.srt");
    showPanel();
    t.selectRow(3);
    ASSERT_TRUE(t.openPanel());
    auto* dialog = platform_ui_peer::dialog(*t.openPanel());
    dialog->setDirectory(QString::fromStdString(folder()));
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("my sub.srt"));
    static_cast<QDialog*>(dialog)->accept();
    settle();
    const auto& made = fake().calls();
    ASSERT_GE(made.size(), 2u);
    EXPECT_EQ(made[made.size() - 2], "setSubtitleIndex:0");
    EXPECT_EQ(made.back(), "setSubtitlePath:file://" + sub);
    EXPECT_EQ(t.needShowHand, true);
    EXPECT_EQ(t.handRow, 4);
    EXPECT_EQ(controller().sName, "onHand");
    EXPECT_EQ(t.currentSelectRow, 0);
    EXPECT_FALSE(panelOpen()) << "the panel closes when the file panel ends";

    t.reload(); // no new track yet
    EXPECT_EQ(t.currentSelectRow, 0);
    EXPECT_EQ(t.needShowHand, false);

    t.needShowHand = true;
    t.handRow = 4;
    fake().tracks.push_back("my sub");
    t.reload();
    EXPECT_EQ(t.currentSelectRow, 3);
    EXPECT_EQ(t.handRow, 0);
    t.needShowHand = true;
    t.handRow = 9;
    t.reload2();
    EXPECT_EQ(t.needShowHand, false);
    EXPECT_EQ(t.currentSelectRow, 3);
}

// A hover turns a row's title blue and leaving it white; a click on the hover overlay
// reaches the table and chooses the row.
TEST_F(Subtitles, TheHoverOverlayColoursTheTitleAndPassesClicks) {
    open(fileOf("hover.mkv"));
    auto& c = controller();
    fake().tracks = {"eng"};
    // Until the panel's place comes with its screen, the test shows it at (100, 100).
    c.tableViewScrollView->setTranslatesAutoresizingMaskIntoConstraints(true);
    c.tableViewScrollView->setFrame({100, 100, 180, 232});
    c.tableViewScrollView->setHidden(false);
    table().reloadData();
    settle();
    auto* cell = dynamic_cast<ZelPlayerSubtitleCell*>(table().viewAt(1, 0, true));
    ASSERT_TRUE(cell);
    auto& window = *app().playerWindow;
    moveTo(window, centreOf(*cell));
    EXPECT_EQ(cell->titleLabel->textColor(), brivano::rgbColor(0, 153, 255));
    moveTo(window, {10, 10});
    EXPECT_EQ(cell->titleLabel->textColor(), Color::white());
    click(window, centreOf(*cell));
    EXPECT_EQ(fake().calls().back(), "setSubtitleIndex:0");
    EXPECT_EQ(table().currentSelectRow, 1);
}

// The submenu's place beside a 132-wide menu and its state copied from the panel's
// table; a click on the strip closes the menu; a choice marks the panel's table.
TEST_F(Subtitles, TheSubmenuSitsBesideTheMenuAndWritesBackItsChoice) {
    open(fileOf("menu.mkv"));
    auto& c = controller();
    const struct {
        double x, y, width;
        double h, listBottom, stripY;
    } rows[] = {
        {500, 100, 800, 320, 0, 212},
        {500, 100, 900, 632, 0, 212},
        {500, 300, 812, 632, 152, 364}, // exactly 180 of room: right
        {500, 300, 811, 320, 152, 364},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.width);
        ZelPlayerRightClickBackgroundView backdrop({0, 0, row.width, 622});
        backdrop.controller = c.shared_from_this();
        backdrop.x = row.x;
        backdrop.y = row.y;
        backdrop.sizeX = row.width;
        backdrop.sizeY = 622;
        backdrop.createSubtitleView();
        ASSERT_TRUE(backdrop.rightClickSubtitleTableView && backdrop.rightClickSubtitleHeaderView);
        EXPECT_EQ(backdrop.rightClickSubtitleTableView->frame(), (Rect{row.h, row.listBottom, 180, 212}));
        EXPECT_EQ(backdrop.rightClickSubtitleHeaderView->frame(), (Rect{row.h, row.stripY, 180, 20}));
        EXPECT_TRUE(backdrop.rightClickSubtitleTableView->isHidden());
        EXPECT_TRUE(backdrop.rightClickSubtitleHeaderView->isHidden());
    }

    // The menu of a right click at (300, 528): its origin at (300, 300), the list
    // shown by the pointer on the "字幕" row (66, 68 in the menu).
    fake().tracks = {"eng", "chi"};
    table().currentSelectRow = 2;
    table().reloadData();
    auto& window = *app().playerWindow;
    auto openMenu = [&] {
        rightClick(window, {300, 528});
        moveTo(window, {366, 368});
    };
    openMenu();
    ASSERT_TRUE(c.rightClicking && c.rightClickBackgroundView);
    auto* list = c.rightClickBackgroundView->rightClickSubtitleTableView;
    ASSERT_TRUE(list && shown(list) && shown(c.rightClickBackgroundView->rightClickSubtitleHeaderView));
    EXPECT_EQ(list->frame(), (Rect{432, 152, 180, 212}));
    EXPECT_EQ(list->currentSelectRow, 2);
    EXPECT_EQ(list->tableView()->numberOfRows(), 4);
    click(window, centreOf(*c.rightClickBackgroundView->rightClickSubtitleHeaderView));
    EXPECT_FALSE(c.rightClicking || c.rightClickRootView || c.rightClickBackgroundView)
        << "the strip takes no clicks: the backdrop closes the menu";

    openMenu();
    ASSERT_TRUE(c.rightClickBackgroundView);
    list = c.rightClickBackgroundView->rightClickSubtitleTableView;
    list->tableView()->selectRow(1);
    EXPECT_EQ(list->tableView()->selectedRow(), -1);
    EXPECT_EQ(fake().calls().back(), "setSubtitleIndex:0");
    EXPECT_EQ(table().currentSelectRow, 1) << "the panel's table keeps the mark";
    EXPECT_FALSE(c.rightClicking || c.rightClickRootView || c.rightClickBackgroundView) << "the choice closes the menu";
    EXPECT_EQ(c.subtitleViewHidden, true) << "the bar's panel stays closed";
    settle();
}
