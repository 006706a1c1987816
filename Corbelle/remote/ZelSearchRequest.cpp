// The search API client: query building, superseding and the success table.
#include "Corbelle/remote/ZelSearchRequest.hpp"

#include "Corbelle/device/ZelDeviceInfo.hpp"
#include "Corbelle/remote/HttpClient.hpp"
#include "Corbelle/remote/ResponseObject.hpp"

#include "base/UserDefaults.hpp"

namespace corbelle {

namespace {

// Only the default constructor calls this, so changing the setting does not move a client that
// already exists; the shared one keeps the host it was made with.
std::string hostSetting() {
    return platform::UserDefaults::standard().string(ZelSearchRequest::kHostKey).value_or(ZelSearchRequest::kDefaultHost);
}

// A handle is null until the first lookup of its kind and stays set after that request has ended,
// so cancel() can also reach a finished request.
void cancel(const std::shared_ptr<HttpRequest>& request) {
    if (request) request->cancel();
}

// Builds the entity and calls one callback by the operation's success rule.
template <class Entity, class Success, class Rule>
std::function<void(const Json&)> decide(Success success, ZelSearchRequest::Fail fail, Rule rule) {
    // The returned function owns both callbacks and refers to nothing on the caller's stack, since
    // it runs long after the request method has returned.
    return [success = std::move(success), fail = std::move(fail), rule](const Json& reply) {
        // The entity lives only for this call; a callback that needs it later has to copy it.
        const Entity entity = Entity::initWithJson(reply);
        // The status and the operation's own rule must both hold. A success status with an empty
        // list therefore goes to fail, with the text retmsgFormat() gives for that reply. When
        // both hold but no success callback was given, nothing is called, fail included.
        if (entity.retcodeSuccess() && rule(entity)) {
            if (success) success(entity);
        } else if (fail) {
            fail(entity.retmsgFormat());
        }
    };
}

template <class List>
bool nonEmpty(const std::optional<List>& list) {
    // An absent list and an empty one count the same.
    return list && !list->empty();
}

}  // namespace

// This text is sent as the "rtype" of a page sniff.
const char* code(ZelRtype rtype) { return rtype == ZelRtype::Media ? "media" : "soft"; }

ZelSearchRequest& ZelSearchRequest::shareInstance() {
    // A function-local static is initialised once even when threads race. Holding a pointer that
    // is never deleted means no destructor runs at exit, so code still running then can use the
    // client.
    static ZelSearchRequest* instance = new ZelSearchRequest();
    return *instance;
}

ZelSearchRequest::ZelSearchRequest() : ZelSearchRequest(hostSetting(), HttpClient::shared()) {}

ZelSearchRequest::ZelSearchRequest(const std::string& host, HttpClient& client, std::chrono::milliseconds timeout)
    : SEARCH_MIND(baseUrl(host) + "/v2/btsync/cueword"),
      SEARCH_HOT(baseUrl(host) + "/v2/btsync/hotword"),
      SEARCH_MEDIA(baseUrl(host) + "/v2/btsync/media"),
      SNIFFER_WEB(baseUrl(host) + "/v2/btsync/sniffer"),
      BTADDRESS_WEB(baseUrl(host) + "/v2/btsync/torrentdownload"),
      SEARCH_SOFT_DETAIL(baseUrl(host) + "/v2/btsync/soft"),
      client_(client),
      timeout_(timeout) {}

ZelSearchRequest::~ZelSearchRequest() = default;

const std::string& ZelSearchRequest::VE() {
    // Taken once and kept for the life of the process, so every request sends the same value.
    static const std::string value = ZelDeviceInfo::getMacVE();
    return value;
}

const std::string& ZelSearchRequest::SI() {
    static const std::string value = ZelDeviceInfo::getMacSI();
    return value;
}

std::string ZelSearchRequest::baseUrl(const std::string& host) {
    std::string base = host.rfind("https://", 0) == 0 || host.rfind("http://", 0) == 0 ? host : "http://" + host;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::shared_ptr<HttpRequest> ZelSearchRequest::send(const std::string& url, Parameters own,
                                                    std::function<void(const Json&)> onJson) {
    HttpRequestOptions options;
    options.url = url;
    // The three common members come first and the operation's own follow in the order given.
    options.parameters = {{"cl", CL}, {"ve", VE()}, {"si", SI()}};
    for (auto& member : own) options.parameters.push_back(std::move(member));
    // The same limit is set for the whole request and for connecting; it is 30 s unless the
    // constructor was given another.
    options.timeout = timeout_;
    options.connectTimeout = timeout_;
    options.maxBodyBytes = kMaxBodyBytes;
    auto request = client_.request(std::move(options));
    // The handler owns onJson, and through it the caller's callbacks, and does not capture this
    // client. Objects the callbacks refer to must live until the request ends.
    request->responseJSON([onJson = std::move(onJson)](const DataResponse<Json>& reply) {
        // Failed, cancelled, too large, timed out or not JSON: nobody is told.
        if (const Json* value = reply.result.value()) onJson(*value);
    });
    return request;
}

void ZelSearchRequest::requestSearchMind(const std::string& keyword,
                                         std::function<void(const ZelSearchMindResultEntity&)> completionHandler,
                                         Fail failCompletionHandler) {
    // The handle is dropped, so an earlier suggestion lookup keeps running and its reply may
    // arrive after a newer one. The entity's keyword, when the reply carries it, helps tell them
    // apart.
    send(SEARCH_MIND, {{"keyword", keyword}},
         decide<ZelSearchMindResultEntity>(std::move(completionHandler), std::move(failCompletionHandler),
                                           [](const ZelSearchMindResultEntity& e) { return nonEmpty(e.resourcelist); }));
}

void ZelSearchRequest::requestSearchHotWord(std::function<void(const ZelSearchHotResultEntity&)> completionHandler,
                                            Fail failCompletionHandler) {
    // The rule accepts any entity, so a success callback must cope with words being absent or
    // empty.
    send(SEARCH_HOT, {},
         decide<ZelSearchHotResultEntity>(std::move(completionHandler), std::move(failCompletionHandler),
                                          [](const ZelSearchHotResultEntity&) { return true; }));
}

void ZelSearchRequest::requestMediaSourceInfo(const std::string& name, const std::string& id,
                                              std::function<void(const ZelSearchMediaResultEntity&)> completionHandler,
                                              Fail failCompletionHandler) {
    // Cancel before the assignment below, which overwrites the only handle kept here to the old
    // request. The superseded lookup then calls neither of its callbacks.
    cancel(mediaRequest);
    mediaRequest = send(SEARCH_MEDIA, {{"id", id}, {"name", name}},
                        decide<ZelSearchMediaResultEntity>(
                            std::move(completionHandler), std::move(failCompletionHandler),
                            [](const ZelSearchMediaResultEntity& e) { return nonEmpty(e.medialist); }));
}

void ZelSearchRequest::requestWebSnifferResponse(const std::string& url, ZelRtype rtype,
                                                 std::function<void(const ZelWebSnifferResultEntity&)> completeBlock,
                                                 Fail failBlock) {
    // A new page makes the lookups started for the old one pointless, so all three kinds stop. It
    // does not work the other way: a media or software lookup leaves a running sniff alone.
    cancel(snifferRequest);
    cancel(mediaRequest);
    cancel(softRequest);
    snifferRequest = send(SNIFFER_WEB, {{"url", url}, {"rtype", code(rtype)}},
                          decide<ZelWebSnifferResultEntity>(
                              std::move(completeBlock), std::move(failBlock),
                              [](const ZelWebSnifferResultEntity& e) { return nonEmpty(e.resources); }));
}

void ZelSearchRequest::requestBtCacheAddress(const std::string& infohash,
                                             std::function<void(const ZelBTAddressEntity&)> completeBlock,
                                             Fail failBlock) {
    // No handle is kept, so several infohashes can be looked up side by side, each answering
    // through its own callbacks.
    send(BTADDRESS_WEB, {{"ih", infohash}},
         decide<ZelBTAddressEntity>(std::move(completeBlock), std::move(failBlock),
                                    [](const ZelBTAddressEntity&) { return true; }));
}

void ZelSearchRequest::requestSoftDetailMsg(const std::string& name, const std::string& id,
                                            std::function<void(const ZelSearchAppResultEntity&)> completeBlock,
                                            Fail failBlock) {
    // Replaces only the previous software lookup; a running media lookup goes on.
    cancel(softRequest);
    // The status alone decides here, unlike the media lookup, so completeBlock can receive an
    // absent or empty softlist and must check it before taking an entry.
    softRequest = send(SEARCH_SOFT_DETAIL, {{"name", name}, {"id", id}},
                       decide<ZelSearchAppResultEntity>(std::move(completeBlock), std::move(failBlock),
                                                        [](const ZelSearchAppResultEntity&) { return true; }));
}

}  // namespace corbelle
