/*
 * Builds a fixed row of posters once, fills them from a list of entries and reports a click as a
 * position; the loop's k ties together a poster's place in the array, its x and its tag.
 */
#include "Brivano/classes/UI/Search/Cells/ZelSearchHotCellView.hpp"

#include <utility>

namespace brivano {

namespace ui = platform::ui;

ZelSearchHotCellView::ZelSearchHotCellView(ui::Rect frame, ZelHotPosterServices services)
    : View(frame), services_(std::move(services)) {
    setWantsLayer(true);
    setBackgroundColor(ui::Color::white());
    createPosterView();
}

void ZelSearchHotCellView::createPosterView() {
    for (int k = 0; k < kPosterCount; ++k) {
        // Poster 2 starts at (134 + 20) * 2 = 308 and gets tag 779, so a click on it reports 779 -
        // 777 = 2.
        auto* poster = new ZelHotPosterView({(kPosterWidth + kPosterGap) * k, 0, kPosterWidth, kPosterHeight}, services_);
        poster->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewWidthSizable | ui::ViewMaxXMargin | ui::ViewHeightSizable);
        poster->setTag(kFirstTag + k);
        poster->setAction([this](ui::View* sender) { posterViewClicked(sender); });
        posterViewArray_.push_back(poster);
        addSubview(poster);
    }
}

void ZelSearchHotCellView::setModelArray(std::optional<std::vector<corbelle::ZelSearchHotEntity>> entries) {
    modelArray_ = std::move(entries);
    updateSubPosterView();
}

void ZelSearchHotCellView::updateSubPosterView() {
    if (!modelArray_) return;
    for (std::size_t k = 0; k < posterViewArray_.size() && k < modelArray_->size(); ++k)
        posterViewArray_[k]->updatePosterView((*modelArray_)[k]);
}

void ZelSearchHotCellView::posterViewClicked(ui::View* sender) {
    if (!posterAction || !sender) return;
    // The copy keeps the function alive if the call replaces posterAction.
    const auto action = posterAction;
    action(sender->tag() - kFirstTag);
}

}  // namespace brivano
