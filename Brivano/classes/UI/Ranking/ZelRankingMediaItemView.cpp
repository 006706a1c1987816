// The poster item's views and its poster request.
#include "Brivano/classes/UI/Ranking/ZelRankingMediaItemView.hpp"

#include "Brivano/classes/UI/Common/Colors.hpp"

#include "Corbelle/remote/HttpClient.hpp"
#include "Corbelle/remote/ZelSearchRequest.hpp"

#include <QPointer>

#include <vector>

namespace brivano {

namespace ui = platform::ui;

namespace {

corbelle::HttpClient* g_client = nullptr;

ui::Image placeholder() { return ui::Image::named("ic_poster_bg"); }

} // namespace

void ZelRankingMediaItemView::setHttpClient(corbelle::HttpClient* client) { g_client = client; }

ZelRankingMediaItemView::ZelRankingMediaItemView(ui::Rect frame) : ZelButton(frame) {
    // Button coordinates: y runs down from the top edge.
    setFlipped(true);
    setWantsLayer(true);
    setBackgroundColor(ui::Color::white());
    setTitle("");
    addSubview(posterImgView());
    addSubview(nameLabel());
}

ui::ImageView* ZelRankingMediaItemView::posterImgView() {
    if (posterImgView_) return posterImgView_;
    const ui::Rect f = frame();
    posterImgView_ = new ui::ImageView({0, 0, f.width, f.height - 50});
    posterImgView_->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewWidthSizable | ui::ViewMaxXMargin |
                                        ui::ViewHeightSizable);
    posterImgView_->setImage(placeholder());
    posterImgView_->setImageScaling(ui::ImageScaling::AxesIndependently);
    return posterImgView_;
}

ZelLabel* ZelRankingMediaItemView::nameLabel() {
    if (nameLabel_) return nameLabel_;
    const ui::Rect f = frame();
    nameLabel_ = new ZelLabel({0, f.height - 50 + 8, f.width, 36});
    // In the item's downward coordinates the low-y margin is the top one: the label
    // keeps its distance to the item's bottom edge.
    nameLabel_->setAutoresizingMask(ui::ViewMinXMargin | ui::ViewWidthSizable | ui::ViewMinYMargin);
    nameLabel_->setBackgroundColor(ui::Color::clear());
    nameLabel_->setFont(ui::Font::system(14));
    nameLabel_->setAlignment(ui::TextAlignment::Center);
    nameLabel_->setTextColor(rgbColor(102, 102, 102));
    return nameLabel_;
}

void ZelRankingMediaItemView::setModel(rankingContentListItemPtr entry) {
    model_ = std::move(entry);
    if (!model_) return;
    if (model_->name) {
        nameLabel()->setStringValue(*model_->name);
        nameLabel()->setToolTip(*model_->name);
    }
    posterImgView()->setImage(placeholder());
    if (!model_->poster || model_->poster->empty()) return;

    corbelle::HttpRequestOptions options;
    options.url = *model_->poster;
    options.maxBodyBytes = corbelle::ZelSearchRequest::kMaxBodyBytes;
    corbelle::HttpClient& client = g_client ? *g_client : corbelle::HttpClient::shared();
    QPointer<ZelRankingMediaItemView> self(this);
    const rankingContentListItemPtr sentFor = model_;
    client.request(std::move(options))->response([self, sentFor](const corbelle::HttpReply& reply) {
        // Only while the item still shows the entry this request was sent for.
        if (!self || self->model_ != sentFor) return;
        if (reply.error || !reply.body) return;
        const std::string& body = *reply.body;
        if (body.size() <= kPlaceholderBytes) {
            self->posterImgView()->setImage(placeholder());
            return;
        }
        self->posterImgView()->setImage(ui::Image::fromData(std::vector<std::uint8_t>(body.begin(), body.end())));
    });
}

} // namespace brivano
