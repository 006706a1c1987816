// A "text" block's entries as keyword rows of two: one column "name" 864 wide, every
// row 42 high, ⌈n / 2⌉ rows; row views are reused under the identifier "name" and get
// the whole entry list, their row number and the page at each showing.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Ranking/ZelRankingTableContainer.hpp"

namespace brivano {

class ZelRankingSoftTableView : public ZelRankingTableContainer {
public:
    static constexpr double kColumnWidth = 864;
    static constexpr double kRowHeight = 42;

    explicit ZelRankingSoftTableView(platform::ui::Rect frame);

    long numberOfRowsInTableView(platform::ui::TableView& table) override;
    double heightOfRow(platform::ui::TableView& table, std::int64_t row) override;
    platform::ui::View* viewForTableColumn(platform::ui::TableView& table, const std::string& column,
                                           std::int64_t row) override;
};

} // namespace brivano
