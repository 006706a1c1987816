// What Qt's accessibility reports for the painted controls: role, name, value, state
// and the press action, as a screen reader would ask through QAccessible.
#include "ui/Controls.hpp"

#include <QAccessible>
#include <QAccessibleInterface>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace platform::ui;

// One table drives the test: the loop builds a row's control, asks Qt for its accessible
// interface, and compares what it says with the row. Read together, the rows fix where a name
// comes from. An accessibility label wins over the title and over the tool tip, a label's own text
// is its name, and a tool tip names a control that has no text.
TEST(Accessible, EachPaintedControlGivesItsRoleAndName) {
    struct Case {
        const char* what;
        // Returns a newly allocated view without a parent. The loop takes ownership of it, so a
        // maker must not return a view that something else will delete.
        std::function<View*()> make;
        QAccessible::Role role;
        std::string name;
        std::string value;
    } cases[] = {
        {"titled push button",
         [] {
             auto* b = new Button({0, 0, 80, 24});
             b->setTitle("立即下载");
             return b;
         },
         QAccessible::PushButton, "立即下载", ""},
        {"image button named by its tool tip",
         [] {
             auto* b = new Button({0, 0, 72, 51});
             b->setToolTip("排行榜");
             return b;
         },
         QAccessible::PushButton, "排行榜", ""},
        {"push-on/push-off check box",
         [] {
             auto* b = new Button({0, 0, 16, 16});
             // The button type alone decides the role here. A button with the same kind of frame
             // and tool tip but no type set is reported as a push button in the row above.
             b->setButtonType(ButtonType::PushOnPushOff);
             b->setToolTip("全选");
             return b;
         },
         QAccessible::CheckBox, "全选", ""},
        {"switch with a title", [] {
             auto* b = new Button({0, 0, 120, 18});
             b->setButtonType(ButtonType::Switch);
             b->setTitle("开机时自动启动");
             return b;
         },
         QAccessible::CheckBox, "开机时自动启动", ""},
        {"radio button", [] {
             auto* b = new Button({0, 0, 120, 18});
             b->setButtonType(ButtonType::Radio);
             b->setTitle("最小化");
             return b;
         },
         QAccessible::RadioButton, "最小化", ""},
        {"label", [] {
             auto* f = new TextField({0, 0, 200, 20});
             f->setStringValue("正在准备下载");
             return f;
         },
         QAccessible::StaticText, "正在准备下载", ""},
        {"empty label with a tool tip", [] {
             auto* f = new TextField({0, 0, 200, 20});
             // No string value is set, so the tip gives the name. The value stays empty, since a
             // label reports its words as the name and not as a value.
             f->setToolTip("速度");
             return f;
         },
         QAccessible::StaticText, "速度", ""},
        {"editable field named by its placeholder", [] {
             auto* f = new TextField({0, 0, 200, 20});
             // Being editable changes more than the role: the typed text moves from the name to
             // the value, and the placeholder becomes the name. Both strings are set, and differ,
             // so that swapping them would show.
             f->setEditable(true);
             f->setPlaceholderString("搜索视频、软件");
             f->setStringValue("ubuntu");
             return f;
         },
         QAccessible::EditableText, "搜索视频、软件", "ubuntu"},
        {"image", [] {
             auto* i = new ImageView({0, 0, 28, 28});
             i->setToolTip("加载中");
             return i;
         },
         QAccessible::Graphic, "加载中", ""},
        {"image button named apart from its tip",
         [] {
             auto* b = new Button({0, 0, 19, 19});
             b->setToolTip("下载");
             // Both texts are set on purpose: if the tip still won, the name would be "下载" instead
             // of "播放".
             b->setAccessibilityLabel("播放");
             return b;
         },
         QAccessible::PushButton, "播放", ""},
        {"titled button with a label", [] {
             auto* b = new Button({0, 0, 80, 24});
             b->setTitle("确定");
             b->setAccessibilityLabel("确定删除");
             return b;
         },
         QAccessible::PushButton, "确定删除", ""},
        {"plain view", [] { return new View({0, 0, 10, 10}); }, QAccessible::Client, "", ""},
    };
    for (const auto& c : cases) {
        // Frees the control at the end of its turn. The interface is not deleted here, because
        // Qt's accessibility cache owns it.
        std::unique_ptr<View> view(c.make());
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(view.get());
        // Stops the test instead of only noting the failure, because the lines below dereference
        // the pointer.
        ASSERT_NE(a, nullptr) << c.what;
        EXPECT_EQ(a->role(), c.role) << c.what;
        EXPECT_EQ(a->text(QAccessible::Name).toStdString(), c.name) << c.what;
        EXPECT_EQ(a->text(QAccessible::Value).toStdString(), c.value) << c.what;
        // The two state flags follow from the role, so they need no column in the table. Buttons,
        // images and the plain view must report both as false.
        EXPECT_EQ(a->state().readOnly, c.role == QAccessible::StaticText) << c.what;
        EXPECT_EQ(a->state().editable, c.role == QAccessible::EditableText) << c.what;
        // Every button offers the press; only the kinds that flip their state (the
        // check boxes) offer the toggle besides.
        const bool button = c.role == QAccessible::PushButton || c.role == QAccessible::CheckBox ||
                            c.role == QAccessible::RadioButton;
        if (button) {
            QAccessibleActionInterface* actions = a->actionInterface();
            ASSERT_NE(actions, nullptr) << c.what;
            // The lists are compared in order, so press has to come before toggle. A radio button
            // gets the press alone.
            const QStringList expected = c.role == QAccessible::CheckBox
                                             ? QStringList{QAccessibleActionInterface::pressAction(),
                                                           QAccessibleActionInterface::toggleAction()}
                                             : QStringList{QAccessibleActionInterface::pressAction()};
            EXPECT_EQ(actions->actionNames(), expected) << c.what;
        }
    }
}

// Each interface is fetched once and kept while its control changes. The later answers are
// therefore right only if they are read from the control at the time of asking, not stored when
// the interface was made.
TEST(Accessible, CheckBoxStatePressAndDisabledButtons) {
    Button box({0, 0, 16, 16});
    box.setButtonType(ButtonType::PushOnPushOff);
    // Holds the state the button had while its action ran, one entry per action sent.
    std::vector<int> statesAtAction;
    box.setAction([&](View* sender) { statesAtAction.push_back(static_cast<Button*>(sender)->state()); });
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&box);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->state().checkable);
    EXPECT_FALSE(a->state().checked);
    QAccessibleActionInterface* actions = a->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // A screen reader's press is a click: the state flips before the action is sent.
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(a->state().checked);
    // Toggle works as a second click: it flips the state from 1 back to 0 and sends the action
    // again.
    actions->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(a->state().checked);
    // The two entries show that each request sent one action, after the flip. Sending it before
    // the flip would have recorded 0, then 1.
    EXPECT_EQ(statesAtAction, (std::vector<int>{1, 0}));

    box.setEnabled(false);
    EXPECT_TRUE(a->state().disabled);
    EXPECT_TRUE(actions->actionNames().isEmpty());
    // Asks for the press although it is no longer listed, since a client may hold on to the name.
    // The count staying at 2 shows that no action was sent.
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(statesAtAction.size(), 2u);

    // A title given later is the name at once.
    Button push({0, 0, 60, 20});
    QAccessibleInterface* p = QAccessible::queryAccessibleInterface(&push);
    EXPECT_EQ(p->text(QAccessible::Name).toStdString(), "");
    push.setTitle("确定");
    EXPECT_EQ(p->text(QAccessible::Name).toStdString(), "确定");
    EXPECT_EQ(p->role(), QAccessible::PushButton);
    // A field made editable after Qt first asked answers as editable text.
    TextField field({0, 0, 100, 20});
    // Qt keeps one interface per object, so this pointer, taken while the field is still a label,
    // has to give the new role after the change below.
    QAccessibleInterface* f = QAccessible::queryAccessibleInterface(&field);
    EXPECT_EQ(f->role(), QAccessible::StaticText);
    field.setEditable(true);
    field.setPlaceholderString("请输入");
    EXPECT_EQ(f->role(), QAccessible::EditableText);
    EXPECT_EQ(f->text(QAccessible::Name).toStdString(), "请输入");
}
