// ZelSnifferResultDetailCellView: one row of a sniffed-resource list, and one source row
// of an opened media site: the resource's text (its link, or the source's name) with
// the same text as tool tip, and a 20 x 20 download button at the right end that calls
// downloadAction with the row's index. A separator line along the bottom edge appears
// when isNeedLine is first set true and then stays, whatever is written later. The
// pointer over the row paints the row itself light blue (244, 251, 255) and clears it on
// leaving; this replaces the base cell's grey row and its enter callback.
// Texts come from a server: they are shown and tipped as plain text, never as markup.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelBaseTextField.hpp"
#include "Brivano/classes/UI/Common/ZelButton.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelBaseCellView.hpp"

#include "Corbelle/remote/ZelSearchMediaEntity.hpp"
#include "Corbelle/remote/ZelWebSnifferEntity.hpp"

#include <functional>

namespace brivano {

class ZelSnifferResultDetailCellView : public ZelBaseCellView {
public:
    explicit ZelSnifferResultDetailCellView(platform::ui::Rect frame);

    std::function<void(long)> downloadAction;

    bool isNeedLine() const { return isNeedLine_; }
    // Stores the flag; adds the separator when the flag is true and it is not shown yet.
    void setIsNeedLine(bool on);

    ZelBaseTextField* titleLable();
    platform::ui::View* lineView();
    ZelButton* downloadImg();

    // The source's name (or the resource's link) becomes the title and its tool tip;
    // an absent value leaves both as they are.
    void updateCellView(const corbelle::ZelSearchMediaEntity& entity);
    void updateCellViewWithSnifferWeb(const corbelle::ZelWebSnifferEntity& entity);

    void downloadButtonClicked();

    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;

private:
    void showTitle(const std::string& text);

    bool isNeedLine_ = false;
    ZelBaseTextField* titleLable_ = nullptr;
    platform::ui::View* lineView_ = nullptr;
    ZelButton* downloadImg_ = nullptr;
};

}  // namespace brivano
