// The HTTP client of Corbelle, on libcurl: requests that start on their own and can
// be cancelled, a reply record (request, response, body, error), reply handlers that
// run in the order they were attached on a completion queue (the main queue unless
// the client was given another), and a blocking perform() for callers that want to
// wait on their own thread.
//
// Rules every transfer follows:
// - Only http and https, also across redirects; at most `maxRedirects` redirects.
// - A host ending in ".invalid" is never looked up: the request fails at once with
//   HttpErrc::couldNotResolveHost.
// - Bounded waits: `timeout` limits the whole transfer, `connectTimeout` the connect.
// - A reply body larger than `maxBodyBytes` ends the transfer with HttpErrc::bodyTooLarge,
//   at once when its declared Content-Length is already larger.
// - No "Expect: 100-continue" handshake is ever sent; the body goes with the header.
// - Parameters are appended to the URL's query as key=value pairs joined by "&", each
//   key and value percent-encoded (every byte outside A-Z a-z 0-9 - . _ ~).
//
// Threads: each HttpClient runs its transfers on one thread of its own (the transfer
// thread). When a transfer ends, the handlers' reply steps run, in attach order, on
// the client's reply thread (a serial queue); each step's completion is then queued,
// in the same order, on the completion queue. A handler attached after the transfer
// ended runs the same way, after those attached before it. All member functions may
// be called from any thread. perform() runs on the caller's thread and uses neither
// of the client's threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace corbelle {

namespace detail {
class HttpEngine;
}

// Transfer error codes: the values are libcurl's CURLcode numbers, so every failure
// libcurl reports keeps its own code; the names below are the ones callers test for.
enum class HttpErrc {
    unsupportedScheme = 1,     // not http or https (also a redirect to another scheme)
    malformedUrl = 3,
    httpReturnedError = 22,    // a download's final status was not 2xx
    couldNotResolveHost = 6,
    couldNotConnect = 7,
    bodyTooLarge = 23,         // the reply body passed maxBodyBytes
    timedOut = 28,
    cancelled = 42,            // cancel() or the client went away
    invalidRequest = 43,       // a header name or value holds CR, LF or NUL
    tooManyRedirects = 47,
    sendFailed = 55,
    receiveFailed = 56,
};
const std::error_category& httpCategory();
std::error_code make_error_code(HttpErrc e);

// The error of a transfer: its code (in httpCategory()) and libcurl's detailed text.
struct HttpError {
    std::error_code code;
    std::string message;
};

// What a request sends.
struct HttpRequestOptions {
    std::string method = "GET";  // "GET", "POST", "PUT", "DELETE", "HEAD", or any token
    std::string url;             // http:// or https://
    // Appended to the URL's query, in this order, percent-encoded.
    std::vector<std::pair<std::string, std::string>> parameters;
    // Extra header fields, sent in this order. A "Content-Length" given here replaces
    // the one the client would write.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent with every method but GET and HEAD
    // When set, a download: the body is written to a new temporary file in this path's
    // folder (mode 0644, never executable) and renamed to this path only when the
    // transfer ended without error with a complete body and a 2xx final status; in
    // every other case the temporary file is removed and nothing appears at the path.
    // A final status outside 2xx is then the error HttpErrc::httpReturnedError (the
    // response stays in the reply); a file that cannot be written or renamed fails
    // with that system error. The reply carries an empty body.
    std::string destinationPath;
    std::chrono::milliseconds timeout{60000};
    std::chrono::milliseconds connectTimeout{30000};
    long maxRedirects = 5;
    std::size_t maxBodyBytes = 64u * 1024u * 1024u;
};

// The HTTP response of a transfer: the final status line's code, the header fields of
// the final response (in arrival order, names as sent) and the URL after redirects.
struct HttpResponse {
    long statusCode = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string url;

    // The first header of that name (compared without regard to letter case).
    std::optional<std::string> header(std::string_view name) const;
};

class HttpRequest;

// The reply record of one transfer. `response` is absent when no HTTP response came;
// `body` holds the bytes received whenever a response came (also when empty); `error`
// is present when the transfer failed or was cancelled (a response with any status
// code is not an error).
struct HttpReply {
    std::shared_ptr<HttpRequest> request;
    std::optional<HttpResponse> response;
    std::optional<std::string> body;
    std::optional<HttpError> error;
};

// One request. Made by HttpClient::request(), which starts it at once; the client
// keeps it alive until it ended and its handlers ran. Thread-safe.
class HttpRequest : public std::enable_shared_from_this<HttpRequest> {
public:
    // A handler's reply step: runs on the client's reply thread with the reply and
    // returns the completion to queue on the completion queue (or an empty function).
    using ReplyStep = std::function<std::function<void()>(const HttpReply&)>;

    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    const HttpRequestOptions& options() const { return options_; }
    // The URL actually requested: options().url with the parameters appended.
    const std::string& url() const { return url_; }

    // Ends the transfer if it still runs: the reply then carries HttpErrc::cancelled
    // (handlers still run, with that error). No effect once the transfer ended.
    void cancel();
    bool isCancelled() const;
    bool isFinished() const;

    // Attaches a handler given as a reply step (see ReplyStep). Returns *this.
    HttpRequest& addHandler(ReplyStep step);
    // Attaches a handler that receives the reply record on the completion queue.
    HttpRequest& response(std::function<void(const HttpReply&)> handler);

    // Handlers that read the body as JSON and turn it into a reply model; defined in
    // "Corbelle/remote/ResponseObject.hpp", which callers include to use them.
    template <class T, class Callback>
    HttpRequest& responseObject(Callback&& callback);
    template <class Callback>
    HttpRequest& responseJSON(Callback&& callback);

private:
    friend class HttpClient;
    friend class detail::HttpEngine;
    struct Shared;
    HttpRequest(HttpRequestOptions options, std::string url, std::shared_ptr<Shared> shared);

    const HttpRequestOptions options_;
    const std::string url_;
    const std::shared_ptr<Shared> shared_;
};

// Runs requests. Each client has its own transfer and reply threads.
class HttpClient {
public:
    // Where completions run: a function that queues a block. Empty means the process's
    // main queue (platform::mainQueue()).
    using CompletionQueue = std::function<void(std::function<void()>)>;

    explicit HttpClient(CompletionQueue completionQueue = {});
    // Cancels every transfer still running, lets their handlers run (with the
    // cancellation error) and joins the client's threads.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The process-wide client, made on first use, completions on the main queue.
    // Never destroyed.
    static HttpClient& shared();

    // Starts a request and returns its handle. A request that cannot be sent (bad URL,
    // scheme other than http/https) is made as one that fails at once with that error.
    std::shared_ptr<HttpRequest> request(HttpRequestOptions options);
    // A GET of `url` with these query parameters.
    std::shared_ptr<HttpRequest> get(std::string url,
                                     std::vector<std::pair<std::string, std::string>> parameters = {});

    // A GET of `url` whose body is stored at `filePath` (see destinationPath), of at
    // most `maxBodyBytes` (a larger declared Content-Length is refused before any byte
    // is kept, a longer body when it passes the bound; both HttpErrc::bodyTooLarge, and
    // no file appears), with a whole-transfer time-out of one hour. Its handlers see the
    // reply; `error` absent means the file is in place.
    std::shared_ptr<HttpRequest> download(std::string url, std::string filePath, std::size_t maxBodyBytes);

    // Sends the request on the calling thread and returns when it ended; the record's
    // `request` is empty. Needs no client object.
    static HttpReply perform(const HttpRequestOptions& options);

    // Removes from `folder` the temporary files that downloads of a run which ended
    // before finishing them (killed) left there. download() writes each temporary file
    // ("." + the file's name + ".part-" + six letters or digits) down in a record of
    // this program's own when it makes it, and strikes it off when it is renamed or
    // removed; only a name still in the record goes, and only while it is provably the
    // file made then: a regular file of this user with no second name, the same
    // device and inode and the same inode generation and birth time as written down
    // (a file system that gives neither leaves its leftovers alone). Nothing else is
    // touched, whatever its name (a user's own file, one the user made again under a
    // leftover's name, a link, a folder); the names are never followed. The record is
    // read up to a fixed bound, never further, and a line of it that does not parse
    // whole is ignored. This process's downloads still running keep their files. The
    // count removed.
    static std::size_t removeLeftoverDownloads(const std::string& folder);

    // Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ (upper-case hex digits).
    static std::string percentEncode(std::string_view text);
    // options.url with options.parameters appended to its query ("?" or "&" as needed).
    static std::string urlWithParameters(const HttpRequestOptions& options);

private:
    friend struct HttpClient_peer;

    // How often the transfer thread has gone to sleep for want of work: with no request
    // in flight it sleeps until one comes, a cancel or the stop.
    std::uint64_t idleSleeps() const;

    std::shared_ptr<detail::HttpEngine> engine_;
};

}  // namespace corbelle

template <>
struct std::is_error_code_enum<corbelle::HttpErrc> : std::true_type {};
