// ZelBaseCellView: a table cell that reacts to the pointer. Entering it turns its table
// row grey (rgb 240, 240, 240) and calls mouseEnterCallBack with index; leaving clears
// the grey. Both happen only when the cell sits directly in a plain TableRowView (not
// a subclass). A transparent actionButton (made on first use, not added here) turns a
// click into cellAction(index). The tracking area covers the bounds at creation and
// works while the window is key.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelBlueButton.hpp"

#include "ui/View.hpp"

#include <functional>
#include <memory>

namespace brivano {

class ZelBaseCellView : public platform::ui::View {
public:
    explicit ZelBaseCellView(platform::ui::Rect frame);

    long index = 0;
    std::function<void(long)> mouseEnterCallBack;
    std::function<void(long)> cellAction;

    ZelBlueButton* actionButton();
    void cellClicked();

    void mouseEntered(const platform::ui::Event& e) override;
    void mouseExited(const platform::ui::Event& e) override;

private:
    // The row view holding this cell when it is exactly a TableRowView, else null.
    platform::ui::View* plainRowView() const;

    std::shared_ptr<platform::ui::TrackingArea> trackingArea_;
    ZelBlueButton* actionButton_ = nullptr;
};

}  // namespace brivano
