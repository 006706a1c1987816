// ZelWebHistoryCellView: one web-note entry as a row of the web-history and bookmarks
// pages: on a white strip 46 points high, the keyword, the page title and the address,
// a thin line along the strip's top, and a delete icon at its right end while the
// pointer is over the row (the strip then turns light grey). A history row that starts
// a day group is 96 points high and shows the group's title above the strip. A click on
// the strip runs cellAction, a click on the icon deleteAction, each with `index`; what
// the index means is the page's business. The row never touches the store.
//
// Texts from web pages (titles, addresses) reach the screen only as plain text.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"
#include "Brivano/classes/UI/WebNote/ZelWebNoteManager.hpp"

#include "ui/View.hpp"

#include <functional>
#include <memory>

namespace brivano {

class ZelWebHistoryCellView : public platform::ui::View {
public:
    using IndexAction = std::function<void(long index)>;

    explicit ZelWebHistoryCellView(platform::ui::Rect frame);

    IndexAction deleteAction;
    long index = -1;
    IndexAction cellAction;

    // Shows an entry: icon hidden, day title for a group's first entry, keyword, title
    // and address (the last two also as tool tips). A missing text shows empty.
    void updateHistoryCell(const WebEntity& entity);
    void deleteButtonClicked();
    void cellClicked();

    ZelLabel* dayLabel();
    ZelBlueButton* bottomView();
    ZelLabel* keywordLabel();
    ZelLabel* titleLabel();
    ZelLabel* urlLabel();
    ZelButton* deleteButton();
    platform::ui::View* lineView();
    const std::shared_ptr<platform::ui::TrackingArea>& trackingArea() const { return trackingArea_; }

    // The area follows the bounds; a row under a resting pointer takes the hover look.
    void updateTrackingAreas() override;
    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;

private:
    double width_; // the width at creation, which the frames below are made for
    ZelLabel* dayLabel_ = nullptr;
    ZelBlueButton* bottomView_ = nullptr;
    ZelLabel* keywordLabel_ = nullptr;
    ZelLabel* titleLabel_ = nullptr;
    ZelLabel* urlLabel_ = nullptr;
    ZelButton* deleteButton_ = nullptr;
    platform::ui::View* lineView_ = nullptr;
    std::shared_ptr<platform::ui::TrackingArea> trackingArea_;
};

} // namespace brivano
