// ZelSearchRequest: the client of the maker's search API. Six lookups, each one GET of
// a fixed path under "/v2/btsync/" with "cl", "ve", "si" and its own members in the
// query, the JSON reply read into its result entity, then exactly one of two
// callbacks, or none:
//   requestSearchMind        "cueword"          keyword           success: 200 and a non-empty resourcelist
//   requestSearchHotWord     "hotword"          (none)            success: 200
//   requestMediaSourceInfo   "media"            id, name          success: 200 and a non-empty medialist
//   requestWebSnifferResponse "sniffer"         url, rtype        success: 200 and a non-empty resources
//   requestBtCacheAddress    "torrentdownload"  ih                success: 200
//   requestSoftDetailMsg     "soft"             name, id          success: 200
// The failure callback receives retmsgFormat() of the entity. A transfer error, a
// cancellation, a time-out (30 s), a body above 16 MiB or a body that is not JSON end
// with no callback at all; the HTTP status is not looked at.
//
// Superseding: a media lookup cancels the previous media lookup, a software lookup the
// previous software lookup, and a page sniff the previous sniff, media and software
// lookups (in that order). Suggestion, hot-word and torrent-cache lookups are never
// cancelled and keep no handle.
//
// Host: the user-defaults setting "SearchApiHost" (default "search.velmora.invalid",
// never looked up), read when the client is made: "host[:port]" is reached over plain
// http, "https://host[:port]" over https with certificate checks. Every query key and
// value is percent-encoded as UTF-8 by the HTTP client, so no caller's text can add
// or replace a key.
//
// Threads: the request operations and the handle fields belong to the main thread;
// the callbacks run on the HTTP client's completion queue (the main queue).
// shareInstance() may be called from any thread.
#pragma once

#include "Corbelle/remote/ZelSearchAppEntity.hpp"
#include "Corbelle/remote/ZelSearchHotEntity.hpp"
#include "Corbelle/remote/ZelSearchMediaEntity.hpp"
#include "Corbelle/remote/ZelSearchMindEntity.hpp"
#include "Corbelle/remote/ZelWebSnifferEntity.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corbelle {

class HttpClient;
class HttpRequest;

// The kind of resource a page sniff looks for.
enum class ZelRtype { Media, Soft };
// "media" or "soft".
const char* code(ZelRtype rtype);

class ZelSearchRequest {
public:
    static constexpr const char* kHostKey = "SearchApiHost";
    static constexpr const char* kDefaultHost = "search.velmora.invalid";
    static constexpr const char* CL = "mac_lumex";
    static constexpr std::chrono::seconds kTimeout{30};
    static constexpr std::size_t kMaxBodyBytes = 16u * 1024u * 1024u;

    using Fail = std::function<void(const std::string& errorMsg)>;

    // The shared client (made once, also when raced; never destroyed).
    static ZelSearchRequest& shareInstance();
    // init(): no handles; the host from the user defaults, HttpClient::shared().
    ZelSearchRequest();
    // A client on a host setting value of the caller's and an HTTP client of its own
    // (which must outlive this object), with a time-out of the caller's.
    ZelSearchRequest(const std::string& host, HttpClient& client, std::chrono::milliseconds timeout = kTimeout);
    virtual ~ZelSearchRequest();
    ZelSearchRequest(const ZelSearchRequest&) = delete;
    ZelSearchRequest& operator=(const ZelSearchRequest&) = delete;

    // "ve" and "si": ZelDeviceInfo::getMacVE() / getMacSI(), each taken at first use.
    static const std::string& VE();
    static const std::string& SI();

    // The six addresses ("http://" + host + "/v2/btsync/<word>", or the https base).
    const std::string SEARCH_MIND;
    const std::string SEARCH_HOT;
    const std::string SEARCH_MEDIA;
    const std::string SNIFFER_WEB;
    const std::string BTADDRESS_WEB;
    const std::string SEARCH_SOFT_DETAIL;

    // The last request of each kind (kept after it ended, replaced by the next one).
    std::shared_ptr<HttpRequest> mediaRequest;
    std::shared_ptr<HttpRequest> snifferRequest;
    std::shared_ptr<HttpRequest> softRequest;

    virtual void requestSearchMind(const std::string& keyword,
                                   std::function<void(const ZelSearchMindResultEntity& dataSource)> completionHandler,
                                   Fail failCompletionHandler);
    virtual void requestSearchHotWord(std::function<void(const ZelSearchHotResultEntity& hotSource)> completionHandler,
                                      Fail failCompletionHandler);
    virtual void requestMediaSourceInfo(const std::string& name, const std::string& id,
                                        std::function<void(const ZelSearchMediaResultEntity& mediaSource)> completionHandler,
                                        Fail failCompletionHandler);
    virtual void requestWebSnifferResponse(const std::string& url, ZelRtype rtype,
                                           std::function<void(const ZelWebSnifferResultEntity& webSnifferResult)> completeBlock,
                                           Fail failBlock);
    virtual void requestBtCacheAddress(const std::string& infohash,
                                       std::function<void(const ZelBTAddressEntity& btAddressEntity)> completeBlock,
                                       Fail failBlock);
    virtual void requestSoftDetailMsg(const std::string& name, const std::string& id,
                                      std::function<void(const ZelSearchAppResultEntity& searchAppResultEntity)> completeBlock,
                                      Fail failBlock);

    // The base URL of a host setting value: "https://..." and "http://..." as given,
    // anything else behind "http://"; a trailing "/" dropped.
    static std::string baseUrl(const std::string& host);

private:
    using Parameters = std::vector<std::pair<std::string, std::string>>;
    // Sends one GET; `onJson` runs on the completion queue with the parsed reply when
    // the transfer succeeded and the body is JSON.
    std::shared_ptr<HttpRequest> send(const std::string& url, Parameters own, std::function<void(const Json&)> onJson);

    HttpClient& client_;
    std::chrono::milliseconds timeout_;
};

}  // namespace corbelle
