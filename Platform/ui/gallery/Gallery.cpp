// Builds the gallery window from generated images and fixed frames.
#include "ui/gallery/Gallery.hpp"

#include "ui/Animation.hpp"

#include <QPainter>

namespace platform::ui::gallery {

namespace {
// A small icon drawn in code: a ring of the given colour.
Image ringIcon(QColor colour, int size) {
    // The ring is inset by 3 on each side so the 2-wide pen stays inside the image: at size 24 the
    // ellipse spans 3 to 21 and the stroke reaches 2 to 22. A size of 6 or less leaves no room for
    // a ring.
    QImage pixels(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so they are cleared before the ring is drawn over
    // them.
    pixels.fill(Qt::transparent);
    QPainter p(&pixels);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 2));
    p.drawEllipse(QRectF(3, 3, size - 6, size - 6));
    return Image(pixels);
}
} // namespace

// Lays the window out for a 1080 x 622 content area and leaves later sizes to the autoresizing
// masks. The struct owns only the window; its view members are bare pointers into the window's
// view tree, so they must not be used once the window is gone. The callbacks set here hold a bare
// pointer to the Gallery, which stays good when the unique_ptr is handed to the caller because the
// object itself does not move.
std::unique_ptr<Gallery> build() {
    auto g = std::make_unique<Gallery>();
    g->window = std::make_unique<Window>(Rect{0, 0, 1080, 622}, WindowStyleTitled | WindowStyleClosable |
                                                                      WindowStyleResizable);
    g->window->setTitle("platform-ui gallery");
    g->window->setBackgroundColor(Color::white());
    View* root = g->root = g->window->contentView();

    // Left bar: fixed width, full height, buttons pinned to its top.
    g->leftBar = new View({0, 0, 72, 622});
    g->leftBar->setAutoresizingMask(ViewHeightSizable | ViewMaxXMargin);
    g->leftBar->setBackgroundColor(Color::rgb255(33, 33, 63, 0.98));
    root->addSubview(g->leftBar);
    const char* tips[] = {"搜索", "排行榜", "下载", "观看历史"};
    for (int i = 0; i < 4; ++i) {
        // Frames count y upwards from the bottom, so the buttons are stacked down from the top
        // edge with a gap of 33: button 0 sits at 622 - 33 - 51 = 538 and button 3 at 385. The
        // flexible margin below each one keeps that distance from the top when the bar grows
        // taller.
        auto* b = new Button({0, 622 - 33 - 51.0 * (i + 1), 72, 51});
        b->setBordered(false);
        b->setHighlightsBy(0);
        b->setAutoresizingMask(ViewMinYMargin);
        b->setBackgroundColor(i == 0 ? Color::rgb255(27, 27, 53, 0.98) : Color::rgb255(33, 33, 63, 0.98));
        b->setImage(ringIcon(QColor(200, 200, 230), 24));
        b->setToolTip(tips[i]);
        Gallery* raw = g.get();
        // The index is captured by value, as the loop variable is gone by the time a click
        // arrives. Clicking the third button appends "bar2" to clicks.
        b->setAction([raw, i](View*) { raw->clicks.push_back(std::string("bar") + std::to_string(i)); });
        g->leftBar->addSubview(b);
        g->barButtons.push_back(b);
    }
    g->badge = new View({35, 8, 18, 18});
    g->badge->setBackgroundColor(Color::rgb255(244, 93, 86));
    g->badge->setCornerRadius(8);
    g->badge->setMasksToBounds(true);
    // The badge and its label are siblings inside the third button, with the label added second.
    // Both need barButtons filled by the loop above.
    g->barButtons[2]->addSubview(g->badge);
    g->badgeLabel = new TextField({35, 8, 18, 16});
    g->badgeLabel->setTextColor(Color::white());
    g->badgeLabel->setFont(Font::system(12));
    g->badgeLabel->setAlignment(TextAlignment::Center);
    g->badgeLabel->setStringValue("7");
    g->barButtons[2]->addSubview(g->badgeLabel);

    // Right area: everything inside resizes with the window.
    g->rightView = new View({72, 0, 1008, 622});
    g->rightView->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
    g->rightView->setBackgroundColor(Color::rgb255(246, 247, 250));
    root->addSubview(g->rightView);

    g->title = new TextField({24, 574, 400, 24});
    g->title->setFont(Font::system(18, true));
    g->title->setTextColor(Color::rgb255(51, 51, 51));
    g->title->setStringValue("下载列表 Downloads");
    g->title->setAutoresizingMask(ViewMinYMargin | ViewMaxXMargin);
    g->rightView->addSubview(g->title);

    // A width of 960 leaves a margin of 24 on both sides of the 1008-wide right area, and the
    // flexible width keeps both margins on resize.
    g->card = new View({24, 470, 960, 90});
    g->card->setAutoresizingMask(ViewWidthSizable | ViewMinYMargin);
    g->card->setBackgroundColor(Color::white());
    g->card->setCornerRadius(6);
    g->card->setBorder(1, Color::rgb255(221, 221, 221));
    g->rightView->addSubview(g->card);

    g->track = new View({52, 40, 347, 2});
    g->track->setBackgroundColor(Color::rgb255(221, 221, 221));
    g->track->setCornerRadius(1);
    g->card->addSubview(g->track);
    // The bar is a child of the track, so its frame starts at the track's left end; 173.5 of 347
    // shows the progress at one half.
    g->bar = new View({0, 0, 173.5, 2});
    g->bar->setBackgroundColor(Color::rgb255(32, 191, 240));
    g->bar->setCornerRadius(1);
    g->track->addSubview(g->bar);

    auto* name = new TextField({52, 52, 500, 20});
    name->setFont(Font::system(14));
    name->setStringValue("正在准备下载 ubuntu-24.04.iso");
    g->card->addSubview(name);

    g->flippedBox = new View({24, 370, 300, 80});
    // Flipping makes y count downwards for the children: the first one, at y 10, lies near the top
    // edge, and the second, at y 50, ends 10 short of the bottom of the 80-high box.
    g->flippedBox->setFlipped(true);
    g->flippedBox->setAutoresizingMask(ViewMinYMargin);
    g->flippedBox->setBackgroundColor(Color::rgb255(231, 235, 244));
    g->rightView->addSubview(g->flippedBox);
    auto* top = new View({10, 10, 120, 20});
    top->setBackgroundColor(Color::rgb255(32, 191, 240));
    g->flippedBox->addSubview(top);
    auto* bottomRight = new View({170, 50, 120, 20});
    bottomRight->setAutoresizingMask(ViewMinXMargin | ViewMinYMargin);
    bottomRight->setBackgroundColor(Color::rgb255(244, 93, 86));
    g->flippedBox->addSubview(bottomRight);

    // Lines up with its neighbours although hidden: it begins 16 to the right of the flipped box
    // and ends at 984, the right edge of the card.
    g->hiddenPanel = new View({340, 370, 644, 80});
    g->hiddenPanel->setAutoresizingMask(ViewWidthSizable | ViewMinYMargin);
    g->hiddenPanel->setBackgroundColor(Color::rgb255(0, 0, 0));
    g->hiddenPanel->setHidden(true);
    g->rightView->addSubview(g->hiddenPanel);
    auto* hiddenChild = new View({10, 10, 624, 60});
    hiddenChild->setAutoresizingMask(ViewWidthSizable);
    g->hiddenPanel->addSubview(hiddenChild);

    // A table of 60 rows in a scroll view filling the rest of the area.
    g->scroll = new ScrollView({24, 44, 960, 310});
    g->scroll->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
    g->scroll->setBackgroundColor(Color::white());
    g->scroll->setBorder(1, Color::rgb255(221, 221, 221));
    g->rightView->addSubview(g->scroll);
    g->table = new TableView({0, 0, 960, 310});
    g->table->addTableColumn("name", 960);
    g->scroll->setDocumentView(g->table);
    for (int i = 0; i < 60; ++i) g->rows.push_back("任务 " + std::to_string(i + 1) + " task-" + std::to_string(i + 1) + ".mkv");
    Gallery* raw = g.get();
    g->table->setDataSource({[raw](TableView&) { return long(raw->rows.size()); },
                             [raw](TableView& t, const std::string&, long row) -> View* {
                                 // A null result means there is no cell to reuse, so one is made.
                                 // The cast relies on the identifier "cell" being given to nothing
                                 // but a TextField.
                                 auto* cell = static_cast<TextField*>(t.makeView("cell"));
                                 if (!cell) {
                                     cell = new TextField;
                                     cell->setIdentifier("cell");
                                     cell->setFont(Font::system(13));
                                     cell->setVerticallyCentred(true);
                                 }
                                 // Text and colour are set on every call, since a reused cell
                                 // still carries those of its former row; the font and centring
                                 // are the same for all rows and are set once.
                                 cell->setStringValue(raw->rows[std::size_t(row)]);
                                 cell->setTextColor(row % 2 ? Color::rgb255(80, 80, 80) : Color::rgb255(20, 20, 20));
                                 return cell;
                             }});
    g->table->setDelegate({[](TableView&, long) { return 31.0; }, {}, {}});
    // Comes after the rows, the data source and the delegate are in place, since the table gets
    // its row count, cells and heights from them. Sixty rows of 31 need 1860, far more than the
    // 310 shown, so the list scrolls.
    g->table->reloadData();

    // Network banner along the bottom of the right area.
    g->banner = new View({72, 0, 1008, 34});
    g->banner->setAutoresizingMask(ViewWidthSizable | ViewMaxYMargin);
    g->banner->setBackgroundColor(Color::rgb255(249, 223, 189));
    root->addSubview(g->banner);
    g->bannerLabel = new TextField({420, 8, 200, 19});
    g->bannerLabel->setFont(Font::system(14));
    g->bannerLabel->setTextColor(Color::rgb255(158, 110, 49));
    g->bannerLabel->setStringValue("当前网络异常,请检查后重试！");
    // Needs the font and the text set first, because the fitted size depends on both.
    g->bannerLabel->sizeToFit();
    g->bannerLabel->setAutoresizingMask(ViewMinXMargin | ViewMaxXMargin);
    g->banner->addSubview(g->bannerLabel);
    return g;
}

QImage screenshot(Gallery& g) {
    QWidget* w = g.window->widget();
    // A window that is already on screen is left as it stands, so a test can change it and take
    // another picture.
    if (!g.window->isVisible()) g.window->orderFront();
    QImage image(w->size(), QImage::Format_ARGB32);
    // The new image is uninitialised; white gives any translucent part a defined ground.
    image.fill(Qt::white);
    w->render(&image);
    return image;
}

} // namespace platform::ui::gallery
