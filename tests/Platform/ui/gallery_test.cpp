// The gallery's view tree after a resize, the table, menus, images, and the
// screenshot against its golden.
#include "ui/gallery/Gallery.hpp"

#include "ui/Menu.hpp"

#include "base/Clock.hpp"
#include "support/Golden.hpp"
#include "support/platform_ui_peer.hpp"

#include <QBuffer>
#include <QMenu>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace platform::ui;

namespace {
// Every view's Qt geometry is what its frame says, hidden views included.
void expectQtMatchesFrames(View* v) {
    for (View* c : v->subviews()) {
        EXPECT_EQ(c->geometry(), c->qtGeometryFor(c->frame()));
        expectQtMatchesFrames(c);
    }
}
} // namespace

TEST(Gallery, ResizeTo1200x700MovesFramesAndQtGeometryOfHiddenAndShownViews) {
    auto g = gallery::build();
    g->window->orderFront();
    EXPECT_EQ(g->root->frame(), (Rect{0, 0, 1080, 622}));
    expectQtMatchesFrames(g->root);
    g->window->setContentSize({1200, 700});
    EXPECT_EQ(g->root->frame(), (Rect{0, 0, 1200, 700}));
    EXPECT_EQ(g->leftBar->frame(), (Rect{0, 0, 72, 700}));
    EXPECT_EQ(g->barButtons[0]->frame(), (Rect{0, 700 - 33 - 51, 72, 51}));
    EXPECT_EQ(g->barButtons[0]->geometry(), QRect(0, 33, 72, 51));
    EXPECT_EQ(g->rightView->frame(), (Rect{72, 0, 1128, 700}));
    EXPECT_EQ(g->card->frame(), (Rect{24, 548, 1080, 90}));
    EXPECT_EQ(g->hiddenPanel->frame(), (Rect{340, 448, 764, 80}));
    EXPECT_EQ(g->hiddenPanel->subviews()[0]->frame(), (Rect{10, 10, 744, 60}));
    EXPECT_EQ(g->hiddenPanel->geometry(), QRect(340, 700 - 528, 764, 80));
    EXPECT_EQ(g->flippedBox->subviews()[1]->frame(), (Rect{170, 50, 120, 20}));
    EXPECT_EQ(g->scroll->frame(), (Rect{24, 44, 1080, 388}));
    EXPECT_EQ(g->table->frame(), (Rect{0, 0, 1080, 60 * 31.0})); // the document follows its clip view
    EXPECT_EQ(g->banner->frame(), (Rect{72, 0, 1128, 34}));
    EXPECT_EQ(g->window->widget()->size(), QSize(1200, 700));
    expectQtMatchesFrames(g->root);
}

TEST(Gallery, TableFollowsItsScrollViewThroughResizesWithoutAReload) {
    auto g = gallery::build();
    TableView* t = g->table;
    t->selectRow(1);
    // The clip view shows 12.5 rows (388 points), then 8 (248 points), then 10 again.
    struct Step {
        Size window;
        double width;
        long realized;
    } steps[] = {{{1200, 700}, 1080, 13}, {{1000, 560}, 880, 8}, {{1080, 622}, 960, 10}};
    for (const auto& s : steps) {
        g->window->setContentSize(s.window);
        const Rect clip = g->scroll->contentView()->frame();
        EXPECT_EQ(clip.width, s.width);
        EXPECT_EQ(t->frame(), (Rect{0, 0, s.width, 60 * 31.0}));
        EXPECT_EQ(t->columns().front().second, s.width);
        EXPECT_EQ(long(t->realizedRows().size()), s.realized) << "clip height " << clip.height;
        for (long row : t->realizedRows()) {
            // Each row's view spans the table; its cell spans the row view.
            EXPECT_EQ(t->rowViewAtRow(row)->frame(), (Rect{0, row * 31.0, s.width, 31}));
            EXPECT_EQ(t->rowViewAtRow(row)->geometry(), QRect(0, int(row) * 31, int(s.width), 31));
            EXPECT_EQ(t->viewAt(row)->frame(), (Rect{0, 0, s.width, 31}));
            EXPECT_EQ(t->viewAt(row)->mapTo(t, QPoint(0, 0)), QPoint(0, int(row) * 31));
        }
        EXPECT_EQ(t->rectOfRow(1).width, s.width);
        // The selection band reaches the table's new right edge on screen.
        const QImage shot = gallery::screenshot(*g);
        const QPoint rowOne = t->mapTo(g->window->widget(), QPoint(int(s.width) - 3, 31 + 15));
        EXPECT_EQ(shot.pixelColor(rowOne).name().toStdString(), "#0063e1") << "window width " << s.window.width;
        const QPoint pastTheTable = t->mapTo(g->window->widget(), QPoint(int(s.width) + 2, 31 + 15));
        EXPECT_NE(shot.pixelColor(pastTheTable).name().toStdString(), "#0063e1");
    }
    // A taller clip view than the rows: the table fills it.
    g->rows.resize(3);
    t->reloadData();
    EXPECT_EQ(t->frame(), (Rect{0, 0, 960, 310}));
    g->window->setContentSize({1100, 700});
    EXPECT_EQ(t->frame(), (Rect{0, 0, 980, 388}));
}

TEST(Gallery, TableReusesRowViewsScrollsByWheelAndSelectsWithArrows) {
    auto g = gallery::build();
    g->window->makeKeyAndOrderFront();
    TableView* t = g->table;
    EXPECT_EQ(t->numberOfRows(), 60);
    EXPECT_EQ(t->realizedRows().size(), 10u); // 310 points of 31-point rows
    const View* row0 = t->viewAt(0);
    ASSERT_NE(row0, nullptr);

    // A wheel notch over the table scrolls the enclosing scroll view.
    QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, -120 * 10), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(t->viewAt(1), &wheel);
    EXPECT_EQ(g->scroll->scrollY(), 100);
    EXPECT_EQ(t->viewAt(0), nullptr);
    EXPECT_EQ(t->realizedRows().front(), 3);
    // A row that left the visible part was handed out again for a row that came in.
    // (The pool hands out the last view put in: rows 0, 1, 2 went in, rows 10, 11, 12 took them.)
    EXPECT_EQ(t->viewAt(12), row0);
    EXPECT_EQ(static_cast<const TextField*>(row0)->stringValue(), g->rows[12]);

    std::vector<long> changes;
    t->setDelegate({[](TableView&, long) { return 31.0; }, [&](TableView& tv) { changes.push_back(tv.selectedRow()); }, {}});
    t->selectRow(12);
    g->window->makeFirstResponder(t);
    QTest::keyClick(t, Qt::Key_Down);
    QTest::keyClick(t, Qt::Key_Down);
    QTest::keyClick(t, Qt::Key_Up);
    EXPECT_EQ(changes, (std::vector<long>{12, 13, 14, 13}));
    for (int i = 0; i < 20; ++i) QTest::keyClick(t, Qt::Key_Down);
    EXPECT_EQ(t->selectedRow(), 33);
    const Rect visible = g->scroll->documentVisibleRect();
    EXPECT_LE(t->rectOfRow(33).maxY(), visible.maxY()); // scrolled into view

    // Reloading one row asks only for that row.
    g->rows[30] = "changed";
    t->reloadDataForRows({30});
    EXPECT_EQ(static_cast<TextField*>(t->viewAt(30))->stringValue(), "changed");
}

TEST(Menus, ItemsAreEnabledWhenTheyHaveAnActionAndKeyEquivalentsRun) {
    auto menu = std::make_shared<Menu>("File");
    int opened = 0;
    auto open = std::make_shared<MenuItem>("打开", [&](MenuItem&) { ++opened; }, "o");
    auto dead = std::make_shared<MenuItem>("No action");
    menu->addItem(open);
    menu->addItem(MenuItem::separator());
    menu->addItem(dead);
    EXPECT_TRUE(menu->isItemEnabled(*open));
    EXPECT_FALSE(menu->isItemEnabled(*dead));
    dead->setEnabled(true); // ignored while the menu auto-enables
    EXPECT_FALSE(dead->perform());

    Event key;
    key.type = EventType::KeyDown;
    key.characters = "o";
    key.modifierFlags = ModifierCommand;
    auto root = std::make_shared<Menu>();
    auto fileItem = std::make_shared<MenuItem>("File");
    fileItem->setSubmenu(menu);
    root->addItem(fileItem);
    Menu::setMainMenu(root);
    Window w({0, 0, 100, 100}, WindowStyleTitled);
    w.keyDown(key);
    EXPECT_EQ(opened, 1);
    key.modifierFlags = 0;
    w.keyDown(key);
    EXPECT_EQ(opened, 1);
    Menu::setMainMenu(nullptr);

    // Right click on a view with a menu pops it up with the same enabled states.
    auto* v = new View({0, 0, 50, 50});
    w.contentView()->addSubview(v);
    v->setMenu(menu.get());
    w.orderFront();
    QTest::mouseClick(w.widget()->windowHandle(), Qt::RightButton, {}, QPoint(10, 90));
    ASSERT_NE(platform_ui_peer::shownMenu(*menu), nullptr);
    const auto actions = platform_ui_peer::shownMenu(*menu)->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_FALSE(actions[2]->isEnabled());
    actions[0]->trigger();
    EXPECT_EQ(opened, 2);
    platform_ui_peer::shownMenu(*menu)->close();
}

TEST(Images, DecodedFromBytesNamedAndBadBytesGiveNull) {
    QImage px(8, 6, QImage::Format_ARGB32);
    px.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    px.save(&buffer, "PNG");
    const Image decoded = Image::fromData(std::vector<std::uint8_t>(png.begin(), png.end()));
    EXPECT_EQ(decoded.width(), 8);
    EXPECT_EQ(decoded.height(), 6);
    EXPECT_TRUE(Image::fromData({1, 2, 3, 4}).isNull());
    EXPECT_TRUE(Image::fromData({}).isNull());
    EXPECT_TRUE(Image::named("no_such_image_anywhere").isNull());
    Image::registerNamed("sniffer1", decoded);
    EXPECT_EQ(Image::named("sniffer1").width(), 8);
    EXPECT_EQ(Color::named("clearColor"), Color::clear());
    EXPECT_EQ(Color::named("unknownColor", Color::white()), Color::white());
}

TEST(Gallery, ScreenshotMatchesGoldenWithinToleranceAndIsStable) {
    auto g = gallery::build();
    const QImage first = gallery::screenshot(*g);
    auto again = gallery::build();
    const QImage second = gallery::screenshot(*again);
    ASSERT_EQ(first.size(), QSize(1080, 622));
    EXPECT_TRUE(first == second); // byte-identical across two runs
    ASSERT_TRUE(support::pinnedFontsInstalled());
    EXPECT_TRUE(support::matchesGolden(first, "tests/Platform/ui/golden/gallery.png"));
}

// A view's context menu opens where the click was, in a view of an unflipped content
// view (its Qt top lies at the content's height less its frame's top edge), and F10's
// main menu opens at the content's top-left corner. The window lies clear of the
// screen's edges, where Qt would move a menu to keep it on screen.
TEST(Menus, ContextAndMainMenusOpenWhereAsked) {
    auto menu = std::make_shared<Menu>("File");
    menu->addItem(std::make_shared<MenuItem>("打开", [](MenuItem&) {}, "o"));
    Window w({200, 200, 300, 300}, WindowStyleTitled);
    auto* v = new View({20, 30, 100, 100});
    w.contentView()->addSubview(v);
    v->setMenu(menu.get());
    w.makeKeyAndOrderFront();
    QTest::mouseClick(w.widget()->windowHandle(), Qt::RightButton, {}, QPoint(40, 250));
    ASSERT_NE(platform_ui_peer::shownMenu(*menu), nullptr);
    EXPECT_EQ(platform_ui_peer::shownMenu(*menu)->pos(), w.widget()->mapToGlobal(QPoint(40, 250)));
    EXPECT_EQ(platform_ui_peer::shownMenu(*menu)->pos(), v->mapToGlobal(QPoint(20, 80)));
    platform_ui_peer::shownMenu(*menu)->close();

    auto root = std::make_shared<Menu>();
    auto fileItem = std::make_shared<MenuItem>("File");
    fileItem->setSubmenu(menu);
    root->addItem(fileItem);
    Menu::setMainMenu(root);
    QTest::keyClick(w.widget(), Qt::Key_F10);
    ASSERT_NE(platform_ui_peer::shownMenu(*root), nullptr);
    EXPECT_EQ(platform_ui_peer::shownMenu(*root)->pos(), w.contentView()->mapToGlobal(QPoint(0, 0)));
    platform_ui_peer::shownMenu(*root)->close();
    Menu::setMainMenu(nullptr);
}
