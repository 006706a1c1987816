// A "poster" block's entries as rows of up to six posters: one column "name" 906 wide,
// every row 243 high, ⌈n / 6⌉ rows; row views are reused under the identifier "name"
// and get the row's own entries and the page at each showing. Each row is made with the
// services record the table was made with.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Ranking/ZelRankingServices.hpp"
#include "Brivano/classes/UI/Ranking/ZelRankingTableContainer.hpp"

namespace brivano {

class ZelRankingMediaTableView : public ZelRankingTableContainer {
public:
    static constexpr int kPerRow = 6;
    static constexpr double kColumnWidth = 906;
    static constexpr double kRowHeight = 243;

    ZelRankingMediaTableView(platform::ui::Rect frame, ZelRankingServices services);

    long numberOfRowsInTableView(platform::ui::TableView& table) override;
    double heightOfRow(platform::ui::TableView& table, std::int64_t row) override;
    platform::ui::View* viewForTableColumn(platform::ui::TableView& table, const std::string& column,
                                           std::int64_t row) override;

private:
    ZelRankingServices services_;
};

} // namespace brivano
