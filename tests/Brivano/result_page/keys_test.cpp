// The page's own search box: suggestion answers and the drop-down shown, the arrow keys
// and Return, the history's deletions, the key log and the background click.
#include "ResultPageFixture.hpp"

#include "ui/Event.hpp"
#include "ui/Window.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

namespace brivano_test {
namespace {

using namespace brivano;
namespace ui = platform::ui;

class ResultPageKeys : public ResultPageFixture {
protected:
    QLineEdit* editor() { return page->searchField()->textField()->editor(); }
    ui::Event keyEvent(int code) {
        ui::Event e;
        e.type = ui::EventType::KeyUp;
        e.keyCode = code;
        e.window = &mainWindow();
        return e;
    }
};

TEST_F(ResultPageKeys, TypingDownAndReturnSearchTheHighlightedSuggestion) {
    Page& p = open(mindEntry("start"), SearchFrom::HISTORY, "start");
    scriptAnswers({{cuewordBody({"sa", "sb", "sc"}), 200, 0, 0}, {cuewordBody({"sa", "sb", "sc"}), 200, 0, 0}});
    click(*p.searchField()->textField());
    ASSERT_EQ(QApplication::focusWidget(), editor());
    editor()->selectAll();
    QTest::keyClicks(editor(), QStringLiteral("s"));
    ASSERT_TRUE(waitFor([&] { return mindShown() && p.keyword == "s"; }));
    // The insertion point goes back one place: the arrows must not move it.
    QTest::keyClick(editor(), Qt::Key_Left);
    QTest::keyClicks(editor(), QStringLiteral("x"));
    ASSERT_TRUE(waitFor([&] { return p.keyword == "xs"; }));
    const int cursor = editor()->cursorPosition();
    QTest::keyClick(editor(), Qt::Key_Down);  // onto the first row
    QTest::keyClick(editor(), Qt::Key_Down);
    EXPECT_EQ(editor()->cursorPosition(), cursor);
    EXPECT_EQ(editor()->text(), QStringLiteral("xs"));
    ASSERT_TRUE(p.searchMindTable()->selectEntity);
    EXPECT_EQ(p.searchMindTable()->selectEntity->name, std::optional<std::string>("sb"));
    QTest::keyClick(editor(), Qt::Key_Return);
    EXPECT_EQ(web().requests().back(), webSearchAddress("sb"));
    EXPECT_EQ(p.resourceFrom, SearchFrom::INPUT);
    EXPECT_EQ(storedNames().front(), "sb");
    EXPECT_FALSE(mindShown());
    EXPECT_FALSE(historyShown());
}

TEST_F(ResultPageKeys, WhichDropDownAnAnswerShows) {
    struct Case {
        const char* what;
        bool historyShownBefore;
        std::vector<std::string> suggestions;
        bool isEmpty;
        bool mindAfter, historyAfter;
    };
    const std::vector<Case> cases = {
        {"suggestions", true, {"a"}, false, true, false},
        {"an emptied box", false, {}, true, false, true},
        {"no suggestions for a text, history shown", true, {}, false, false, true},
        {"no suggestions for a text, history hidden", false, {}, false, false, false},
    };
    storeSearches(2);
    Page& p = open(mindEntry("start"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        p.searchMindTable()->setHidden(true);
        p.searchHistoryTable()->setHidden(!c.historyShownBefore);
        const auto a = mindAnswer(c.suggestions);
        p.requestDataFinish(c.suggestions.empty() ? nullptr : &a, c.isEmpty);
        EXPECT_EQ(mindShown(), c.mindAfter);
        EXPECT_EQ(historyShown(), c.historyAfter);
    }
    // With no stored history an emptied box shows nothing.
    p.deleteAllHistory();
    p.requestDataFinish(nullptr, true);
    EXPECT_FALSE(historyShown());
    // "搜索" while the history shows is ignored.
    storeSearches(1, "again");
    p.requestDataFinish(nullptr, true);
    ASSERT_TRUE(historyShown());
    const auto before = web().requests();
    click(*p.searchField()->searchButton());
    EXPECT_EQ(web().requests(), before);
}

TEST_F(ResultPageKeys, ReturnOnTheHistory) {
    storeSearches(3, "h");
    Page& p = open(mindEntry("start"));
    p.requestDataFinish(nullptr, true);
    ASSERT_TRUE(historyShown());
    // No entry highlighted: nothing.
    const auto before = web().requests();
    p.keyUp(keyEvent(ui::keycode::Return));
    EXPECT_EQ(web().requests(), before);
    // Down moves onto an entry, Return searches it with the origin history.
    p.doCommandBySelector("moveDown:", keyEvent(ui::keycode::DownArrow));
    p.doCommandBySelector("moveDown:", keyEvent(ui::keycode::DownArrow));
    ASSERT_TRUE(p.searchHistoryTable()->currentEntity);
    const std::string chosen = *p.searchHistoryTable()->currentEntity->name;
    p.keyUp(keyEvent(ui::keycode::Return));
    EXPECT_EQ(web().requests().back(), webSearchAddress(chosen));
    EXPECT_EQ(p.resourceFrom, SearchFrom::HISTORY);
    EXPECT_FALSE(historyShown());
}

TEST_F(ResultPageKeys, DeletingHistoryEntries) {
    storeSearches(2, "d");
    Page& p = open(mindEntry("start"));
    p.requestDataFinish(nullptr, true);
    ASSERT_TRUE(historyShown());
    auto& defaults = platform::UserDefaults::standard();
    // Outside the list: nothing changes.
    for (long index : {-1L, 2L, 99L}) {
        p.searchHistoryTable()->deleteAction(index);
        EXPECT_EQ(storedNames(), (std::vector<std::string>{"d1", "d0"})) << index;
    }
    p.searchHistoryTable()->deleteAction(0);
    EXPECT_EQ(namesOf(p.searchHistoryTable()->dataSourceArray()), std::vector<std::string>{"d0"});
    EXPECT_TRUE(historyShown());
    p.searchHistoryTable()->deleteAction(0);
    EXPECT_FALSE(historyShown());
    const auto stored = defaults.object(ZelSearchHistoryHelper::kHistoryKey);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->arrayValue());
    EXPECT_TRUE(stored->arrayValue()->empty());
    // Clearing all leaves no value.
    storeSearches(1, "e");
    p.requestDataFinish(nullptr, true);
    p.searchHistoryTable()->deleteAllAction();
    EXPECT_FALSE(historyShown());
    EXPECT_FALSE(defaults.object(ZelSearchHistoryHelper::kHistoryKey));
}

TEST_F(ResultPageKeys, OnlyTheKeysThePageHandlesAreLogged) {
    Page& p = open(mindEntry("start"));
    const std::vector<std::pair<int, bool>> cases = {
        {ui::keycode::Return, true}, {ui::keycode::DownArrow, true}, {ui::keycode::UpArrow, true},
        {ui::keycode::A, false},     {ui::keycode::Space, false},    {ui::keycode::Delete, false},
        {ui::keycode::LeftArrow, false},
    };
    for (const auto& [code, logged] : cases) {
        ::testing::internal::CaptureStdout();
        p.keyUp(keyEvent(code));
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(!log.empty(), logged) << code << ": " << log;
        if (logged) EXPECT_NE(log.find("]:" + std::to_string(code) + "\n"), std::string::npos) << log;
    }
}

TEST_F(ResultPageKeys, ABackgroundClickHidesBothDropDownsAndEndsEditing) {
    storeSearches(1);
    Page& p = open(mindEntry("start"));
    click(*p.searchField()->textField());
    ASSERT_EQ(QApplication::focusWidget(), editor());
    p.requestDataFinish(nullptr, true);
    p.historyButtonClicked();
    ASSERT_TRUE(historyShown());
    // The web view of this test is a plain view: the click reaches the page.
    const ui::Rect r = p.webView()->convertRect(p.webView()->bounds(), nullptr);
    click(mainWindow(), {r.x + 40, r.y + 40});
    EXPECT_FALSE(historyShown());
    EXPECT_FALSE(mindShown());
    EXPECT_EQ(p.webToolBar(), nullptr);
    EXPECT_NE(QApplication::focusWidget(), editor());
}

}  // namespace
}  // namespace brivano_test
