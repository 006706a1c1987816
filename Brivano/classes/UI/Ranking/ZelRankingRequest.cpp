// Query building and the shared reply skeleton.
#include "Brivano/classes/UI/Ranking/ZelRankingRequest.hpp"

#include "Corbelle/remote/HttpClient.hpp"
#include "Corbelle/remote/ResponseObject.hpp"
#include "Corbelle/remote/ZelSearchRequest.hpp"

#include "base/MainQueue.hpp"
#include "base/UserDefaults.hpp"

#include <utility>
#include <vector>

namespace brivano {

namespace {

using Parameters = std::vector<std::pair<std::string, std::string>>;

// Sends the ranking service's GETs and turns their replies into filtered lists. requestBlocks and
// requestContents differ in path, parameters and types, and both end in send, which builds the
// options, reads the reply into the envelope type and filters it. `replied` runs before the reply
// is examined, so the sender's state is reset whatever came back. `deliver` follows in a later
// main-queue task, and only if the envelope held elements.
template <class Envelope, class Data>
std::shared_ptr<corbelle::HttpRequest> send(corbelle::HttpClient& client, const char* path, Parameters parameters,
                                            std::function<void()> replied,
                                            std::function<void(Data)> deliver) {
    corbelle::HttpRequestOptions options;
    options.url = ZelRankingRequest::baseUrl() + path;
    options.parameters = std::move(parameters);
    options.maxBodyBytes = corbelle::ZelSearchRequest::kMaxBodyBytes;
    auto request = client.request(std::move(options));
    request->responseObject<Envelope>(
        [replied = std::move(replied), deliver = std::move(deliver)](const corbelle::DataResponse<Envelope>& reply) {
            if (replied) replied();
            const Envelope* envelope = reply.result.value();
            // Covers a failed reply, an envelope without the array and an empty array. An array
            // whose elements are all filtered out passes this test and is delivered as an empty
            // list.
            if (!envelope || !envelope->list || envelope->list->size() == 0) return;
            // The shared pointer lets the queued task be copied without copying the list, and
            // still allows the list to be moved out at delivery.
            auto data = std::make_shared<Data>(envelope->filtered());
            platform::mainQueue().async([deliver, data] {
                if (deliver) deliver(std::move(*data));
            });
        });
    return request;
}

} // namespace

std::string ZelRankingRequest::baseUrl() {
    // Read at each call, so a changed setting takes effect with the next request.
    const std::string host = platform::UserDefaults::standard().string(kHostKey).value_or(kDefaultHost);
    return corbelle::ZelSearchRequest::baseUrl(host);
}

std::shared_ptr<corbelle::HttpRequest> ZelRankingRequest::requestBlocks(corbelle::HttpClient& client,
                                                                        std::function<void()> replied,
                                                                        std::function<void(rankingNaviListData)> deliver) {
    return send<rankingNaviEntity, rankingNaviListData>(
        client, kBlocksPath, {{"cl", corbelle::ZelSearchRequest::CL}, {"nav_id", "1"}}, std::move(replied), std::move(deliver));
}

std::shared_ptr<corbelle::HttpRequest> ZelRankingRequest::requestContents(
    corbelle::HttpClient& client, const std::optional<std::string>& blockId, std::function<void()> replied,
    std::function<void(rankingContentListData)> deliver) {
    Parameters parameters{{"cl", corbelle::ZelSearchRequest::CL}};
    // An absent id leaves the parameter out, while a present but empty string is still sent.
    if (blockId) parameters.emplace_back("block_id", *blockId);
    return send<rankingContentEntity, rankingContentListData>(client, kContentsPath, std::move(parameters), std::move(replied),
                                                              std::move(deliver));
}

} // namespace brivano
