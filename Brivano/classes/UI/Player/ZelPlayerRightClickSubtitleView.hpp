// The right-click menu's subtitle submenu.
//
// ZelPlayerRightClickBackgroundView: a transparent backdrop over the controller's whole
// view, under the right-click menu (132 x 228 at `x`, `y`). `createSubtitleView` builds
// the submenu beside the menu: right of it when 180 points of room are left there,
// else left of it; its top wants to lie 84 points above the menu's origin, and it rests
// on the view's bottom when that leaves no room (a 20 high dark strip above a 180 x 212
// list). Both start hidden. Any click that reaches the backdrop (the strip takes none)
// closes the menu through the delegate.
//
// ZelPlayerRightClickSubtitleView: the submenu's list, the subtitle panel's rows and
// row logic in a table container, its state copied from the screen's subtitle panel
// when built; while the menu is open its choices are written back to that panel. The
// screen is reached through ZelPlayerSubtitleHost (`controller`).
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelBaseTabelView.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerSubtitleTableView.hpp"

#include "ui/View.hpp"

#include <memory>
#include <optional>

class ZelPlayerRightClickBackgroundViewDelegate {
public:
    virtual ~ZelPlayerRightClickBackgroundViewDelegate() = default;
    virtual void cancelRightClickView() = 0;
};

class ZelPlayerRightClickSubtitleView : public brivano::ZelBaseTabelView, public ZelPlayerSubtitleRows {
public:
    static constexpr double kHeight = 212;

    explicit ZelPlayerRightClickSubtitleView(platform::ui::Rect frame);

    long numberOfRowsInTableView(platform::ui::TableView&) override { return subtitleRowCount(); }
    double heightOfRow(platform::ui::TableView&, std::int64_t) override { return kRowHeight; }
    platform::ui::View* viewForTableColumn(platform::ui::TableView& table, const std::string& column,
                                           std::int64_t row) override {
        return cellForRow(table, column, long(row));
    }
    void tableViewSelectionDidChange() override;

protected:
    platform::ui::TableView* rowsTable() override { return tableView(); }
};

class ZelPlayerRightClickBackgroundView : public platform::ui::View {
public:
    static constexpr double kMenuWidth = 132;
    static constexpr double kStripHeight = 20;

    explicit ZelPlayerRightClickBackgroundView(platform::ui::Rect frame) : View(frame) {}

    std::weak_ptr<ZelPlayerRightClickBackgroundViewDelegate> delegateDelegate;
    std::weak_ptr<ZelPlayerSubtitleHost> controller;
    ZelPlayerRightClickSubtitleView* rightClickSubtitleTableView = nullptr; // a subview
    platform::ui::View* rightClickSubtitleHeaderView = nullptr;             // a subview
    std::optional<double> x, y;
    std::optional<double> sizeX, sizeY;

    void createSubtitleView();
    void mouseDown(const platform::ui::Event& e) override;
};
