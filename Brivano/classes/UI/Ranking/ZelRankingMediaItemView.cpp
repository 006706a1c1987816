// The poster item's views and its poster request.
#include "Brivano/classes/UI/Ranking/ZelRankingMediaItemView.hpp"

#include "Corbelle/remote/HttpClient.hpp"
#include "Corbelle/remote/ZelSearchRequest.hpp"

#include "ui/Weakly.hpp"

#include <utility>
#include <vector>

namespace brivano {

namespace ui = platform::ui;

// Shows one ranking entry as a poster button and fills in the picture once its bytes arrive.
// setModel stores the entry before anything else, and the reply handler later compares against
// that stored entry. The fetch is skipped when the entry has no poster URL or the services record
// has no client.
ZelRankingMediaItemView::ZelRankingMediaItemView(ui::Rect frame, ZelRankingServices services)
    : ZelPosterButton(frame), services_(std::move(services)) {}

void ZelRankingMediaItemView::setModel(rankingContentListItemPtr entry) {
    model_ = std::move(entry);
    // model_ is already empty here, so a reply still under way for the previous entry no longer
    // matches and is dropped.
    if (!model_) return;
    if (model_->name) showName(*model_->name);
    showPlaceholder();
    if (!model_->poster || model_->poster->empty() || !services_.httpClient) return;

    corbelle::HttpRequestOptions options;
    options.url = *model_->poster;
    options.maxBodyBytes = corbelle::ZelSearchRequest::kMaxBodyBytes;
    // Holding the entry by shared pointer keeps it alive until the reply, so a later entry cannot
    // take over its address and pass the comparison below.
    const rankingContentListItemPtr sentFor = model_;
    services_.httpClient().request(std::move(options))
        ->response(ui::weakly(this, [sentFor](ZelRankingMediaItemView& self, const corbelle::HttpReply& reply) {
            // Only while the item still shows the entry this request was sent for.
            if (self.model_ != sentFor) return;
            if (reply.error || !reply.body) return;
            const std::string& body = *reply.body;
            if (body.size() <= kPlaceholderBytes) {
                self.showPlaceholder();
                return;
            }
            self.posterImgView()->setImage(ui::Image::fromData(std::vector<std::uint8_t>(body.begin(), body.end())));
        }));
}

} // namespace brivano
