// Behaviour of the layer that the screens rely on and no other test pins down, one
// row each, read off the frames, Qt's geometry and the drawn pixels. Animations run on
// the virtual clock; pointer and key input goes through Qt's own event path.
#include "ui/Animation.hpp"
#include "ui/Application.hpp"
#include "ui/Controls.hpp"
#include "ui/TableView.hpp"
#include "ui/Window.hpp"

#include "ShownWindow.hpp"

#include "base/Clock.hpp"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QScreen>
#include <QTest>
#include <QToolTip>
#include <QWindow>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace platform::ui;
using namespace std::chrono_literals;

namespace {

using platform_ui_test::Shown;

// Records what the responder chain and the tracking areas deliver to it.
struct Probe : View {
    using View::View;
    std::vector<std::string> log;
    // The click count is part of the entry, so a test can tell the presses of a double click
    // apart.
    void mouseDown(const Event& e) override { log.push_back("down" + std::to_string(e.clickCount)); }
    // Empty so that the release ends here and is not passed up the chain.
    void mouseUp(const Event&) override {}
    void mouseEntered(const Event& e) override {
        // The user data must be null or a C string. Null, as with tracking areas added without
        // any, gives the bare word.
        log.push_back(std::string("enter") + (e.userData ? static_cast<const char*>(e.userData) : ""));
    }
    void mouseExited(const Event& e) override {
        log.push_back(std::string("exit") + (e.userData ? static_cast<const char*>(e.userData) : ""));
    }
};

// Reads the red channel as brightness, which is enough because the tests that use it draw in
// black, white and grey.
int grey(const QImage& image, QPoint p) { return image.pixelColor(p).red(); }

// A table of `rows` text rows of `height` points.
void fillTable(TableView* t, std::vector<std::string>* rows, double height) {
    // Keeps the pointer, not a copy, so the vector must live as long as the table asks for rows.
    // After a change to the vector the table has to be reloaded.
    t->setDataSource({[rows](TableView&) { return long(rows->size()); },
                      [rows](TableView& table, const std::string&, long row) -> View* {
                          // The cast holds because this source gives the identifier "cell" to text
                          // fields alone.
                          auto* cell = static_cast<TextField*>(table.makeView("cell"));
                          if (!cell) {
                              cell = new TextField;
                              cell->setIdentifier("cell");
                          }
                          // Set for new and reused cells alike, since a reused one still carries
                          // the text of another row.
                          cell->setStringValue((*rows)[std::size_t(row)]);
                          return cell;
                      }});
    // Sets the row height and leaves the other two handlers empty. A test that needs those
    // replaces the whole delegate and must then give the height again.
    t->setDelegate({[height](TableView&, long) { return height; }, {}, {}});
}

struct Row {
    const char* what;
    // Returns void because a failed ASSERT returns from the function it stands in. It thus ends
    // this row's check, and the loop goes on with the next.
    std::function<void()> check;
};

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"animateFrame: the model moves at once, the view is shown moving, then at its end",
         [] {
             // Time moves only through MainQueueDriver::advance while this clock is in place, so
             // the animation can be stopped at an exact moment. The clock is declared before the
             // views and outlives them.
             platform::VirtualClock clock;
             platform::ScopedClock scoped(clock);
             View parent({0, 0, 200, 200});
             auto* v = new View({0, 0, 20, 20});
             parent.addSubview(v);
             int completions = 0;
             animateFrame(v, {100, 50, 40, 40}, 1.0, [&] { ++completions; });
             EXPECT_EQ(v->frame(), (Rect{100, 50, 40, 40}));
             EXPECT_EQ(v->geometry(), v->qtGeometryFor({0, 0, 20, 20})); // shown where it was
             MainQueueDriver::advance(500ms);
             ASSERT_TRUE(v->presentationFrame());
             // Halfway through, x runs between 0 and 100. The wide limits leave the timing curve
             // open and rule out only a view still at its start or already at its end.
             EXPECT_GT(v->presentationFrame()->x, 10);
             EXPECT_LT(v->presentationFrame()->x, 90);
             EXPECT_EQ(v->geometry(), v->qtGeometryFor(*v->presentationFrame()));
             // Reaches the full second. The completion has run once, the presentation frame is
             // gone, and the widget takes its place from the model again: y 50 and height 40 in a
             // parent of 200 put its top at 110.
             MainQueueDriver::advance(500ms);
             EXPECT_EQ(completions, 1);
             EXPECT_FALSE(v->presentationFrame());
             EXPECT_EQ(v->geometry(), v->qtGeometryFor({100, 50, 40, 40}));
         }},
        {"forward fill keeps the last value on screen; without it the model shows again",
         [] {
             platform::VirtualClock clock;
             platform::ScopedClock scoped(clock);
             for (bool fills : {true, false}) {
                 Shown s({60, 60});
                 auto* v = new View({10, 10, 40, 40});
                 v->setBackgroundColor(Color::black());
                 s.window.contentView()->addSubview(v);
                 auto fade = Animation::basic("opacity", 1.0, 0.2, 0.5);
                 // Keeps the animation attached in both passes, as the key check below shows, so
                 // that the fill setting is the one difference between them.
                 fade->setRemovedOnCompletion(false);
                 fade->setFillsForwards(fills);
                 v->addAnimation(fade, "fade");
                 // Well past the 0.5 seconds the fade lasts, so the result is that of a finished
                 // animation.
                 MainQueueDriver::advance(2s);
                 EXPECT_EQ(v->animationKeys(), (std::vector<std::string>{"fade"})) << fills;
                 if (fills) {
                     ASSERT_TRUE(v->presentationOpacity());
                     EXPECT_DOUBLE_EQ(*v->presentationOpacity(), 0.2);
                     // The sum is 255 x 0.8 = 204, and the tolerance of 2 absorbs rounding in the
                     // blending.
                     EXPECT_NEAR(grey(s.render(), {30, 30}), 204, 2); // black at 20 % over white
                 } else {
                     EXPECT_FALSE(v->presentationOpacity());
                     // Without the fill the view's own opacity of 1 counts again, so the square is
                     // solid black.
                     EXPECT_EQ(grey(s.render(), {30, 30}), 0);
                 }
             }
         }},
        {"old-style tracking rectangles: entered and exited with their user data, assumed inside, removed",
         [] {
             Shown s({200, 100});
             auto* v = new Probe(Rect{0, 0, 200, 100});
             s.window.contentView()->addSubview(v);
             // The view hands these pointers back with the events, so they have to stay valid for
             // as long as the rectangles do. String literals do.
             static const char* const left = "L";
             static const char* const right = "R";
             const int leftTag = v->addTrackingRect({0, 0, 50, 100}, left, false);
             v->addTrackingRect({100, 0, 50, 100}, right, true); // the pointer is taken to be inside
             s.moveTo({20, 50});
             s.moveTo({120, 50});
             v->removeTrackingRect(leftTag);
             s.moveTo({20, 50});
             // The first move leaves R, which was assumed to hold the pointer, and enters L. The
             // second leaves L and enters R. By the third L is removed, so only the exit from R is
             // told. Within one move the exit comes before the entry.
             EXPECT_EQ(v->log, (std::vector<std::string>{"exitR", "enterL", "exitL", "enterR", "exitR"}));
         }},
        {"a double click reaches mouseDown with a click count of 2",
         [] {
             Shown s({100, 100});
             auto* v = new Probe(Rect{0, 0, 100, 100});
             s.window.contentView()->addSubview(v);
             QTest::mouseDClick(s.qt(), Qt::LeftButton, {}, s.at({50, 50}));
             QCoreApplication::processEvents();
             ASSERT_FALSE(v->log.empty());
             // The first and last presses are checked, and the number of entries between them is
             // left open.
             EXPECT_EQ(v->log.front(), "down1");
             EXPECT_EQ(v->log.back(), "down2");
         }},
        {"setMinSize holds against code and against the window system",
         [] {
             Shown s({400, 300});
             s.window.setMinSize({300, 200});
             // Asks for less than the minimum through the layer's own call; the result is the
             // minimum, not 100 by 100.
             s.window.setContentSize({100, 100});
             EXPECT_EQ(s.window.frame().size(), (Size{300, 200}));
             EXPECT_EQ(s.window.widget()->minimumSize(), QSize(300, 200));
             // Resizes the Qt window directly, past the layer's setters, as a window system would.
             // The frame, the widget and the content view must all come back to the minimum
             // together.
             s.qt()->resize(120, 80);
             QCoreApplication::processEvents();
             EXPECT_EQ(s.window.frame().size(), (Size{300, 200}));
             EXPECT_EQ(s.window.widget()->size(), QSize(300, 200));
             EXPECT_EQ(s.window.contentView()->frame().size(), (Size{300, 200}));
         }},
        {"center puts a window in the middle of the screen, a little above",
         [] {
             Window w({0, 0, 400, 200}, WindowStyleTitled);
             w.center();
             const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
             const QRect g = w.widget()->geometry();
             // Centres of integer rectangles can be off by one when a width is even, hence the
             // tolerance.
             EXPECT_LE(std::abs(g.center().x() - visible.center().x()), 1);
             EXPECT_LT(g.center().y(), visible.center().y()); // a third of the free space above
             const int free = visible.height() - 200;
             // Two thirds of the free height go below the window, rounded down, and the rest
             // above. With 1000 points available, 800 are free: 533 go below, and the top edge is
             // 267 down.
             EXPECT_EQ(g.top() - visible.top(), free - int(std::floor(free * 2 / 3.0)));
         }},
        {"sizeToFit keeps the bottom-left corner, flipped superview or not",
         [] {
             for (bool flipped : {false, true}) {
                 View parent({0, 0, 300, 100});
                 parent.setFlipped(flipped);
                 auto* label = new TextField({10, 20, 5, 40});
                 label->setFont(Font::system(14));
                 label->setStringValue("当前网络异常");
                 parent.addSubview(label);
                 // In a flipped parent y grows downwards, so the lower edge is y plus height, 20 +
                 // 40 = 60. Otherwise it is y itself, 20.
                 const double bottom = flipped ? 60 : 20; // the bottom edge in the parent's coordinates
                 label->sizeToFit();
                 const Size fit = label->fittingSize();
                 EXPECT_EQ(label->frame().size(), fit) << flipped;
                 EXPECT_EQ(label->frame().x, 10) << flipped;
                 // In the flipped parent y has to change when the height does, so that maxY can
                 // stay at 60.
                 EXPECT_EQ(flipped ? label->frame().maxY() : label->frame().y, bottom) << flipped;
                 EXPECT_GT(fit.width, 4 + 5 * 14); // six glyphs of about the font size, plus the insets
             }
         }},
        {"tool tips: the view's text is what Qt shows on a tool-tip event",
         [] {
             Shown s({100, 100});
             auto* b = new Button({0, 0, 50, 50});
             s.window.contentView()->addSubview(b);
             b->setToolTip("观看历史");
             EXPECT_EQ(b->toolTip(), "观看历史");
             // Sent straight to the button, so the test need not wait for the hover delay. The
             // event carries the same point twice, in the button's coordinates and in the
             // screen's.
             QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), b->mapToGlobal(QPoint(10, 10)));
             QCoreApplication::sendEvent(b, &help);
             EXPECT_EQ(QToolTip::text().toStdString(), "观看历史");
             // The tip is shared by the whole application and would otherwise stay up during the
             // rows that follow.
             QToolTip::hideText();
         }},
        {"@2x images: half their pixels in points, drawn at their point size",
         [] {
             // The process id in the name keeps test runs at the same time out of each other's
             // folder.
             const auto folder = std::filesystem::temp_directory_path() / ("platform_ui_2x_" + std::to_string(::getpid()));
             std::filesystem::create_directories(folder);
             QImage pixels(40, 40, QImage::Format_ARGB32);
             pixels.fill(Qt::red);
             pixels.save(QString::fromStdString((folder / "badge@2x.png").string()), "PNG");
             Image::setSearchPaths({folder.string()});
             // Asked for without the suffix or the extension; the lookup has to find the @2x file
             // by itself.
             const Image image = Image::named("badge");
             EXPECT_EQ(image.width(), 20);
             EXPECT_EQ(image.height(), 20);
             EXPECT_EQ(image.pixels().width(), 40);
             Shown s({40, 40});
             auto* view = new ImageView({0, 0, 40, 40});
             view->setImage(image);
             s.window.contentView()->addSubview(view);
             const QImage shot = s.render();
             // Drawn at 20 points in the middle of a 40-point view, the image covers 10 to 29. The
             // four pixels lie just inside and just outside two opposite corners. Drawn at its 40
             // pixels, it would fill the view and turn all four red.
             EXPECT_EQ(shot.pixelColor(10, 10).name().toStdString(), "#ff0000");
             EXPECT_EQ(shot.pixelColor(29, 29).name().toStdString(), "#ff0000");
             EXPECT_EQ(shot.pixelColor(9, 9).name().toStdString(), "#ffffff");
             EXPECT_EQ(shot.pixelColor(30, 30).name().toStdString(), "#ffffff");
             // The search paths are shared state, so they are cleared before the folder goes.
             Image::setSearchPaths({});
             std::filesystem::remove_all(folder);
         }},
        {"shouldSelectRow refuses rows to clicks, keys and code alike",
         [] {
             Shown s({200, 100});
             std::vector<std::string> data = {"a", "b", "c", "d"};
             auto* t = new TableView({0, 0, 200, 100});
             fillTable(t, &data, 20);
             std::vector<long> changes;
             // Replaces the delegate set by fillTable. The third handler lets even rows be
             // selected and refuses odd ones.
             t->setDelegate({[](TableView&, long) { return 20.0; },
                             [&](TableView& tv) { changes.push_back(tv.selectedRow()); },
                             [](TableView&, long row) { return row % 2 == 0; }});
             s.window.contentView()->addSubview(t);
             t->reloadData();
             t->selectRow(1);
             EXPECT_EQ(t->selectedRow(), -1);
             QTest::mouseClick(s.qt(), Qt::LeftButton, {}, t->viewAt(2)->mapTo(s.window.widget(), QPoint(5, 5)));
             EXPECT_EQ(t->selectedRow(), 2);
             // The key would move from row 2 to row 3. The refusal leaves the selection where it
             // is and does not skip on to another row.
             QTest::keyClick(t, Qt::Key_Down); // row 3 is refused
             EXPECT_EQ(t->selectedRow(), 2);
             // One entry for the click on row 2: the refused attempts send no notice.
             EXPECT_EQ(changes, (std::vector<long>{2}));
         }},
        {"a click below the last row clears the selection, told as -1; the same row again selects it",
         [] {
             Shown s({200, 100});
             auto* scroll = new ScrollView({0, 0, 200, 100});
             s.window.contentView()->addSubview(scroll);
             std::vector<std::string> data = {"a", "b"};
             auto* t = new TableView({0, 0, 200, 100});
             fillTable(t, &data, 20);
             std::vector<long> changes;
             t->setDelegate({[](TableView&, long) { return 20.0; },
                             [&](TableView& tv) { changes.push_back(tv.selectedRow()); }, {}});
             scroll->setDocumentView(t);
             t->reloadData();
             // The table fills the clip view: its empty part below the rows is the table's.
             EXPECT_EQ(t->frame().height, 100);
             // Taken from the cell's real place in the window, so the click does not depend on how
             // the rows are laid out.
             const QPoint row1 = t->viewAt(1)->mapTo(s.window.widget(), QPoint(5, 5));
             const QPoint below = s.at({100, 20}); // 80 points down, under both rows
             QTest::mouseClick(s.qt(), Qt::LeftButton, {}, row1);
             QTest::mouseClick(s.qt(), Qt::LeftButton, {}, below);
             EXPECT_EQ(t->selectedRow(), -1);
             QTest::mouseClick(s.qt(), Qt::LeftButton, {}, below); // nothing selected: no change
             QTest::mouseClick(s.qt(), Qt::LeftButton, {}, row1);
             // Four clicks give three notices. The first selects row 1, the second clears it, the
             // third finds nothing to clear, and the last selects row 1 again.
             EXPECT_EQ(changes, (std::vector<long>{1, -1, 1}));
         }},
        {"tracking in the visible rectangle follows the owner's bounds",
         [] {
             Shown s({200, 200});
             auto* v = new Probe(Rect{0, 0, 50, 50});
             s.window.contentView()->addSubview(v);
             // None of the points used below lies in the 10 by 10 rectangle given here. An entry
             // in the log therefore shows that the view's bounds were used in its place.
             v->addTrackingArea(std::make_shared<TrackingArea>(
                 Rect{0, 0, 10, 10}, TrackingMouseEnteredAndExited | TrackingActiveAlways | TrackingInVisibleRect, v));
             s.moveTo({40, 40}); // outside the rectangle given, inside the bounds
             v->setFrameSize({150, 150});
             s.moveTo({140, 140});
             s.moveTo({160, 160});
             EXPECT_EQ(v->log, (std::vector<std::string>{"enter", "exit"}));
         }},
        {"a table inside a row of another table lays out and selects on its own",
         [] {
             Shown s({300, 200});
             auto* scroll = new ScrollView({0, 0, 300, 200});
             s.window.contentView()->addSubview(scroll);
             auto* outer = new TableView({0, 0, 300, 200});
             scroll->setDocumentView(outer);
             TableView* inner = nullptr;
             std::vector<std::string> files = {"a.mkv", "b.srt", "c.nfo"};
             outer->setDataSource({[](TableView&) { return 2L; },
                                   [&](TableView&, const std::string&, long row) -> View* {
                                       auto* cell = new View;
                                       // Only the first row holds a table. It is filled and
                                       // reloaded while the outer table is still building its own
                                       // rows, so the two reloads are nested and must not disturb
                                       // each other.
                                       if (row == 0) {
                                           inner = new TableView({20, 0, 260, 60});
                                           fillTable(inner, &files, 20);
                                           cell->addSubview(inner);
                                           inner->reloadData();
                                       }
                                       return cell;
                                   }});
             outer->setDelegate({[](TableView&, long row) { return row == 0 ? 60.0 : 30.0; }, {}, {}});
             outer->reloadData();
             ASSERT_NE(inner, nullptr);
             EXPECT_EQ(inner->realizedRows(), (std::vector<long>{0, 1, 2}));
             // The frame is counted within the inner table: two rows of 20 put row 2 at 40.
             EXPECT_EQ(inner->rowViewAtRow(2)->frame(), (Rect{0, 40, 260, 20}));
             EXPECT_EQ(inner->viewAt(2)->frame(), (Rect{0, 0, 260, 20}));
             // The 20 is the inner table's own offset in its cell, and the 40 is its first two
             // rows.
             EXPECT_EQ(inner->viewAt(2)->mapTo(s.window.widget(), QPoint(0, 0)), QPoint(20, 40));
             QTest::mouseClick(s.qt(), Qt::LeftButton, {}, QPoint(30, 25)); // inner row 1
             EXPECT_EQ(inner->selectedRow(), 1);
             // The click was handled by the inner table and must not also select the outer row
             // under it.
             EXPECT_EQ(outer->selectedRow(), -1);
         }},
        {"nested alpha multiplies: half of half shows a quarter",
         [] {
             Shown s({60, 60});
             auto* parent = new View({0, 0, 60, 60});
             parent->setAlphaValue(0.5);
             s.window.contentView()->addSubview(parent);
             auto* child = new View({10, 10, 40, 40});
             child->setBackgroundColor(Color::black());
             child->setAlphaValue(0.5);
             parent->addSubview(child);
             // A quarter of black leaves 255 x 0.75, about 191. If the child ignored its parent's
             // alpha, the value would be near 128, as it is below once the child is opaque.
             EXPECT_NEAR(grey(s.render(), {30, 30}), 191, 2);
             child->setAlphaValue(1);
             EXPECT_NEAR(grey(s.render(), {30, 30}), 128, 2);
         }},
        {"an empty editable field draws its placeholder in grey",
         [] {
             Shown s({200, 30});
             auto* field = new TextField({0, 0, 200, 30});
             field->setEditable(true);
             field->setFont(Font::system(20));
             s.window.contentView()->addSubview(field);
             // Takes the darkest pixel of the whole window, so the check does not depend on where
             // the glyphs fall.
             auto darkest = [&] {
                 const QImage shot = s.render();
                 int dark = 255;
                 for (int y = 0; y < shot.height(); ++y)
                     for (int x = 0; x < shot.width(); ++x) dark = std::min(dark, grey(shot, {x, y}));
                 return dark;
             };
             // With neither text nor placeholder the field must be pure white, otherwise the
             // readings below could come from something else.
             EXPECT_EQ(darkest(), 255);
             field->setPlaceholderString("搜索");
             const int placeholder = darkest();
             EXPECT_LT(placeholder, 255);
             // The lower limit separates grey from the dark of real text, which has to fall below
             // 60 once a string is set.
             EXPECT_GT(placeholder, 150);
             field->setStringValue("搜索");
             EXPECT_LT(darkest(), 60);
         }},
    };
    return table;
}

} // namespace

TEST(Coverage, WhatTheScreensRelyOn) {
    for (const auto& row : rows()) {
        // Adds the row's description to each failure message, since the rows all share this one
        // test.
        SCOPED_TRACE(row.what);
        row.check();
    }
}
