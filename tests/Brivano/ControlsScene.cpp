// Builds the controls scene from fixed frames, the project's images and a few icons
// drawn in code.
#include "ControlsScene.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"
#include "Brivano/classes/UI/Common/ZelBaseButton.hpp"
#include "Brivano/classes/UI/Common/ZelBaseTabelView.hpp"
#include "Brivano/classes/UI/Common/ZelBaseTextField.hpp"
#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Common/ZelCornerView.hpp"
#include "Brivano/classes/UI/Common/ZelEmbedScrollView.hpp"
#include "Brivano/classes/UI/Common/ZelEnterMouseButton.hpp"
#include "Brivano/classes/UI/Common/ZelHoverButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelMouseChangeBtn.hpp"
#include "Brivano/classes/UI/Common/ZelPanelBtn.hpp"
#include "Brivano/classes/UI/Common/ZelScrollView.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"

#include <QPainter>
#include <QPolygonF>

#include <functional>
#include <string>

namespace brivano::testing {

namespace ui = platform::ui;
using ui::Rect;

namespace {
// Lays out a fixed window of 820 x 340 points: on the left a grid with one row per button class
// and one column per state, on the right a stack of plain views. buildControlsScene describes the
// grid as a table of rows, each pairing a factory with a function that forces a state, then runs
// that table three times per row. The y values count up from the bottom edge, so positions near
// the top are written as H minus something. screenshot then renders the finished window into an
// image. Frames, texts and states are constants, which keeps two runs comparable.
enum class Icon { Ring, Play, Pause };

// The painter starts with a filled brush and no pen, which suits the solid shapes; only the ring
// switches to an outline. At size 18 the play triangle has corners (4,3), (15,9) and (4,15), and
// the pause bars cover x 4 to 8 and 10 to 14.
ui::Image icon(Icon shape, QColor colour, int size) {
    QImage pixels(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it must be cleared before a shape that leaves
    // part of it uncovered is drawn.
    pixels.fill(Qt::transparent);
    QPainter p(&pixels);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    switch (shape) {
    case Icon::Ring:
        // The pen is centred on the ellipse's edge: at size 16 the ellipse runs from 2 to 14 and
        // its line from 1 to 15, so the two-unit inset keeps the stroke from being clipped.
        p.setPen(QPen(colour, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(2, 2, size - 4, size - 4));
        break;
    case Icon::Play:
        p.drawPolygon(QPolygonF({QPointF(4, 3), QPointF(size - 3, size / 2.0), QPointF(4, size - 3)}));
        break;
    case Icon::Pause:
        p.drawRect(QRectF(4, 3, 4, size - 6));
        p.drawRect(QRectF(size - 8, 3, 4, size - 6));
        break;
    }
    return ui::Image(pixels);
}

const QColor kGrey(153, 153, 153);
const QColor kBlue(2, 146, 243);

ZelLabel* caption(ui::View* parent, Rect frame, const std::string& text, double size = 12) {
    auto* label = new ZelLabel(frame);
    label->setFont(ui::Font::system(size));
    label->setTextColor(rgbColor153());
    label->setStringValue(text);
    parent->addSubview(label);
    return label;
}

// A base table subclass as the screens write them: one column, rows of a label and a
// point button.
struct SceneTable : ZelBaseTabelView {
    // The column is added before reloadData so that the reload finds it. Virtual calls made from
    // this body already reach the overrides below, but would not reach those of a class derived
    // from SceneTable.
    explicit SceneTable(Rect frame) : ZelBaseTabelView(frame) {
        tableView()->addTableColumn("row", frame.width);
        addSubview(scrollView());
        tableView()->reloadData();
    }
    // Five rows of 26 add up to 130, the height buildControlsScene gives the table.
    long numberOfRowsInTableView(ui::TableView&) override { return 5; }
    double heightOfRow(ui::TableView&, std::int64_t) override { return 26; }
    // A cell is built only when makeView has none to offer under the identifier "row"; the
    // identifier set on a new cell must stay the same string as the one asked for. The text is
    // written on each call, outside the branch, because a reused cell still carries another row's
    // number.
    ui::View* viewForTableColumn(ui::TableView& t, const std::string&, std::int64_t row) override {
        ui::View* cell = t.makeView("row");
        if (!cell) {
            cell = new ui::View;
            cell->setIdentifier("row");
            auto* label = new ZelLabel({8, 5, 90, 16});
            label->setFont(ui::Font::system(12));
            label->setTextColor(rgbColor51());
            cell->addSubview(label);
            auto* button = new ZelPointButton({118, 3, 20, 20});
            button->setDefaultImage(icon(Icon::Ring, kGrey, 16));
            button->setSelectedImage(icon(Icon::Ring, kBlue, 16));
            cell->addSubview(button);
        }
        // The cast is unchecked and relies on the label having been added before the button. Row
        // indices start at 0 while the text counts from 1.
        static_cast<ZelLabel*>(cell->subviews()[0])->setStringValue("第 " + std::to_string(row + 1) + " 行");
        return cell;
    }
};

// A document of coloured stripes to scroll.
ui::View* stripes(double width, int count) {
    // Eight stripes make a document 160 high, which leaves 60 to scroll in the 100-high views that
    // use it.
    auto* doc = new ui::View({0, 0, width, 20.0 * count});
    for (int i = 0; i < count; ++i) {
        auto* stripe = new ui::View({0, 20.0 * i, width, 20});
        stripe->setBackgroundColor(i % 2 ? rgbColor(231, 235, 244) : rgbColor(250, 251, 252));
        doc->addSubview(stripe);
    }
    return doc;
}
} // namespace

std::unique_ptr<ControlsScene> buildControlsScene() {
    auto scene = std::make_unique<ControlsScene>();
    const double W = 820, H = 340;
    scene->window = std::make_unique<ui::Window>(Rect{0, 0, W, H}, ui::WindowStyleTitled);
    scene->window->setTitle("common controls");
    scene->window->setBackgroundColor(ui::Color::white());
    ui::View* root = scene->window->contentView();
    root->setBackgroundColor(ui::Color::white());

    // The columns are 130 apart and the widest control is 96, so the last column ends at 506,
    // short of the plain views that start at 540.
    const double columns[] = {150, 280, 410};
    const char* states[] = {"rest", "hovered", "pressed"};
    // The column index doubles as the state number given to Row::put: 0 rest, 1 hovered, 2
    // pressed.
    for (int c = 0; c < 3; ++c) caption(root, {columns[c], H - 24, 110, 16}, states[c]);

    // Each row: the class name, then the control made three times and put in a state.
    using Make = std::function<ui::View*(Rect at)>;
    using State = std::function<void(ui::View*, int state)>;
    // put casts the view to a concrete class without a check, so it must name the class that make
    // creates in the same entry.
    struct Row {
        const char* name;
        ui::Size size;
        Make make;
        State put;
    };
    const ui::Event event;
    // Sets both flags, then lets updateImage choose the picture from them. Pressed means held with
    // mouseIn false, the same condition as a press dragged out of the button. The parameter is
    // generic so that one lambda serves the different image button classes.
    auto imageButtonState = [](auto* b, int state) {
        b->setMouseIn(state == 1);
        b->setMouseDown(state == 2);
        b->updateImage();
    };
    // Calls the handlers directly, without pointer events; state 0 leaves the control as it was
    // made, and a press is not preceded by an enter.
    auto platformState = [event](ui::View* v, int state) {
        if (state == 1) v->mouseEntered(event);
        if (state == 2) v->mouseDown(event);
    };
    // The [&] lambdas refer to imageButtonState, a local of this function, so the rows must not
    // outlive the call.
    const Row rows[] = {
        {"ZelButton", {24, 24},
         [](Rect at) -> ui::View* {
             auto* b = new ZelButton(at);
             b->setDefaultImage(ui::Image::named("ic_search_delete"));
             b->setSelectedImage(icon(Icon::Ring, kBlue, 16));
             return b;
         },
         [&](ui::View* v, int s) { imageButtonState(static_cast<ZelButton*>(v), s); }},
        {"ZelPointButton", {24, 24},
         [](Rect at) -> ui::View* {
             auto* b = new ZelPointButton(at);
             b->setDefaultImage(icon(Icon::Ring, kGrey, 16));
             b->setSelectedImage(icon(Icon::Ring, kBlue, 16));
             return b;
         },
         [&](ui::View* v, int s) { imageButtonState(static_cast<ZelPointButton*>(v), s); }},
        {"ZelBaseButton [1]", {24, 24},
         [](Rect at) -> ui::View* {
             auto* b = new ZelBaseButton(at);
             b->setDefaultImage({icon(Icon::Play, kGrey, 18), icon(Icon::Pause, kGrey, 18)});
             b->setSelectedImage({icon(Icon::Play, kBlue, 18), icon(Icon::Pause, kBlue, 18)});
             // Assigning the default list shows its first element, the play icon; the updateImage
             // call in imageButtonState is what brings up the pause icon at index 1.
             b->setIndex(1);
             return b;
         },
         [&](ui::View* v, int s) { imageButtonState(static_cast<ZelBaseButton*>(v), s); }},
        {"ZelHoverButton", {72, 24},
         [](Rect at) -> ui::View* {
             auto* b = new ZelHoverButton(at);
             b->setTitle("刷新");
             return b;
         },
         platformState},
        {"ZelEnterMouseButton", {72, 24},
         [](Rect at) -> ui::View* {
             auto* b = new ZelEnterMouseButton(at);
             b->setTitle("观看历史");
             return b;
         },
         platformState},
        {"ZelMouseChangeBtn", {72, 24},
         [](Rect at) -> ui::View* {
             auto* b = new ZelMouseChangeBtn(at);
             b->setTitle("全部开始");
             b->setTextColor(rgbColor51());
             return b;
         },
         platformState},
        {"ZelBlueButton", {80, 28},
         [](Rect at) -> ui::View* {
             auto* b = new ZelBlueButton(at);
             b->setBackgroundColor(rgbColor(2, 146, 243));
             b->setButtonTitle("立即下载", ui::Color::white(), ui::Font::system(14));
             return b;
         },
         platformState},
        {"ZelPanelBtn", {96, 29},
         [](Rect at) -> ui::View* {
             auto* b = new ZelPanelBtn(at);
             b->loadViewWithBtnTitle("确定");
             return b;
         },
         [event](ui::View* v, int s) {
             auto* b = static_cast<ZelPanelBtn*>(v);
             // Hovering highlights the panel view itself, while the press goes to its inner
             // button, which is asked for only after make has loaded the view.
             if (s == 1) b->setHight(true);
             if (s == 2) b->btn()->mouseDown(event);
         }},
    };
    double top = H - 36;
    for (const Row& row : rows) {
        // Centres the control in a slot 34 high. For the first row top is 304, the slot starts at
        // 270 and a 24-high control sits at 275; the caption's offset of 9 centres its 16 points
        // likewise. Eight steps of 36 take top down to 16, so a further row would not fit.
        const double y = top - 34 + (34 - row.size.height) / 2;
        caption(root, {10, top - 34 + 9, 136, 16}, row.name);
        for (int c = 0; c < 3; ++c) {
            ui::View* v = row.make({columns[c], y, row.size.width, row.size.height});
            root->addSubview(v);
            row.put(v, c);
        }
        top -= 36;
    }

    // The plain views on the right.
    auto* label = new ZelLabel({540, H - 30, 150, 18});
    label->setFont(ui::Font::system(13));
    label->setTextColor(rgbColor51());
    label->setStringValue("下载完成 Done");
    root->addSubview(label);

    auto* field = new ZelBaseTextField({540, H - 72, 150, 30});
    field->setStringValue("搜索 keyword");
    field->setTextColor(rgbColor51());
    field->setDrawsBackground(true); // refused
    field->setBorder(1, borderColor());
    root->addSubview(field);

    root->addSubview(new ZelCornerView({710, H - 72, 40, 40}));

    auto* embed = new ZelEmbedScrollView({540, H - 190, 120, 100});
    embed->setBorder(1, borderColor());
    embed->setDocumentView(stripes(120, 8));
    // Moves by exactly one stripe, so this view shows a scrolled document beside the unscrolled
    // one in the next view.
    embed->scrollToY(20);
    root->addSubview(embed);
    auto* nested = new ZelScrollView({670, H - 190, 120, 100});
    nested->setBorder(1, borderColor());
    nested->setDocumentView(stripes(120, 8));
    root->addSubview(nested);

    auto* table = new SceneTable({540, 10, 150, 130});
    table->setBorder(1, borderColor());
    root->addSubview(table);

    auto* poster = new ui::ImageView({710, 10, 67, 94});
    poster->setImage(ui::Image::named("ic_poster_bg"));
    poster->setImageScaling(ui::ImageScaling::AxesIndependently);
    root->addSubview(poster);
    return scene;
}

QImage screenshot(ControlsScene& scene) {
    QWidget* w = scene.window->widget();
    // A scene already on screen is not ordered front again, so repeated screenshots leave the
    // window where it is.
    if (!scene.window->isVisible()) scene.window->orderFront();
    QImage image(w->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    w->render(&image);
    return image;
}

} // namespace brivano::testing
