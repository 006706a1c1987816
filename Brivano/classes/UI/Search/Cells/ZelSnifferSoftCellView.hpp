// ZelSnifferSoftCellView: one software source in the sniffer panel's software list. A
// white body 62 points high (a text button without text of its own) shows the
// software's name, the line "来源 : " + site name, a separator along its bottom and a
// download icon 48 points in from the right edge; the body's children are placed from
// its top-left corner. An unfolded row is 124 high: the body moves to the upper half,
// turns light blue (244, 251, 255) and the detail panel fills the lower half.
//
// A click on the body calls cellAction with `index`; the list decides what that
// means (it flips the entity's `open` flag and reloads). A click on the icon calls
// downloadAction with the entity the row shows. An entity without a site name is
// remembered (the icon acts on it) but not drawn: the row keeps what it showed.
// Texts from the search service are shown as plain text.
// Frames are made for the width the row had at creation and are not relaid out.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Common/ZelLabel.hpp"
#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"
#include "Brivano/classes/UI/Search/Views/ZelSnifferSoftDetailView.hpp"

#include "Corbelle/remote/ZelSearchAppEntity.hpp"

#include "ui/View.hpp"

#include <functional>
#include <memory>

namespace brivano {

// A software source as the sniffer lists hold it: one object per reply entry, whose
// `open` flag (the row's unfolding) lives as long as the object.
using ZelSoftEntityRef = std::shared_ptr<corbelle::ZelSearchAppEntity>;
using ZelSoftDownloadAction = std::function<void(const ZelSoftEntityRef&)>;

class ZelSnifferSoftCellView : public platform::ui::View {
public:
    static constexpr double kRowHeight = 62;

    explicit ZelSnifferSoftCellView(platform::ui::Rect frame);
    ~ZelSnifferSoftCellView() override;

    ZelSoftDownloadAction downloadAction;
    std::function<void(long index)> cellAction;
    long index = -1;
    ZelSoftEntityRef thisAppEntity;

    ZelLabel* nameLabel();
    ZelLabel* fromLable();
    ZelButton* downloadImg();
    platform::ui::View* lineView();
    ZelBlueButton* downloadView();
    ZelSnifferSoftDetailView* detailView();

    // Shows the entity: texts, the folded or unfolded layout and the body's colour.
    void updateCellView(const ZelSoftEntityRef& entity);
    void cellClicked();
    void downloadButtonClicked();

private:
    double width_; // the width at creation, which the frames are made for
    ZelLabel* nameLabel_ = nullptr;
    ZelLabel* fromLable_ = nullptr;
    ZelButton* downloadImg_ = nullptr;
    platform::ui::View* lineView_ = nullptr;
    ZelBlueButton* downloadView_ = nullptr;
    ZelSnifferSoftDetailView* detailView_ = nullptr;
};

} // namespace brivano
