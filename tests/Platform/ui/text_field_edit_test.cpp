// An editable text field in a shown window: a click gives it the keyboard, typed keys
// and an input method's commit land in stringValue(), the placeholder shows only while
// it is empty, the text set in code shows in the editor, no frame or focus ring is
// drawn, and making it read-only again keeps the text and draws it as a label.
#include "ShownWindow.hpp"

#include "ui/Controls.hpp"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <gtest/gtest.h>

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
