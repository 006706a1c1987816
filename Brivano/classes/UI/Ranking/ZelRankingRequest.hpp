// The two GETs of the ranking service and the reply handling they share.
//
//   block list      "/v2/btsync/blocks"    "cl" = "mac_lumex", "nav_id" = "1"
//   block contents  "/v2/btsync/contents"  "cl" = "mac_lumex", "block_id" (left out when absent)
//
// Host: the user-defaults setting "RankingHost" (default "ranking.velmora.invalid", never
// looked up), read at each request and written as the search client's "SearchApiHost":
// "host[:port]" over plain http, "https://host[:port]" over https. Replies are read by
// the reply-model reader into rankingNaviEntity / rankingContentEntity; bodies are
// bounded as the search client's (16 MiB).
//
// Reply handling: `replied` runs for every reply, good or bad (the sender clears its
// `requesting` flag there); a failure, or an envelope without elements, stops there;
// otherwise the filtered list (possibly empty) is handed to `deliver` through an
// asynchronous dispatch on the main queue. Both callbacks hold their view weakly; a view
// gone by then is the callbacks' business.
//
// Threads: requests start on the main thread; both callbacks run there.
#pragma once

#include "Brivano/classes/UI/Ranking/ZelRankingModel.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corbelle {
class HttpClient;
class HttpRequest;
} // namespace corbelle

namespace brivano {

class ZelRankingRequest {
public:
    static constexpr const char* kHostKey = "RankingHost";
    static constexpr const char* kDefaultHost = "ranking.velmora.invalid";
    static constexpr const char* kBlocksPath = "/v2/btsync/blocks";
    static constexpr const char* kContentsPath = "/v2/btsync/contents";

    // The base URL of the host setting now.
    static std::string baseUrl();

    // Each request goes through `client`.
    static std::shared_ptr<corbelle::HttpRequest> requestBlocks(corbelle::HttpClient& client, std::function<void()> replied,
                                                                std::function<void(rankingNaviListData)> deliver);
    static std::shared_ptr<corbelle::HttpRequest> requestContents(corbelle::HttpClient& client,
                                                                  const std::optional<std::string>& blockId,
                                                                  std::function<void()> replied,
                                                                  std::function<void(rankingContentListData)> deliver);
};

} // namespace brivano
