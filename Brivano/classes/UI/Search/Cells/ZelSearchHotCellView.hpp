// ZelSearchHotCellView: the hot-word list's row of five posters, poster k at (154 k, 0,
// 134, 239) with tag 777 + k, stretching with the row; a white layer. Each assignment
// of modelArray shows its entries on the posters in order; a poster click calls
// posterAction with the poster's position (its tag - 777). Each poster is handed the
// services record the row was made with.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Search/Cells/ZelHotPosterView.hpp"

#include "Corbelle/remote/ZelSearchHotEntity.hpp"

#include "ui/View.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace brivano {

class ZelSearchHotCellView : public platform::ui::View {
public:
    static constexpr int kPosterCount = 5;
    static constexpr long kFirstTag = 777;
    static constexpr double kPosterWidth = 134;
    static constexpr double kPosterGap = 20;
    static constexpr double kPosterHeight = 189 + 30 + 20;

    ZelSearchHotCellView(platform::ui::Rect frame, ZelHotPosterServices services);

    std::function<void(long position)> posterAction;

    const std::optional<std::vector<corbelle::ZelSearchHotEntity>>& modelArray() const { return modelArray_; }
    // Stores the entries, then updateSubPosterView.
    void setModelArray(std::optional<std::vector<corbelle::ZelSearchHotEntity>> entries);
    const std::vector<ZelHotPosterView*>& posterViewArray() const { return posterViewArray_; }

    void createPosterView();
    // Poster k shows entry k (posters beyond the entries keep what they show).
    void updateSubPosterView();
    void posterViewClicked(platform::ui::View* sender);

private:
    ZelHotPosterServices services_;
    std::optional<std::vector<corbelle::ZelSearchHotEntity>> modelArray_;
    std::vector<ZelHotPosterView*> posterViewArray_;
};

}  // namespace brivano
