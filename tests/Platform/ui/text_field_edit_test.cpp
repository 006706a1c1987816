// An editable text field in a shown window: a click gives it the keyboard, typed keys
// and an input method's commit land in stringValue(), the placeholder shows only while
// it is empty, the text set in code shows in the editor, no frame or focus ring is
// drawn, and making it read-only again keeps the text and draws it as a label; its
// reports of user edits and focus gains, a field that Tab skips, and the editor
// commands offered to the delegate.
#include "ShownWindow.hpp"

#include "ui/Controls.hpp"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace platform::ui;

namespace {
// Whether any pixel of the field's part of the image differs from white.
bool inked(const QImage& image, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) != QColor(Qt::white)) return true;
    return false;
}
} // namespace

TEST(EditableTextField, TypingAndInputMethodCommitsAreItsValue) {
    platform_ui_test::Shown shown({300, 100});
    auto* field = new TextField({20, 40, 200, 25});
    field->setPlaceholderString("请写下您的反馈意见");
    field->setEditable(true);
    shown.window.contentView()->addSubview(field);
    QApplication::processEvents();

    QLineEdit* editor = field->editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(field->isEditable());
    EXPECT_FALSE(editor->hasFrame());
    EXPECT_FALSE(editor->testAttribute(Qt::WA_MacShowFocusRect));
    EXPECT_EQ(editor->placeholderText().toStdString(), "请写下您的反馈意见");
    EXPECT_EQ(editor->geometry(), QRect(0, 0, 200, 25));

    // A click gives the field the keyboard; keys typed there are its value.
    QTest::mouseClick(shown.qt(), Qt::LeftButton, {}, shown.at({120, 52}));
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), editor);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("spam  "));
    EXPECT_EQ(field->stringValue(), "spam  ");

    // An input method's commit (as a Chinese input method sends it) adds its text.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("盗版"));
    QApplication::sendEvent(editor, &commit);
    EXPECT_EQ(field->stringValue(), "spam  盗版");

    // Text set in code is shown by the editor and read back.
    field->setStringValue("QQ 12345");
    EXPECT_EQ(editor->text().toStdString(), "QQ 12345");
    EXPECT_EQ(field->stringValue(), "QQ 12345");
}

TEST(EditableTextField, PlaceholderOnlyWhileEmptyAndReadOnlyAgainKeepsTheText) {
    platform_ui_test::Shown shown({300, 100});
    auto* field = new TextField({20, 40, 200, 25});
    shown.window.contentView()->addSubview(field);
    field->setEditable(true);
    QApplication::processEvents();
    const QRect area(20, 100 - 65, 200, 25);

    // Empty without a placeholder: nothing drawn (no frame, no ring).
    EXPECT_FALSE(inked(shown.render(), area));
    field->setPlaceholderString("QQ/Email/电话");
    EXPECT_TRUE(inked(shown.render(), area));
    field->setTextColor(Color::black());
    field->setStringValue("x");
    EXPECT_EQ(field->editor()->palette().color(QPalette::Text), QColor(Qt::black));

    // The frame follows the field.
    field->setFrame({20, 40, 240, 30});
    QApplication::processEvents();
    EXPECT_EQ(field->editor()->geometry(), QRect(0, 0, 240, 30));

    // Read-only again: the editor goes, the text stays and is drawn by the field.
    field->setEditable(false);
    EXPECT_EQ(field->editor(), nullptr);
    EXPECT_EQ(field->stringValue(), "x");
    EXPECT_TRUE(inked(shown.render(), QRect(20, 100 - 70, 240, 30)));
}

namespace {
// A field that counts its edit reports and first-responder calls.
struct CountingField : TextField {
    using TextField::TextField;
    std::vector<std::string> edits;
    int becomes = 0;
    bool accept = true;
    void textDidChange() override { edits.push_back(stringValue()); }
    bool becomeFirstResponder() override {
        ++becomes;
        return accept;
    }
};

// A view that records the key-ups the chain brings to it.
struct KeyUpSink : View {
    using View::View;
    std::vector<int> keyUps;
    void keyUp(const Event& e) override { keyUps.push_back(e.keyCode); }
};
} // namespace

TEST(EditableTextField, ReportsUserEditsOnlyAndEveryFocusGain) {
    platform_ui_test::Shown shown({300, 100});
    auto* field = new CountingField({20, 40, 200, 25});
    field->setEditable(true);
    shown.window.contentView()->addSubview(field);
    QApplication::processEvents();

    QTest::mouseClick(shown.qt(), Qt::LeftButton, {}, shown.at({120, 52}));
    QApplication::processEvents();
    EXPECT_EQ(field->becomes, 1);
    QLineEdit* editor = field->editor();
    QTest::keyClicks(editor, QStringLiteral("ab"));
    QTest::keyClick(editor, Qt::Key_Backspace);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("电影"));
    QApplication::sendEvent(editor, &commit);
    editor->selectAll();
    editor->copy();
    editor->end(false);
    editor->paste();
    EXPECT_EQ(field->edits, (std::vector<std::string>{"a", "ab", "a", "a电影", "a电影a电影"}));

    // Text set in code is no edit.
    field->setStringValue("set in code");
    EXPECT_EQ(field->edits.size(), 5u);

    // The focus leaves and comes back: asked again; a refusal gives the focus up.
    editor->clearFocus();
    field->accept = false;
    QTest::mouseClick(shown.qt(), Qt::LeftButton, {}, shown.at({120, 52}));
    QApplication::processEvents();
    EXPECT_EQ(field->becomes, 2);
    EXPECT_FALSE(editor->hasFocus());
}

TEST(EditableTextField, ARefusingFieldIsSkippedByTabButTakesAClick) {
    platform_ui_test::Shown shown({300, 120});
    auto* first = new TextField({20, 80, 200, 25});
    auto* refusing = new TextField({20, 45, 200, 25});
    auto* last = new TextField({20, 10, 200, 25});
    for (auto* f : {first, refusing, last}) {
        f->setEditable(true);
        shown.window.contentView()->addSubview(f);
    }
    refusing->setRefusesFirstResponder(true);
    EXPECT_TRUE(refusing->refusesFirstResponder());
    QApplication::processEvents();

    first->editor()->setFocus();
    QTest::keyClick(first->editor(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), last->editor());
    QTest::mouseClick(shown.qt(), Qt::LeftButton, {}, shown.at({120, 57}));
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), refusing->editor());
}

TEST(EditableTextField, EditorCommandsGoToTheDelegateFirstAndKeyUpsUpTheChain) {
    platform_ui_test::Shown shown({300, 100});
    auto* sink = new KeyUpSink({0, 0, 300, 100});
    shown.window.contentView()->addSubview(sink);
    auto* field = new TextField({20, 40, 200, 25});
    field->setEditable(true);
    sink->addSubview(field);
    QApplication::processEvents();

    std::vector<std::pair<std::string, int>> commands;
    field->setDelegate({[&](TextField& f, const std::string& selector, const Event& key) {
        EXPECT_EQ(&f, field);
        EXPECT_EQ(key.type, EventType::KeyDown);
        commands.emplace_back(selector, key.keyCode);
        return selector == "moveUp:" || selector == "moveDown:" || selector == "moveLeft:";
    }});
    QLineEdit* editor = field->editor();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("abc"));
    editor->setCursorPosition(1);

    struct Case {
        Qt::Key key;
        const char* selector;
        int cursorAfter;
    };
    const Case cases[] = {
        {Qt::Key_Down, "moveDown:", 1},  {Qt::Key_Up, "moveUp:", 1},     {Qt::Key_Left, "moveLeft:", 1},
        {Qt::Key_Right, "moveRight:", 2}, {Qt::Key_Return, "insertNewline:", 2}, {Qt::Key_End, "moveToEndOfLine:", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        commands.clear();
        sink->keyUps.clear();
        QTest::keyClick(editor, c.key);
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].first, c.selector);
        EXPECT_EQ(commands[0].second, keyCodeFor(QKeyEvent(QEvent::KeyPress, c.key, Qt::NoModifier)));
        EXPECT_EQ(editor->cursorPosition(), c.cursorAfter);
        // The editor has no use for a key-up: it goes on along the chain.
        EXPECT_EQ(sink->keyUps.size(), 1u);
    }
    // Plain letters are no commands.
    commands.clear();
    QTest::keyClick(editor, Qt::Key_X);
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(field->stringValue(), "abcx");
}
