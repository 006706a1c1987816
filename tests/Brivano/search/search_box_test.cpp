// The search box in a window of its own: its layout at the width boundary, what it
// hands to its field, and the suggestion requests and reports of the field against
// the search stand-in (typed keys, input-method commits, focus, text set in code),
// and the arrows moving a suggestion drop-down filled by the answers.
#include "SearchBoxFixture.hpp"

#include "Brivano/classes/UI/Search/Views/ZelSearchField.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSearchMindTableView.hpp"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace brivano_test {
namespace {

using brivano::ZelSearchField;
namespace ui = platform::ui;

// What the box's dataCallBack heard.
struct Report {
    std::optional<std::vector<std::string>> names;  // none: no entity
    bool isEmpty;
    std::string keyword;
    bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Report& r) {
    os << "{";
    if (r.names)
        for (const auto& n : *r.names) os << n << ",";
    else
        os << "no entity";
    return os << " empty=" << r.isEmpty << " keyword=" << r.keyword << "}";
}

void commit(QLineEdit* editor, const QString& text) {
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(editor, &event);
}

class SearchBox : public SearchBoxFixture {
protected:
    // A 641 x 38 box (the home screen's) in a window of its own, recording its reports.
    ZelSearchField* makeBox(double width = 641) {
        auto& w = host(width + 40, 100);
        auto* box = new ZelSearchField({20, 40, width, 38});
        w.add(box);
        box->setDataCallBack([this](const corbelle::ZelSearchMindResultEntity* data, bool isEmpty, const std::string& keyword) {
            Report r{std::nullopt, isEmpty, keyword};
            if (data) {
                r.names.emplace();
                for (const auto& e : data->resourcelist.value_or(std::vector<corbelle::ZelSearchMindEntity>{}))
                    r.names->push_back(e.name.value_or("?"));
            }
            reports.push_back(r);
        });
        settle();
        return box;
    }
    void focus(ZelSearchField* box) {
        click(*box->textField());
        ASSERT_EQ(QApplication::focusWidget(), box->textField()->editor());
    }

    std::vector<Report> reports;
};

TEST_F(SearchBox, ButtonWidthAndTruncationFollowTheWidthAtCreation) {
    struct Case {
        double width;
        ui::Rect button;
        ui::Rect field;
        ui::LineBreakMode mode;
    };
    const Case cases[] = {
        {499, {418, 0, 81, 38}, {14, 0, 395, 38}, ui::LineBreakMode::TruncatingTail},
        {500, {410, 0, 90, 38}, {14, 0, 396, 38}, ui::LineBreakMode::Clipping},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        ZelSearchField box({0, 0, c.width, 38});
        EXPECT_EQ(box.searchButton()->frame(), c.button);
        EXPECT_EQ(box.searchButton()->title(), "搜索");
        EXPECT_EQ(box.searchButton()->autoresizingMask(), unsigned(ui::ViewMinXMargin));
        EXPECT_EQ(box.textField()->frame(), c.field);
        EXPECT_EQ(box.textField()->autoresizingMask(), unsigned(ui::ViewWidthSizable | ui::ViewMaxXMargin));
        EXPECT_EQ(box.textField()->lineBreakMode(), c.mode);
        EXPECT_EQ(box.textField()->placeholderString(), "搜索你喜欢的");
        EXPECT_TRUE(box.textField()->refusesFirstResponder());
    }
}

TEST_F(SearchBox, TextTitleButtonAndClearDoNotAsk) {
    auto* box = makeBox();
    int searches = 0;
    box->searchButtonClicked();  // no action: nothing
    box->searchBeginAction = [&] { ++searches; };
    click(*box->searchButton());
    EXPECT_EQ(searches, 1);

    for (const std::optional<std::string>& title : {std::optional<std::string>("周杰伦"), std::optional<std::string>(""),
                                                     std::optional<std::string>()}) {
        box->setTextTitle(title);
        EXPECT_EQ(box->textField()->stringValue(), "周杰伦");
    }
    box->clearTextField();
    EXPECT_EQ(box->textField()->stringValue(), "");
    // Neither the title nor the clearing asked: the first request is the one taking the
    // keyboard makes, then the typed one. The client sends each on a connection of its
    // own, so the typing waits for the first to arrive: otherwise either may reach the
    // stand-in first.
    focus(box);
    EXPECT_EQ(waitForKeywords(1), (std::vector<std::string>{""}));
    QTest::keyClicks(box->textField()->editor(), QStringLiteral("x"));
    EXPECT_EQ(waitForKeywords(2), (std::vector<std::string>{"", "x"}));
    EXPECT_TRUE(reports.size() >= 1 && reports[0] == (Report{std::nullopt, true, ""}));
}

TEST_F(SearchBox, TypedTextAndCommitsAskAndOnlyTheCurrentAnswerIsReported) {
    // "a" is answered last, after "ab" and after "ab电影".
    scriptAnswers({{cuewordBody({}), 200, 0, 0},
                   {cuewordBody({"a1", "a2"}), 200, 1500, 0},
                   {cuewordBody({"ab1", "ab2", "ab3"}), 200, 0, 0},
                   {cuewordBody({"film"}), 200, 3000, 0}});
    auto* box = makeBox();
    focus(box);
    QLineEdit* editor = box->textField()->editor();
    EXPECT_EQ(waitForKeywords(1), (std::vector<std::string>{""}));  // taking the keyboard asks
    reports.clear();
    QTest::keyClicks(editor, QStringLiteral("a"));
    waitForKeywords(2);
    QTest::keyClicks(editor, QStringLiteral("b"));
    ASSERT_TRUE(waitFor([&] { return !reports.empty(); }));
    commit(editor, QStringLiteral("电影"));
    EXPECT_EQ(waitForKeywords(4), (std::vector<std::string>{"", "a", "ab", "ab电影"}));
    ASSERT_TRUE(waitFor([&] { return reports.size() >= 2; }));
    EXPECT_EQ(reports, (std::vector<Report>{{std::vector<std::string>{"ab1", "ab2", "ab3"}, false, "ab"},
                                             {std::vector<std::string>{"film"}, false, "ab电影"}}));
}

TEST_F(SearchBox, EmptyTextsReportAtOnceAndAskAnyway) {
    auto* box = makeBox();
    focus(box);
    QLineEdit* editor = box->textField()->editor();
    struct Case {
        QString text;  // "" : typed "x", then deleted
        bool emptyReport;
    };
    const Case cases[] = {{"", true}, {" ", true}, {"  ", false}, {"\t", false}, {" a", false}};
    std::size_t asked = waitForKeywords(1).size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        box->textField()->setStringValue(c.text.isEmpty() ? "x" : "");
        editor->end(false);
        reports.clear();
        if (c.text.isEmpty())
            QTest::keyClick(editor, Qt::Key_Backspace);
        else
            commit(editor, c.text);
        EXPECT_EQ(reports.size(), c.emptyReport ? 1u : 0u);
        if (c.emptyReport) {
            EXPECT_EQ(reports[0], (Report{std::nullopt, true, ""}));
        }
        const auto keywords = waitForKeywords(asked + 1);
        ASSERT_EQ(keywords.size(), asked + 1);
        EXPECT_EQ(keywords.back(), c.text.toStdString());
        asked = keywords.size();
    }
    // The keyboard leaves and comes back with the text unchanged: asked again.
    editor->clearFocus();
    settle();
    focus(box);
    const auto keywords = waitForKeywords(asked + 1);
    EXPECT_EQ(keywords.back(), " a");
}

TEST_F(SearchBox, NoReportForAFailedOrEmptyAnswerAndALaterCallBackTakesOver) {
    scriptAnswers({{cuewordBody({"x"}, "500"), 200, 0, 0}, {cuewordBody({}), 200, 0, 0}, {cuewordBody({"new"}), 200, 0, 0}});
    auto* box = makeBox();
    focus(box);  // asks for "" (answered with retcode 500)
    QLineEdit* editor = box->textField()->editor();
    QTest::keyClicks(editor, QStringLiteral("q"));  // answered with an empty list
    waitForKeywords(2);
    std::vector<std::string> later;
    box->setDataCallBack([&](const corbelle::ZelSearchMindResultEntity* data, bool, const std::string& keyword) {
        later.push_back(keyword + ":" + (data ? data->resourcelist->front().name.value_or("") : ""));
    });
    QTest::keyClicks(editor, QStringLiteral("w"));
    ASSERT_TRUE(waitFor([&] { return !later.empty(); }));
    EXPECT_EQ(later, (std::vector<std::string>{"qw:new"}));
    // The first callback heard the empty report only.
    EXPECT_EQ(reports, (std::vector<Report>{{std::nullopt, true, ""}}));
}

TEST_F(SearchBox, ArrowKeysReachTheDelegateAndTheInsertionPointStays) {
    auto* box = makeBox();
    std::vector<std::string> commands;
    box->setDelegate({[&](ui::TextField&, const std::string& selector, const ui::Event&) {
        commands.push_back(selector);
        return selector == "moveUp:" || selector == "moveDown:";
    }});
    focus(box);
    QLineEdit* editor = box->textField()->editor();
    QTest::keyClicks(editor, QStringLiteral("abc"));
    editor->setCursorPosition(1);
    for (Qt::Key k : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up}) QTest::keyClick(editor, k);
    EXPECT_EQ(commands, (std::vector<std::string>{"moveDown:", "moveDown:", "moveUp:"}));
    EXPECT_EQ(editor->cursorPosition(), 1);
}

TEST_F(SearchBox, AnswersFillTheSuggestionsAndArrowsMoveThem) {
    // The stand-in answers in arrival order: a request of an earlier test that arrives
    // after the script is laid (a loaded machine) takes the first answer, so the answers
    // after it all carry the three suggestions. The typed "a" is sent only once the
    // request taking the keyboard made has arrived (each comes on a connection of its
    // own, and "a" first would take the empty answer), and the test waits for the
    // answer the box reports for "a".
    const corbelle::test::ScriptedReply three{cuewordBody({"a1", "a2", "a3"}), 200, 0, 0};
    scriptAnswers({{cuewordBody({}), 200, 0, 0}, three, three, three});
    auto* box = makeBox();
    // The owner's part: answers fill the drop-down under the box, the arrows go to it.
    auto* mind = new brivano::ZelSearchMindTableView({20, 10, 641, 30});
    windows.back()->add(mind);
    std::string filledFor;
    box->setDataCallBack([&](const corbelle::ZelSearchMindResultEntity* data, bool, const std::string& keyword) {
        if (!data) return;
        mind->setDataSourceArray(data->resourcelist);
        mind->tableView()->deselectAll();
        mind->tableView()->selectRow(0);
        filledFor = keyword;
    });
    box->setDelegate({[&](ui::TextField&, const std::string& selector, const ui::Event& key) {
        if (selector != "moveUp:" && selector != "moveDown:") return false;
        mind->tableView()->keyDown(key);
        return true;
    }});
    focus(box);
    ASSERT_TRUE(waitFor([&] {
        const auto asked = keywordsAsked();
        return std::find(asked.begin(), asked.end(), "") != asked.end();
    }));
    QLineEdit* editor = box->textField()->editor();
    QTest::keyClicks(editor, QStringLiteral("a"));
    ASSERT_TRUE(waitFor([&] { return filledFor == "a" && mind->tableView()->numberOfRows() == 3; }))
        << "filled for \"" << filledFor << "\"";
    EXPECT_EQ(mind->frame(), (ui::Rect{20, 40 - 104, 641, 104}));
    const auto greyRow = [&] {
        long found = -1;
        for (long r = 0; r < 3; ++r)
            if (auto* row = mind->tableView()->rowViewAtRow(r);
                row && row->layerStyle().backgroundColor == ui::Color::rgb255(240, 240, 240))
                found = r;
        return found;
    };
    EXPECT_EQ(greyRow(), 0);
    for (auto [key, row, name] : {std::tuple{Qt::Key_Down, 1L, "a2"}, {Qt::Key_Down, 2L, "a3"}, {Qt::Key_Up, 1L, "a2"}}) {
        QTest::keyClick(editor, key);
        EXPECT_EQ(greyRow(), row);
        EXPECT_EQ(mind->selectEntity->name, name);
        EXPECT_EQ(editor->cursorPosition(), 1);
    }
}

TEST_F(SearchBox, LooksAsTheGolden) {
    auto* box = makeBox();
    box->setTextTitle("周杰伦的歌");
    settle();
    EXPECT_TRUE(matchesGolden(windows.back()->window, "tests/Brivano/search/golden/search_box.png"));
}

}  // namespace
}  // namespace brivano_test
