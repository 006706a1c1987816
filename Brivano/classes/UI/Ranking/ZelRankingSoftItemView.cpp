// The keyword item's views, its rank styles, its entry and its hover band.
#include "Brivano/classes/UI/Ranking/ZelRankingSoftItemView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include <string>

namespace brivano {

namespace ui = platform::ui;

namespace {

// The plain rank look's grey text and border.
ui::Color plainRankText() { return ui::Color::rgba(0.4, 0.4, 0.4); }
ui::Color plainRankBorder() { return ui::Color::rgba(233 / 255.0, 233 / 255.0, 233 / 255.0); }

ZelLabel* keywordLabel(ui::Rect frame) {
    auto* label = new ZelLabel(frame);
    label->setBackgroundColor(ui::Color::clear());
    label->setFont(ui::Font::system(14));
    label->setAlignment(ui::TextAlignment::Left);
    label->setTextColor(rgbColor(102, 102, 102));
    return label;
}

} // namespace

ZelRankingSoftItemView::ZelRankingSoftItemView(ui::Rect frame) : ZelButton(frame) {
    // Item coordinates: y runs down from the top edge.
    setFlipped(true);
    setWantsLayer(true);
    setBackgroundColor(ui::Color::white());
    setTitle("");

    backgroundView_ = new ui::View({0, 5, 390, 32});
    backgroundView_->setWantsLayer(true);
    backgroundView_->setBackgroundColor(rgbColor(238, 241, 248));
    backgroundView_->setHidden(true);

    indexLabel_ = new ZelBaseTextField({});
    indexLabel_->setFrame({6, 10, 24, 22});
    indexLabel_->setAlignment(ui::TextAlignment::Center);
    indexLabel_->setFont(ui::Font::system(12));
    indexLabel_->setWantsLayer(true);
    indexLabel_->setBezeled(false);
    indexLabel_->setBordered(false);
    indexLabel_->setEditable(false);
    indexLabel_->setSelectable(false);
    indexLabel_->setCornerRadius(2);
    styleRankBox(0);

    nameLabel_ = keywordLabel({50, 12, 200, 20});
    searchLabel_ = keywordLabel({316, 12, 57, 20});
    trendImage_ = new ui::ImageView({373, 17, 7, 10});

    addSubview(backgroundView_);
    addSubview(indexLabel_);
    addSubview(nameLabel_);
    addSubview(searchLabel_);
    addSubview(trendImage_);
}

// Ranks 1 to 3 fill the box and its border with their colour and write in white; any
// other rank (0: none) is a white box with a light grey border and a grey number.
void ZelRankingSoftItemView::styleRankBox(long rank) {
    ui::Color fill = ui::Color::white();
    ui::Color border = plainRankBorder();
    ui::Color text = plainRankText();
    switch (rank) {
    case 1: fill = border = rgbColor(242, 94, 6); break;
    case 2: fill = border = rgbColor(242, 138, 5); break;
    case 3: fill = border = rgbColor(253, 193, 0); break;
    default: break;
    }
    if (rank >= 1 && rank <= 3) text = ui::Color::white();
    indexLabel_->setBorder(1, border);
    indexLabel_->setBackgroundColor(fill);
    indexLabel_->setTextColor(text);
}

void ZelRankingSoftItemView::setModel(const rankingContentListItem& entry) {
    const long rank = index ? *index + 1 : 0;
    indexLabel_->setStringValue(index ? std::to_string(rank) : std::string());
    styleRankBox(rank);
    nameLabel_->setStringValue(entry.name.value_or(""));
    searchLabel_->setStringValue(entry.search_index.value_or(""));
    const bool rise = entry.trend && *entry.trend == "rise";
    trendImage_->setImage(ui::Image::named(rise ? kRiseImage : kDownImage));
}

// These replace the button's own handlers: the band and the cursor only.
void ZelRankingSoftItemView::mouseEntered(const ui::Event&) {
    backgroundView_->setHidden(false);
    ui::setCursor(ui::Cursor::PointingHand);
}

void ZelRankingSoftItemView::mouseExited(const ui::Event&) {
    backgroundView_->setHidden(true);
    ui::setCursor(ui::Cursor::Arrow);
}

void ZelRankingSoftItemView::viewDidMoveToWindow() {
    if (!window()) return;
    if (trackingTag_) removeTrackingRect(trackingTag_);
    trackingTag_ = addTrackingRect(bounds(), nullptr, false, this);
}

} // namespace brivano
