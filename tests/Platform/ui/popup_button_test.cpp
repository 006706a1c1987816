// The pop-up button: items with titles, images and tool tips, selection from code
// without the action, the user's choice with it, and a disabled button that ignores it.
#include "ui/PopUpButton.hpp"
#include "support/platform_ui_peer.hpp"

#include <QComboBox>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::ui;

// The steps share one button and one `chosen` list, so their order matters: each check counts on
// the selection and the choices left by the steps before it.
TEST(PopUpButton, ItemsSelectionAndChoice) {
    PopUpButton button({17, 40, 381, 30});
    EXPECT_EQ(button.indexOfSelectedItem(), -1);
    EXPECT_EQ(button.bezelStyle(), BezelStyle::Rounded);
    std::vector<int> chosen;
    // The index is read inside the action, so a recorded value also shows that the selection had
    // already moved when the action was sent.
    button.setAction([&](View* sender) {
        EXPECT_EQ(sender, &button);
        chosen.push_back(button.indexOfSelectedItem());
    });
    // Nothing is selected explicitly here, yet the index goes from -1 to 0: the first item added
    // to an empty button becomes the selected one.
    for (const char* t : {"下载 ", "桌面", "文稿"}) button.addItemWithTitle(t);
    button.setItemImage(0, Image::filled(16, 14, Color::rgb255(0, 153, 255)));
    button.setItemToolTip(0, "/home/u/Downloads");
    EXPECT_EQ(button.itemTitles(), (std::vector<std::string>{"下载 ", "桌面", "文稿"}));
    EXPECT_EQ(button.indexOfSelectedItem(), 0);
    EXPECT_EQ(button.itemToolTip(0), "/home/u/Downloads");
    EXPECT_FALSE(platform_ui_peer::comboBox(button)->itemIcon(0).isNull());
    EXPECT_EQ(platform_ui_peer::comboBox(button)->toolTip().toStdString(), "/home/u/Downloads") << "the shown item's tip";

    button.selectItemAtIndex(2);
    EXPECT_EQ(button.titleOfSelectedItem(), "文稿");
    EXPECT_TRUE(chosen.empty()) << "selecting from code sends no action";

    // The user picks from the open list: Qt's activation of an item.
    emit platform_ui_peer::comboBox(button)->activated(1);
    // Emitting `activated` by hand does not move a QComboBox's current index, so the change from 2
    // to 1 has to come from the button's own handling of the signal.
    EXPECT_EQ(chosen, (std::vector<int>{1}));
    EXPECT_EQ(button.indexOfSelectedItem(), 1);

    button.setItemTitle(0, "Downloads");
    button.setItemTitle(7, "none"); // out of range: ignored
    EXPECT_EQ(button.itemTitles()[0], "Downloads");

    button.setEnabled(false);
    button.chooseItemAtIndex(0);
    EXPECT_EQ(chosen.size(), 1u) << "a disabled button takes no choice";
    EXPECT_EQ(button.indexOfSelectedItem(), 1);
    button.setEnabled(true);
    // Enabled again, so only the range can stop this choice: the three items have indexes 0 to 2.
    button.chooseItemAtIndex(5);
    EXPECT_EQ(chosen.size(), 1u);

    button.removeAllItems();
    EXPECT_EQ(button.numberOfItems(), 0);
    EXPECT_EQ(button.indexOfSelectedItem(), -1);
}

TEST(PopUpButton, TheBoxFillsTheButtonAsItResizes) {
    PopUpButton button({0, 0, 200, 30});
    EXPECT_EQ(platform_ui_peer::comboBox(button)->geometry(), QRect(0, 0, 200, 30));
    // No events are processed before the next check, so the new size must reach the box without
    // waiting for the event loop.
    button.setFrameSize({300, 26});
    EXPECT_EQ(platform_ui_peer::comboBox(button)->geometry(), QRect(0, 0, 300, 26));
}
