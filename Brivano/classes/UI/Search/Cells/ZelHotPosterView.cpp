/*
 * Shows a hot word at once and its picture when the download arrives. updatePosterView numbers
 * each update, and the reply compares its number with the latest before it touches the picture.
 */
#include "Brivano/classes/UI/Search/Cells/ZelHotPosterView.hpp"

#include "Corbelle/remote/HttpClient.hpp"
#include "Corbelle/remote/ZelSearchRequest.hpp"

#include "ui/Weakly.hpp"

#include <vector>

namespace brivano {

namespace ui = platform::ui;

void ZelHotPosterView::updatePosterView(const corbelle::ZelSearchHotEntity& entity) {
    if (entity.hotword) showName(*entity.hotword);
    showPlaceholder();
    // Counted before the early return, so an update without a URL also outdates earlier downloads:
    // a reply sent for 1 is dropped once shown_ is 2, and the placeholder stays.
    const std::uint64_t sentFor = ++shown_;
    if (!entity.poster || entity.poster->empty() || !services_.httpClient) return;

    corbelle::HttpRequestOptions options;
    options.url = *entity.poster;
    options.maxBodyBytes = corbelle::ZelSearchRequest::kMaxBodyBytes;
    services_.httpClient().request(std::move(options))
        ->response(ui::weakly(this, [sentFor](ZelHotPosterView& self, const corbelle::HttpReply& reply) {
            if (self.shown_ != sentFor || !reply.body) return;
            const std::string& body = *reply.body;
            self.posterImgView()->setImage(ui::Image::fromData(std::vector<std::uint8_t>(body.begin(), body.end())));
        }));
}

void ZelHotPosterView::mouseEntered(const ui::Event&) { setCursor(ui::Cursor::PointingHand); }

void ZelHotPosterView::mouseExited(const ui::Event&) { setCursor(ui::Cursor::Arrow); }

void ZelHotPosterView::viewDidMoveToWindow() {
    if (window()) addTrackingRect(bounds(), nullptr, false, this);
}

}  // namespace brivano
