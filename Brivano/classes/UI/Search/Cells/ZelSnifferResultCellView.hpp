// ZelSnifferResultCellView: the site row of the media result list: the site's title,
// "来源: " and the site's name at the right (cut with "…" when too long), and
// "下载资源: <count>个" with the count in blue, over a thin green-grey line along the
// bottom. The row is tinted light blue (244, 251, 255) while its site is open. An
// absent value leaves its label as it was, so a reused row keeps the previous site's
// text there.
// Threads: main thread only.
#pragma once

#include "Brivano/classes/UI/Common/ZelLabel.hpp"

#include "Corbelle/remote/ZelSearchMediaEntity.hpp"

#include "ui/View.hpp"

namespace brivano {

class ZelSnifferResultCellView : public platform::ui::View {
public:
    explicit ZelSnifferResultCellView(platform::ui::Rect frame);

    ZelLabel* titleLabel();
    ZelLabel* fromLabel();
    ZelLabel* countLabel();
    platform::ui::View* lineView();

    void updateCellView(const corbelle::ZelSearchMediaSiteEntity& site);

private:
    ZelLabel* titleLabel_ = nullptr;
    ZelLabel* fromLabel_ = nullptr;
    ZelLabel* countLabel_ = nullptr;
    platform::ui::View* lineView_ = nullptr;
};

}  // namespace brivano
