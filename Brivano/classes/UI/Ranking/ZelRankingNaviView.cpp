// The navigation bar: request, the two layout passes, the choice.
#include "Brivano/classes/UI/Ranking/ZelRankingNaviView.hpp"

#include "Brivano/classes/UI/Ranking/ZelRankingRequest.hpp"

#include "ui/Weakly.hpp"

namespace brivano {

namespace ui = platform::ui;

// Turns the ranking blocks into a wrapped bar of text buttons and reports the chosen one to a
// delegate. requestData fetches the list into `data`, createView makes the buttons and passes
// their fitted widths to ZelRankingNaviLayout::make, and naviClicked recolours the bar and passes
// on the index. The delegate hears the row count before the first choice.
ZelRankingNaviBtn::ZelRankingNaviBtn(ui::Rect frame) : ZelHoverButton(frame) {
    // Title only: no border is drawn.
    setBordered(false);
}

void ZelRankingNaviBtn::setTextColor(ui::Color c) {
    // createView gives the grey title colour first, so the blue of a later choice does not replace
    // the remembered normal colour.
    if (!normalColor_) normalColor_ = c;
    ui::AttributedString title = attributedTitle();
    title.addColor(c, 0, title.length());
    setAttributedTitle(std::move(title));
}

ZelRankingNaviSeparatorView::ZelRankingNaviSeparatorView(ui::Rect frame) : View(frame) {
    // The line sits at x = 20 and is 1 wide, which leaves 20 points on either side in the 41-point
    // gap.
    auto* line = new ui::View({20, 1, 1, 13});
    line->setWantsLayer(true);
    line->setBackgroundColor(ui::Color::rgba(0.2, 0.2, 0.2, 0.2));
    addSubview(line);
}

// Rows are counted first because the first button belongs in the top row, whose y depends on the
// total. Widths 400, 400, 200 from one starting line: 400 + 41 + 400 = 841 fits, 841 + 41 + 200 =
// 1082 does not, so there are two rows. The buttons land at (0, 20), (441, 20) and (0, 0), with
// one separator at x = 400.
ZelRankingNaviLayout ZelRankingNaviLayout::make(const std::vector<double>& widths, long startLines) {
    constexpr double limit = ZelRankingNaviView::kRowWidth;
    constexpr double gap = ZelRankingNaviView::kGap;
    constexpr double rowHeight = ZelRankingNaviView::kRowHeight;
    ZelRankingNaviLayout out;
    out.lines = startLines;
    // Measuring pass: count the rows.
    double x = 0;
    for (double w : widths) {
        if (x == 0) {
            // The first button of a row is taken without a width check, so one wider than 906 gets
            // a row to itself.
            x = w;
        } else if (x + gap + w > limit) {
            ++out.lines;
            x = w;
        } else {
            x += gap + w;
        }
    }
    // Placing pass, by the same rule, from the top row down.
    long row = out.lines - 1;
    x = 0;
    for (double w : widths) {
        if (x == 0) {
            out.buttonOrigins.push_back({0, double(row) * rowHeight});
            x = w;
        } else if (x + gap + w > limit) {
            --row;
            out.buttonOrigins.push_back({0, double(row) * rowHeight});
            x = w;
        } else {
            // A separator is added only for a button that follows another in its row; createView
            // relies on this when it pairs the two lists.
            out.separators.push_back({x, double(row) * rowHeight, gap, rowHeight});
            out.buttonOrigins.push_back({x + gap, double(row) * rowHeight});
            x += gap + w;
        }
    }
    return out;
}

ZelRankingNaviView::ZelRankingNaviView(ui::Rect frame, const ZelRankingServices& services)
    : View(frame), listClient_(services.listClient) {}

ui::Color ZelRankingNaviView::normalTitleColor() { return ui::Color::rgba(0.4, 0.4, 0.4, 1.0); }
ui::Color ZelRankingNaviView::chosenTitleColor() { return ui::Color::rgba(0.0, 0.6, 1.0, 1.0); }

void ZelRankingNaviView::requestData() {
    if (requesting_ || !listClient_) return;
    // An empty list does not count as loaded, so a later call asks again.
    if (data && data->list && !data->list->empty()) return;
    // Set before the request goes out, so a second call in the meantime returns at the top. The
    // first callback clears it for failed replies too, which keeps a retry possible.
    requesting_ = true;
    ZelRankingRequest::requestBlocks(listClient_(), ui::weakly(this, [](ZelRankingNaviView& self) { self.requesting_ = false; }),
                                     ui::weakly(this, [](ZelRankingNaviView& self, rankingNaviListData list) {
                                         self.data = std::make_shared<rankingNaviListData>(std::move(list));
                                         self.createView();
                                     }));
}

void ZelRankingNaviView::createView() {
    // A bar built before (its blocks were all dropped, or none came) starts afresh.
    for (ui::View* v : std::vector<ui::View*>(subviews())) {
        // The loop runs over a copy of the child list, since removing a view changes the original.
        // Other kinds of child views stay.
        if (dynamic_cast<ZelRankingNaviBtn*>(v) || dynamic_cast<ZelRankingNaviSeparatorView*>(v)) {
            v->removeFromSuperview();
            delete v;
        }
    }
    // These pointers refer to the buttons just deleted, and naviClicked walks this list.
    naviBtns_.clear();

    std::vector<double> widths;
    if (data && data->list) {
        long i = 0;
        for (const auto& block : *data->list) {
            auto* btn = new ZelRankingNaviBtn({0, 0, 100, 20});
            // The index is the block's position in the filtered list, not in the server's reply.
            btn->index = i++;
            btn->setTitle(block->name.value_or(""));
            btn->setAlignment(ui::TextAlignment::Left);
            btn->setFont(ui::Font::system(16));
            btn->setTextColor(normalTitleColor());
            btn->setHighlightsBy(0);
            // Fitting comes after title and font are set, because the resulting width is what the
            // layout works with.
            btn->sizeToFit();
            btn->setAction(ui::weakly(this, [](ZelRankingNaviView& self, ui::View* sender) {
                self.naviClicked(dynamic_cast<ZelRankingNaviBtn*>(sender));
            }));
            widths.push_back(btn->frame().width);
            naviBtns_.push_back(btn);
        }
    }

    const ZelRankingNaviLayout layout = ZelRankingNaviLayout::make(widths, lines_);
    lines_ = layout.lines;
    std::size_t separator = 0;
    for (std::size_t i = 0; i < naviBtns_.size(); ++i) {
        const ui::Point origin = layout.buttonOrigins[i];
        // An origin at x = 0 marks the start of a row, which has no separator; the others take the
        // next frame in order.
        if (origin.x != 0) addSubview(new ZelRankingNaviSeparatorView(layout.separators[separator++]));
        naviBtns_[i]->setFrameOrigin(origin);
        addSubview(naviBtns_[i]);
    }

    if (auto delegate = delegateDelegate.lock()) delegate->requestNaviDataCompleted(lines_);
    if (!naviBtns_.empty()) naviClicked(naviBtns_.front());
}

void ZelRankingNaviView::naviClicked(ZelRankingNaviBtn* sender) {
    if (!sender) return;
    // Resetting every button first leaves just the sender in the chosen colour, without keeping
    // track of the previous choice.
    for (ZelRankingNaviBtn* btn : naviBtns_) btn->setTextColor(normalTitleColor());
    sender->setTextColor(chosenTitleColor());
    if (auto delegate = delegateDelegate.lock(); delegate && sender->index) delegate->naviBtnClicked(*sender->index);
}

} // namespace brivano
