// The HTTP client against loopback servers: what goes on the wire, the reply record,
// redirects and their limits, time-outs, cancellation, the body limit, the order in
// which handlers run and the transfer thread's sleep with nothing to send.
#include "Corbelle/remote/HttpClient.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/LoopbackServer.hpp"
#include "support/MainQueueRun.hpp"
#include "support/KilledDownload.hpp"
#include "support/TempDir.hpp"
#include "HttpClient_peer.hpp"

#include "base/Clock.hpp"
#include "base/MainQueue.hpp"
#include "base/SerialQueue.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>

namespace corbelle {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

using support::driveMainQueue;

// The caller's header lines must each end in CRLF, because Content-Length follows them directly.
// The length is taken from the body, and Connection: close limits the connection to this one
// reply.
std::string http(const std::string& status, const std::string& headers, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// A loopback server that reads whole requests (header and Content-Length body),
// records them and answers each with its body echoed back.
class EchoServer {
public:
    // The port is left at zero, so the system picks a free one and getsockname reads it back. The
    // socket listens before the constructor returns, so a client can connect at once.
    EchoServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            throw std::runtime_error("echo server could not listen");
        port_ = ntohs(sa.sin_port);
        // The thread starts in the constructor's body, when mutex_ and requests_, declared after
        // thread_, already exist.
        thread_ = std::thread([this] { serve(); });
    }
    // The shutdown makes the blocked accept fail, which ends serve(). The descriptor is closed
    // only after the join, so its number cannot be given to something else while the thread still
    // uses it.
    ~EchoServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Returns a copy made under the lock, as the serving thread may add a request at any moment.
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Serves one connection at a time and one request on each. Further clients wait in the listen
    // queue until the current reply is sent.
    void serve() {
        for (;;) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string data;
            char buf[65536];
            std::size_t need = std::string::npos;
            std::size_t headerEnd = std::string::npos;
            // need stays npos until the header is complete and is then the size of the whole
            // request. With the blank line found at 100 and a body of 50 bytes it is 154.
            while (need == std::string::npos || data.size() < need) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                data.append(buf, static_cast<std::size_t>(n));
                // The header is parsed only once, at the first blank line; one inside the body
                // does not count. The search covers all data so far, so a blank line split over
                // two reads is found.
                if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
                    std::size_t length = 0;
                    const auto at = data.find("Content-Length: ");
                    // The field name with its colon and space has 16 characters. A match beyond
                    // the header would be body text, so it is ignored and the length stays 0.
                    if (at != std::string::npos && at < headerEnd) length = std::stoul(data.substr(at + 16));
                    need = headerEnd + 4 + length;
                }
            }
            {
                std::lock_guard lock(mutex_);
                // Recorded before the reply goes out, so a client that has its answer finds the
                // request in requests().
                requests_.push_back(data);
            }
            const std::string body = headerEnd == std::string::npos ? std::string() : data.substr(headerEnd + 4);
            const std::string reply = http("200 OK", "X-Echo: yes\r\n", body);
            std::size_t sent = 0;
            // send may take only a part, so the loop goes on from what was sent. MSG_NOSIGNAL
            // turns a closed connection into an error; without it the signal would end the test
            // program when a client hangs up early.
            while (sent < reply.size()) {
                const ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(c);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    // Guards requests_, which the serving thread fills while the test thread reads it.
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

TEST(HttpClient, GetSendsEncodedParametersAndFillsTheReplyRecord) {
    support::ScriptedHttpServer::Options options;
    // The second field has a lower-case name and extra spaces, so the lookups below show that
    // names match in either case and that values come without the surrounding spaces.
    options.response = http("201 Created", "X-One: 1\r\nx-two:  two \r\n", "hello");
    support::ScriptedHttpServer server(options);
    HttpClient client;

    std::optional<HttpReply> got;
    // The space, ampersand, equals sign and slash must be escaped, as they would otherwise change
    // the query, and the two bytes of the accented letter become %C3%A9. The four marks ~-._ stay
    // as they are.
    auto request = client.get(server.url("/api?fixed=1"), {{"q", "a b&c=d"}, {"k\xC3\xA9", "~-._/"}});
    request->response([&](const HttpReply& reply) { got = reply; });
    // A client made without a queue of its own delivers on the main queue, so the handler runs
    // only while the test drives that queue.
    ASSERT_TRUE(driveMainQueue([&] { return got.has_value(); }));

    EXPECT_FALSE(got->error);
    ASSERT_TRUE(got->response);
    EXPECT_EQ(got->response->statusCode, 201);
    EXPECT_EQ(got->response->header("x-one"), "1");
    EXPECT_EQ(got->response->header("X-Two"), "two");
    EXPECT_FALSE(got->response->header("X-Three"));
    EXPECT_EQ(got->response->url, request->url());
    EXPECT_EQ(got->body, "hello");
    EXPECT_EQ(got->request, request);
    EXPECT_TRUE(request->isFinished());
    EXPECT_FALSE(request->isCancelled());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")),
              "GET /api?fixed=1&q=a%20b%26c%3Dd&k%C3%A9=~-._%2F HTTP/1.1");
}

// A question mark is added when there is no query, an ampersand when there is one, and nothing
// when the query already ends in either. The parameters go before a fragment, since what follows
// the hash mark is not part of the query.
TEST(HttpClient, UrlWithParametersKeepsQueryAndFragment) {
    struct Case {
        std::string url;
        std::string expected;
    } const cases[] = {
        {"http://h/p", "http://h/p?a=1"},
        {"http://h/p?", "http://h/p?a=1"},
        {"http://h/p?x=y", "http://h/p?x=y&a=1"},
        {"http://h/p?x=y&", "http://h/p?x=y&a=1"},
        {"http://h/p#frag", "http://h/p?a=1#frag"},
    };
    for (const auto& c : cases) {
        HttpRequestOptions req;
        req.url = c.url;
        req.parameters = {{"a", "1"}};
        EXPECT_EQ(HttpClient::urlWithParameters(req), c.expected) << c.url;
    }
}

TEST(HttpClient, HandlersRunInAttachOrderOnTheMainQueueAlsoWhenAttachedLate) {
    support::ScriptedHttpServer::Options options;
    options.response = http("200 OK", "", "{}");
    support::ScriptedHttpServer server(options);
    HttpClient client;

    std::vector<int> order;
    std::vector<bool> onMain;
    // Atomic because the first part of a handler counts here from outside the main queue. order
    // and onMain are touched only in blocks on the main queue and need no such care.
    std::atomic<int> stepsOffMain{0};
    auto request = client.get(server.url("/"));
    for (int i = 1; i <= 3; ++i) {
        // A handler has two parts: the outer one gets the reply off the main queue, and the block
        // it returns runs on it. Both copy i, because the loop variable is gone by the time they
        // run.
        request->addHandler([&, i](const HttpReply&) -> std::function<void()> {
            if (!platform::mainQueue().isCurrent()) ++stepsOffMain;
            return [&, i] {
                order.push_back(i);
                onMain.push_back(platform::mainQueue().isCurrent());
            };
        });
    }
    ASSERT_TRUE(driveMainQueue([&] { return order.size() == 3; }));
    // The request has already ended here. A late handler must still get the kept reply and come
    // after the three before it.
    request->response([&](const HttpReply& reply) {
        order.push_back(4);
        EXPECT_EQ(reply.body, "{}");
    });
    ASSERT_TRUE(driveMainQueue([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    // Three entries and not four, as the late handler adds to order only.
    EXPECT_EQ(onMain, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(stepsOffMain.load(), 3);
}

TEST(HttpClient, CompletionsGoToTheGivenQueue) {
    support::ScriptedHttpServer::Options options;
    options.response = http("200 OK", "", "x");
    support::ScriptedHttpServer server(options);
    // Declared before the client and so destroyed after it, because the client's completion
    // function holds a reference to the queue.
    platform::SerialQueue queue("completions");
    HttpClient client([&queue](std::function<void()> block) { queue.async(std::move(block)); });

    std::promise<bool> ranOnQueue;
    client.get(server.url("/"))->response([&](const HttpReply&) { ranOnQueue.set_value(queue.isCurrent()); });
    auto future = ranOnQueue.get_future();
    // Waiting with a bound turns a completion that does not come into a failure, where get() alone
    // would hang the test.
    ASSERT_EQ(future.wait_for(15s), std::future_status::ready);
    EXPECT_TRUE(future.get());
}

TEST(HttpClient, RedirectsAreFollowedWithinLimitsAndOnlyToHttp) {
    support::ScriptedHttpServer::Options options;
    options.routes = {
        {"/go", http("302 Found", "Location: /final\r\n", "")},
        {"/final", http("200 OK", "X-Final: 1\r\n", "done")},
        {"/loop", http("302 Found", "Location: /loop\r\n", "")},
        {"/ftp", http("302 Found", "Location: ftp://127.0.0.1/x\r\n", "")},
    };
    // Answers the paths that are not in the routes, so a wrongly built redirect target shows up as
    // 404.
    options.response = http("404 Not Found", "", "");
    support::ScriptedHttpServer server(options);

    HttpRequestOptions req;
    req.url = server.url("/go");
    // perform() blocks until the reply is there and returns it, so this test needs no queue. /go
    // leads to /final, and the reply must describe only the second exchange.
    HttpReply reply = HttpClient::perform(req);
    ASSERT_FALSE(reply.error) << reply.error->message;
    ASSERT_TRUE(reply.response);
    EXPECT_EQ(reply.response->statusCode, 200);
    EXPECT_EQ(reply.response->url, server.url("/final"));
    EXPECT_EQ(reply.response->header("X-Final"), "1");
    EXPECT_FALSE(reply.response->header("Location")) << "only the final response's fields remain";
    EXPECT_EQ(reply.body, "done");

    req.url = server.url("/loop");
    // /loop points to itself, so the limit is the only thing that ends the chain. It stays at 3
    // for the ftp request below, which breaks the scheme rule on its first redirect.
    req.maxRedirects = 3;
    reply = HttpClient::perform(req);
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->code, HttpErrc::tooManyRedirects);

    req.url = server.url("/ftp");
    reply = HttpClient::perform(req);
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->code, HttpErrc::unsupportedScheme);
}

TEST(HttpClient, RequestsThatCannotBeSentFailAtOnce) {
    // The rows cover schemes other than HTTP, text that is no URL, and names under .invalid, also
    // in mixed case and with a final dot. The last two have a line break in a header value, which
    // would start a second field, and a colon in a header name. Their code is invalidRequest and
    // not a connection error.
    struct Case {
        std::string url;
        std::vector<std::pair<std::string, std::string>> headers;
        HttpErrc expected;
    } const cases[] = {
        {"ftp://127.0.0.1/file", {}, HttpErrc::unsupportedScheme},
        {"file:///etc/passwd", {}, HttpErrc::unsupportedScheme},
        {"gopher://127.0.0.1/", {}, HttpErrc::unsupportedScheme},
        {"not a url", {}, HttpErrc::malformedUrl},
        {"http://config.velmora.invalid/v5/config/init", {}, HttpErrc::couldNotResolveHost},
        {"http://WWW.Example.INVALID./x", {}, HttpErrc::couldNotResolveHost},
        {"http://127.0.0.1:1/", {{"X-Bad", "a\r\nInjected: 1"}}, HttpErrc::invalidRequest},
        {"http://127.0.0.1:1/", {{"Bad:Name", "v"}}, HttpErrc::invalidRequest},
    };
    HttpClient client;
    for (const auto& c : cases) {
        HttpRequestOptions req;
        req.url = c.url;
        req.headers = c.headers;
        const auto started = std::chrono::steady_clock::now();
        const HttpReply reply = HttpClient::perform(req);
        // One second leaves no room for a connection or name lookup that waits for its own
        // time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << c.url;
        ASSERT_TRUE(reply.error) << c.url;
        EXPECT_EQ(reply.error->code, c.expected) << c.url << ": " << reply.error->message;
        // A request that was not sent has neither a response nor a body. An empty body would look
        // like a real reply without content.
        EXPECT_FALSE(reply.response);
        EXPECT_FALSE(reply.body);

        // The same through a started request: the handler gets the error.
        std::optional<HttpReply> got;
        client.request(req)->response([&](const HttpReply& r) { got = r; });
        ASSERT_TRUE(driveMainQueue([&] { return got.has_value(); }));
        ASSERT_TRUE(got->error);
        EXPECT_EQ(got->error->code, c.expected) << c.url;
    }
}

TEST(HttpClient, RefusedConnectionIsATransportErrorWithoutResponse) {
    // Nothing listens on this port, so the system refuses the connection at once and the time-out
    // plays no part.
    const int port = support::freeTcpPort();
    HttpRequestOptions req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const HttpReply reply = HttpClient::perform(req);
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->code, HttpErrc::couldNotConnect);
    // The category name is a C string. Making one side a std::string compares the text and not the
    // addresses.
    EXPECT_EQ(reply.error->code.category().name(), std::string("corbelle.http"));
    EXPECT_FALSE(reply.error->message.empty());
    EXPECT_FALSE(reply.response);
    EXPECT_FALSE(reply.body);
}

TEST(HttpClient, ASilentServerEndsInATimeOut) {
    support::ScriptedHttpServer::Options options;
    options.mode = support::ScriptedHttpServer::Mode::silent;
    support::ScriptedHttpServer server(options);
    HttpRequestOptions req;
    req.url = server.url("/");
    req.timeout = 300ms;
    const auto started = std::chrono::steady_clock::now();
    const HttpReply reply = HttpClient::perform(req);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->code, HttpErrc::timedOut);
    // The lower bound shows that the client really waited, with 50 ms left for timer rounding. The
    // upper one only has to catch a request that ignores its own time-out, so it is generous for
    // slow machines.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 5s);
}

TEST(HttpClient, CancelEndsARunningRequestAndHandlersSeeIt) {
    support::ScriptedHttpServer::Options options;
    options.mode = support::ScriptedHttpServer::Mode::silent;
    support::ScriptedHttpServer server(options);
    HttpClient client;

    std::optional<HttpReply> got;
    auto request = client.get(server.url("/held"));
    request->response([&](const HttpReply& r) { got = r; });
    // The server must have the request before the cancel, or the test would only cover a request
    // that has not been sent yet.
    ASSERT_TRUE(driveMainQueue([&] { return server.requests().size() == 1; }));
    EXPECT_FALSE(request->isFinished());
    request->cancel();
    ASSERT_TRUE(driveMainQueue([&] { return got.has_value(); }, 5s));
    ASSERT_TRUE(got->error);
    EXPECT_EQ(got->error->code, HttpErrc::cancelled);
    // Both flags are set together: a cancelled request also counts as finished, so code waiting
    // for the end need not check for cancellation separately.
    EXPECT_TRUE(request->isCancelled());
    EXPECT_TRUE(request->isFinished());
}

TEST(HttpClient, CancelAfterTheEndChangesNothing) {
    support::ScriptedHttpServer::Options options;
    options.response = http("200 OK", "", "kept");
    support::ScriptedHttpServer server(options);
    HttpClient client;

    std::optional<HttpReply> got;
    auto request = client.get(server.url("/"));
    // No handler is attached yet, so the end shows only in isFinished().
    ASSERT_TRUE(driveMainQueue([&] { return request->isFinished(); }));
    request->cancel();
    // The flag records that a cancel took effect and not merely that it was asked for. The reply
    // kept from before must still reach the handler attached below.
    EXPECT_FALSE(request->isCancelled());
    request->response([&](const HttpReply& r) { got = r; });
    ASSERT_TRUE(driveMainQueue([&] { return got.has_value(); }));
    EXPECT_FALSE(got->error);
    EXPECT_EQ(got->body, "kept");
}

TEST(HttpClient, DestroyingTheClientCancelsWhatRuns) {
    support::ScriptedHttpServer::Options options;
    options.mode = support::ScriptedHttpServer::Mode::silent;
    support::ScriptedHttpServer server(options);

    // The reply and the request are declared outside the block because the handler runs after the
    // client is gone. It writes to got, and the request must still accept a further handler.
    std::optional<HttpReply> got;
    std::shared_ptr<HttpRequest> request;
    {
        HttpClient client;
        request = client.get(server.url("/"));
        request->response([&](const HttpReply& r) { got = r; });
        // As long as the server has not seen the request, destroying the client would not prove
        // that a running transfer is ended.
        ASSERT_TRUE(driveMainQueue([&] { return server.requests().size() == 1; }));
    }
    ASSERT_TRUE(driveMainQueue([&] { return got.has_value(); }, 5s));
    EXPECT_EQ(got->error->code, HttpErrc::cancelled);

    // A handler attached after the client went away still runs.
    bool late = false;
    request->response([&](const HttpReply& r) { late = r.error && r.error->code == HttpErrc::cancelled; });
    ASSERT_TRUE(driveMainQueue([&] { return late; }, 5s));
}

TEST(HttpClient, PostSendsTheBodyWithItsLengthAndNoExpect) {
    EchoServer server;
    std::string body(200000, '\0');
    // Since 7 is odd, i * 7 + 3 runs through all 256 byte values, so NUL bytes and line breaks are
    // in the body. Its 200000 bytes also exceed the server's buffer and take several reads.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + 3);

    HttpRequestOptions req;
    req.method = "POST";
    req.url = server.url("/app/index.php");
    req.body = body;
    // The caller gives the length itself, and the client must not send a second one beside it.
    req.headers = {{"Content-Type", "multipart/form-data;boundary=uploadBoundary"},
                    {"Content-Length", std::to_string(body.size())}};
    const HttpReply reply = HttpClient::perform(req);
    ASSERT_FALSE(reply.error) << reply.error->message;
    EXPECT_EQ(reply.response->statusCode, 200);
    EXPECT_EQ(reply.body, body);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& raw = requests[0];
    // The blank line is counted in, so header.size() is also the offset of the first body byte in
    // the comparison at the end.
    const std::string header = raw.substr(0, raw.find("\r\n\r\n") + 4);
    EXPECT_EQ(header.substr(0, header.find("\r\n")), "POST /app/index.php HTTP/1.1");
    EXPECT_THAT(header, ::testing::HasSubstr("\r\nContent-Type: multipart/form-data;boundary=uploadBoundary\r\n"));
    EXPECT_THAT(header, ::testing::HasSubstr("\r\nContent-Length: 200000\r\n"));
    EXPECT_EQ(header.find("Content-Length", header.find("Content-Length") + 1), std::string::npos)
        << "one Content-Length only";
    // A client that sends Expect may hold the body back for an interim reply, and this server does
    // not send one.
    EXPECT_EQ(header.find("Expect"), std::string::npos);
    EXPECT_EQ(raw.substr(header.size()), body);
}

TEST(HttpClient, AReplyBodyOverTheLimitIsAnError) {
    EchoServer server;
    HttpRequestOptions req;
    req.method = "PUT";
    req.url = server.url("/");
    req.body = std::string(5000, 'b');
    // The echo makes the reply as long as the request body, 5000 bytes, which is 904 over this
    // limit.
    req.maxBodyBytes = 4096;
    HttpReply reply = HttpClient::perform(req);
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->code, HttpErrc::bodyTooLarge);
    // The limit applies to the reply only: the server still received the request.
    EXPECT_EQ(server.requests().at(0).substr(0, 6), "PUT / ");

    // A body of exactly the limit is accepted.
    req.maxBodyBytes = 5000;
    reply = HttpClient::perform(req);
    EXPECT_FALSE(reply.error);
    EXPECT_EQ(reply.body->size(), 5000u);
}

TEST(HttpClient, JunkRepliesEndInErrorsNotCrashes) {
    // Among these are a reply without a status line, a body shorter than declared, a chunk size
    // that is not hexadecimal, plain text marked as gzip and a status number too large for an
    // integer. The s suffix keeps the NUL in the fifth, which would otherwise end the text there.
    const std::string junk[] = {
        "garbage\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nxx\r\n",
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\nnope",
        "HTTP/1.1 200 OK\r\nX: \0\x01\xff\r\nContent-Length: 1\r\n\r\nz"s,
        "HTTP/1.1 99999999999999999999 OK\r\n\r\n",
    };
    for (const auto& response : junk) {
        support::ScriptedHttpServer::Options options;
        options.response = response;
        support::ScriptedHttpServer server(options);
        HttpRequestOptions req;
        req.url = server.url("/");
        // Bounds the wait if a reply leaves the client expecting more data.
        req.timeout = 5s;
        const HttpReply reply = HttpClient::perform(req);
        // Either an error or a response; never both missing, never a crash.
        EXPECT_TRUE(reply.error || reply.response) << response;
    }
}



// With nothing to send the transfer thread sleeps until a request comes: on a virtual
// clock, an hour going by brings it no pass; a request wakes it and is answered, after
// which it sleeps again. (Real time bounds only the waits for a stuck test.)
TEST(HttpClient, IdleTransferThreadSleepsUntilARequestComes) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    support::ScriptedHttpServer::Options options;
    options.response = http("200 OK", "", "x");
    support::ScriptedHttpServer server(options);
    // Completions run straight on the thread that delivers them, so this test needs no queue to
    // drive. The flag set by the handler below is therefore atomic.
    HttpClient client([](std::function<void()> block) { block(); });
    auto until = [](const std::function<bool()>& done) {
        // Uses the steady clock, since the virtual one moves only when the test advances it and
        // would not end the wait.
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    };
    // The thread must have gone to sleep for the first time before the clock moves, or that first
    // sleep could be counted as a pass caused by the hour.
    ASSERT_TRUE(until([&] { return HttpClient_peer::idleSleeps(client) == 1; }));
    // Sixty steps of a minute give a polling thread a chance to wake at each one, where a single
    // jump of an hour might show as one pass only.
    for (int i = 0; i < 60; ++i) clock.advance(1min);
    EXPECT_EQ(HttpClient_peer::idleSleeps(client), 1u) << "a pass with nothing to send";

    std::atomic<bool> answered{false};
    client.get(server.url("/"))->response([&](const HttpReply& reply) { answered = reply.body == "x"; });
    ASSERT_TRUE(until([&] { return answered.load(); }));
    EXPECT_TRUE(until([&] { return HttpClient_peer::idleSleeps(client) >= 2; }))
        << "asleep again once the request ended";
}
}  // namespace
}  // namespace corbelle

namespace corbelle {
namespace {

// What a download folder holds, by name (temporary files included).
std::vector<std::string> folderNames(const std::string& folder) {
    // A folder is listed in no fixed order, so the names are sorted to be compared with a fixed
    // list.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string fileText(const std::string& path) {
    // A file that cannot be opened gives an empty string, the same as an empty file, so the tests
    // check separately that the file is there.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Only a complete 2xx body within the size bound takes the file's name; an error page,
// a cut-off body, a body over the bound (declared or not), a refused connection or a
// missing folder leave nothing behind, and the completion carries the error on the
// completion queue.
TEST(HttpClient, DownloadKeepsOnlyACompleteSuccessfulBody) {
    support::ScriptedHttpServer::Options options;
    // /cut declares 100 bytes and sends 9. /big names its size in the header, while /big-unsized
    // gives no length, so going over the bound can only be noticed as the bytes arrive.
    options.routes = {
        {"/ok", http("200 OK", "", "installer bytes")},
        {"/empty", http("200 OK", "", "")},
        {"/missing", http("404 Not Found", "", "<html>not here</html>")},
        {"/broken", http("500 Internal Server Error", "", "oops")},
        {"/cut", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly part"},
        {"/moved", http("302 Found", "Location: /ok\r\n", "redirect page body")},
        {"/big", http("200 OK", "", std::string(4096, 'b'))},
        {"/big-unsized", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(4096, 'u')},
    };
    options.response = http("404 Not Found", "", "");
    support::ScriptedHttpServer server(options);
    // The port is picked while the server is already listening on its own, so the two cannot be
    // the same.
    const std::string refused = "http://127.0.0.1:" + std::to_string(support::freeTcpPort()) + "/ok";
    support::TempHome home;   // the record of partial downloads
    support::TempDir dir;
    platform::SerialQueue queue("completions");
    HttpClient client([&queue](std::function<void()> block) { queue.async(std::move(block)); });

    struct Case {
        std::string url;
        std::string folder;                  // relative to the temporary folder
        std::optional<std::string> content;  // what the file holds; nullopt: no file
        std::optional<std::error_code> error;
        long status;                         // 0: no response
        // Rows that leave this out have no bound. The text installer bytes is 15 bytes long, so
        // the row with 15 shows that a body of exactly the bound is kept, while 4096 bytes against
        // 1024 are refused.
        std::size_t maxBytes = std::numeric_limits<std::size_t>::max();
    } const cases[] = {
        {server.url("/ok"), "", "installer bytes", std::nullopt, 200},
        {server.url("/empty"), "", "", std::nullopt, 200},
        {server.url("/moved"), "", "installer bytes", std::nullopt, 200},
        {server.url("/missing"), "", std::nullopt, make_error_code(HttpErrc::httpReturnedError), 404},
        {server.url("/broken"), "", std::nullopt, make_error_code(HttpErrc::httpReturnedError), 500},
        {server.url("/cut"), "", std::nullopt, std::error_code(18, httpCategory()), 200},
        {refused, "", std::nullopt, make_error_code(HttpErrc::couldNotConnect), 0},
        {server.url("/ok"), "no-such-folder", std::nullopt, std::make_error_code(std::errc::no_such_file_or_directory), 0},
        {server.url("/ok"), "", "installer bytes", std::nullopt, 200, 15},
        {server.url("/big"), "", std::nullopt, make_error_code(HttpErrc::bodyTooLarge), 200, 1024},
        {server.url("/big-unsized"), "", std::nullopt, make_error_code(HttpErrc::bodyTooLarge), 200, 1024},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A folder for each row, so a file from an earlier row can neither pass for this one's nor
        // hide a leftover.
        const std::string folder = dir.path() + "/case" + std::to_string(++n);
        std::filesystem::create_directories(folder);
        // The row with no-such-folder names a folder that is not created here, so its file cannot
        // be opened. The status 0 expected for it means that no response may be reported either.
        const std::string path = (c.folder.empty() ? folder : folder + "/" + c.folder) + "/App 1.0.dmg";
        std::promise<std::pair<HttpReply, bool>> done;
        client.download(c.url, path, c.maxBytes)->response([&](const HttpReply& reply) {
            // The reply and the queue check travel together through the promise, because the
            // handler runs on the completion queue while the test thread waits.
            done.set_value({reply, queue.isCurrent()});
        });
        auto future = done.get_future();
        ASSERT_EQ(future.wait_for(60s), std::future_status::ready) << c.url;
        const auto [reply, onQueue] = future.get();
        EXPECT_TRUE(onQueue);
        // Comparing the optionals covers three faults at once: a missing error, an unexpected one
        // and a wrong code.
        EXPECT_EQ(reply.error ? std::optional(reply.error->code) : std::nullopt, c.error) << c.url;
        EXPECT_EQ(reply.response ? reply.response->statusCode : 0, c.status) << c.url;
        if (c.content) {
            EXPECT_EQ(folderNames(folder), std::vector<std::string>{"App 1.0.dmg"}) << c.url;
            EXPECT_EQ(fileText(path), *c.content);
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            // The mask holds the execute bits of owner, group and others, so one of them is enough
            // to fail.
            EXPECT_EQ(st.st_mode & 0111, 0u) << "never executable";
        } else {
            EXPECT_EQ(folderNames(folder), std::vector<std::string>{}) << c.url << ": no file and no temporary file stay";
        }
    }
    // Every temporary file was struck off the record of partial downloads again.
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/.local/share/brivano/partial-downloads"));
}

// A cancelled download, and one still running when its client goes, leave no file.
TEST(HttpClient, CancelledDownloadsLeaveNoFile) {
    support::ScriptedHttpServer::Options options;
    options.mode = support::ScriptedHttpServer::Mode::silent;
    support::ScriptedHttpServer server(options);
    support::TempHome home;   // the record of partial downloads
    support::TempDir dir;
    const std::string path = dir.file("x.dmg");
    {
        HttpClient client;
        std::optional<HttpReply> got;
        auto request = client.download(server.url("/x"), path, 1u << 20);
        request->response([&](const HttpReply& reply) { got = reply; });
        // Cancelled right after the start, so the cancel may arrive before the transfer has got
        // anywhere. The outcome must be the same.
        request->cancel();
        ASSERT_TRUE(driveMainQueue([&] { return got.has_value(); }));
        ASSERT_TRUE(got->error);
        EXPECT_EQ(got->error->code, HttpErrc::cancelled);
        // Checked as soon as the handler has run: the temporary file must be gone by the time the
        // completion is delivered.
        EXPECT_TRUE(folderNames(dir.path()).empty());
        // Nobody waits for this one. The client's destructor at the end of the block has to stop
        // it and remove its file before the check that follows.
        client.download(server.url("/y"), path, 1u << 20);
    }
    EXPECT_TRUE(folderNames(dir.path()).empty());
}

namespace {

// The program that is started and killed is named by a macro. The result is the name of the
// temporary file left in the folder, and the tests take an empty one as a failure to set up.
std::string leaveKilledDownload(const std::string& folder, const std::string& fileName) {
    return support::leaveKilledDownload(HTTP_DOWNLOAD_RUN_PROGRAM, folder, fileName);
}

// 0 means that the path could not be looked up. Symbolic links are followed.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string partialsRecordPath(const support::TempHome& home) {
    return home.path() + "/.local/share/brivano/partial-downloads";
}

// The record's line of the temporary file `name`, cut in three: the fields before the
// folder (each followed by its space), the folder field and the name field.
struct RecordLine {
    // head keeps its final space, so whole() adds a space only between the folder and the name and
    // gives the line back with its line feed.
    std::string head, folder, name;
    std::string whole() const { return head + folder + " " + name + "\n"; }
};

std::optional<RecordLine> recordLineOf(const std::string& record, const std::string& name) {
    std::istringstream lines(record);
    for (std::string line; std::getline(lines, line);) {
        const auto last = line.rfind(' ');
        if (last == std::string::npos || line.substr(last + 1) != HttpClient::percentEncode(name)) continue;
        const auto before = line.rfind(' ', last - 1);
        if (before == std::string::npos) continue;
        return RecordLine{line.substr(0, before + 1), line.substr(before + 1, last - before - 1), line.substr(last + 1)};
    }
    return std::nullopt;
}

// Bytes this process has read through read(2) and its kin so far.
std::uint64_t bytesReadByThisProcess() {
    // The file holds pairs of a key and a number, so each pass reads one pair. The rchar count
    // includes data served from the page cache, so it does not depend on the disk being touched.
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        std::uint64_t value = 0;
        io >> value;
        if (key == "rchar:") return value;
    }
    return 0;
}

}  // namespace

// The clean-up at launch removes the partial downloads that killed runs of this
// program left, as long as each is still the file that run made, and nothing of the
// user's: not a file of theirs named like one (".thesis.odt.part-Ab12Cd"), not a hard
// link's name, a symbolic link or a folder of that form, not a leftover the user gave
// a second name, nor one the user replaced by a file of their own.
TEST(HttpClient, LeftoverCleanUpRemovesOnlyThisProgramsOwnPartialDownloads) {
    support::TempHome home;   // the record of partial downloads lives under its data folder
    support::TempDir downloads;
    support::TempDir outside;
    const std::string folder = downloads.path();
    auto at = [&](const std::string& name) { return folder + "/" + name; };
    auto present = [&](const std::string& name) {
        // symlink_status looks at the link itself, so a symbolic link counts as present whether or
        // not its target exists.
        return std::filesystem::exists(std::filesystem::symlink_status(at(name)));
    };

    // Three real leftovers for three outcomes: the first stays as the killed run left it and must
    // go, the second gets another name and the third is replaced, so both of those must stay.
    const std::string left = leaveKilledDownload(folder, "App 1.0.dmg");
    const std::string linked = leaveKilledDownload(folder, "Other.dmg");
    const std::string replaced = leaveKilledDownload(folder, "Third.dmg");
    ASSERT_FALSE(left.empty() || linked.empty() || replaced.empty());
    // The second hard link marks the file as one the user has taken over, although it is still the
    // very file that the run made.
    ASSERT_EQ(::link(at(linked).c_str(), at("Other copy.dmg").c_str()), 0);
    // The user's replacement gets the leftover's inode number, as ext4 gives the lowest
    // free one to the next new file. Other programs may have freed lower ones meanwhile:
    // a replacement that got another number is kept aside under another name, which
    // holds that number, and the file made again.
    const ino_t leftInode = inodeOf(at(replaced));
    ASSERT_TRUE(std::filesystem::remove(at(replaced)));
    bool inodeReused = false;
    // Up to 1001 tries. The loop ends before the rename, so whether or not the number came back,
    // the last replacement stands under the leftover's name.
    for (int attempt = 0;; ++attempt) {
        support::writeFile(at(replaced), "mine");
        inodeReused = inodeOf(at(replaced)) == leftInode;
        if (inodeReused || attempt == 1000) break;
        std::filesystem::rename(at(replaced), at(".aside-" + std::to_string(attempt)));
    }
    // The files kept aside may go only now, as each held an inode number that the file system
    // would otherwise have handed out again. The loop runs over a finished list of names, so
    // removing files does not disturb it.
    for (const auto& name : folderNames(folder))
        if (name.rfind(".aside-", 0) == 0) std::filesystem::remove(at(name));
    // Not a failure: the replacement must survive either way. With another inode number, however,
    // it could be told from the leftover by that number alone, which is the easier case.
    if (!inodeReused) std::cout << "note: the file system gave the replacement another inode number\n";

    support::writeFile(at(".thesis.odt.part-Ab12Cd"), "thesis");
    support::writeFile(at("notes.txt"), "notes");
    // A name of the temporary form on a file of the user's. Removing it would leave notes.txt
    // itself in place, which is why the test checks both names.
    ASSERT_EQ(::link(at("notes.txt").c_str(), at(".notes.txt.part-Xy34Zw").c_str()), 0);
    support::writeFile(outside.file("target"), "kept");
    std::filesystem::create_symlink(outside.file("target"), at(".link.part-Ab12Cd"));
    std::filesystem::create_directories(at(".dir.part-Ab12Cd/inside"));

    // The count must be exactly one, as every other name in the folder is there to be left alone.
    EXPECT_EQ(HttpClient::removeLeftoverDownloads(folder), 1u);
    EXPECT_FALSE(present(left));
    for (const std::string& name : {linked, std::string("Other copy.dmg"), replaced, std::string(".thesis.odt.part-Ab12Cd"),
                                    std::string(".notes.txt.part-Xy34Zw"), std::string("notes.txt"),
                                    std::string(".link.part-Ab12Cd"), std::string(".dir.part-Ab12Cd/inside")})
        EXPECT_TRUE(present(name)) << name;
    // A name that is still there could belong to a file emptied or made anew, so the contents are
    // compared as well.
    EXPECT_EQ(fileText(at(replaced)), "mine");
    EXPECT_EQ(fileText(at(".thesis.odt.part-Ab12Cd")), "thesis");
    EXPECT_EQ(fileText(at(".notes.txt.part-Xy34Zw")), "notes");
    EXPECT_EQ(fileText(outside.file("target")), "kept");

    // What was looked at is struck off the record: the user's second name going later
    // does not make the leftover this program's again.
    ASSERT_TRUE(std::filesystem::remove(at("Other copy.dmg")));
    // The leftover has a single name again and would now look untouched, so only its missing
    // record line keeps it from being removed.
    EXPECT_EQ(HttpClient::removeLeftoverDownloads(folder), 0u);
    EXPECT_TRUE(present(linked));
}

// A record line that does not parse whole is ignored, whatever the file it names: each
// edited line below names a real leftover (or, renamed, a file not of the temporary
// form) by its true identity, and would remove it if it were read loosely. The
// untouched line beside them still removes its leftover.
TEST(HttpClient, LeftoverRecordLinesThatDoNotParseWholeAreIgnored) {
    support::TempHome home;
    support::TempDir downloads;
    const std::string folder = downloads.path();
    auto at = [&](const std::string& name) { return folder + "/" + name; };

    struct Case {
        const char* what;
        const char* renameTo;  // the leftover renamed by the user first (null: not)
        // Gets the true line of this row's leftover and returns the damaged one, so that the
        // damage is the only reason for ignoring it.
        std::function<std::string(const RecordLine&)> edit;
    };
    // The row without a line feed has to stay last: the edited lines are joined in this order, and
    // a row after it would run into it and change what is tested.
    const Case cases[] = {
        {"a NUL in the name, after a name not of the temporary form", "report.pdf",
         [](const RecordLine& l) { return l.head + l.folder + " report.pdf" + "\0"s + ".x.part-Ab12Cd\n"; }},
        {"an escaped NUL in the name", "report 2.pdf",
         [](const RecordLine& l) { return l.head + l.folder + " report%202.pdf%00.x.part-Ab12Cd\n"; }},
        {"an escaped NUL in the folder", nullptr,
         [](const RecordLine& l) { return l.head + l.folder + "%00elsewhere " + l.name + "\n"; }},
        {"a field more", nullptr, [](const RecordLine& l) { return l.head + l.folder + " " + l.name + " more\n"; }},
        {"only device and inode before the folder", nullptr,
         [](const RecordLine& l) {
             // Finds the second space and keeps the text up to it: the head 1 2 3 4 becomes 1 2
             // with its space.
             const auto second = l.head.find(' ', l.head.find(' ') + 1);
             return l.head.substr(0, second + 1) + l.folder + " " + l.name + "\n";
         }},
        {"an escape of a byte written as it is", nullptr,
         [](const RecordLine& l) { return l.head + l.folder + " %2E" + l.name.substr(1) + "\n"; }},
        {"a tab between fields", nullptr, [](const RecordLine& l) { return l.head + l.folder + "\t" + l.name + "\n"; }},
        {"a last line cut before its line feed", nullptr,
         [](const RecordLine& l) { return l.head + l.folder + " " + l.name; }},
    };

    const std::string control = leaveKilledDownload(folder, "Control.dmg");
    ASSERT_FALSE(control.empty());
    std::vector<std::string> victims;  // the name each case's file has now
    std::vector<std::string> temporaries;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string left = leaveKilledDownload(folder, "Case" + std::to_string(i) + ".dmg");
        ASSERT_FALSE(left.empty()) << cases[i].what;
        temporaries.push_back(left);
        victims.push_back(cases[i].renameTo ? cases[i].renameTo : left);
        // Renaming keeps the inode, so the identity in the record still fits the file under its
        // new name.
        if (cases[i].renameTo) std::filesystem::rename(at(left), at(cases[i].renameTo));
    }
    // Read only after all the killed runs, as each adds its line to the same record.
    const std::string written = support::readFile(partialsRecordPath(home));
    const auto controlLine = recordLineOf(written, control);
    ASSERT_TRUE(controlLine) << written;
    // The intact line comes first, so no damaged line before it can affect how it is read.
    std::string edited = controlLine->whole();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Looked up by the temporary name even for files renamed since, because the record still
        // has the name from the run.
        const auto line = recordLineOf(written, temporaries[i]);
        ASSERT_TRUE(line) << cases[i].what;
        edited += cases[i].edit(*line);
    }
    support::writeFile(partialsRecordPath(home), edited);

    // The one removal is the control file. It shows that the record was read at all, without which
    // the surviving files would prove nothing.
    EXPECT_EQ(HttpClient::removeLeftoverDownloads(folder), 1u);
    EXPECT_FALSE(std::filesystem::exists(at(control)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_TRUE(std::filesystem::exists(at(victims[i]))) << cases[i].what;
        // 32 KiB is the size these leftovers have, so the files were neither removed nor cut
        // short.
        EXPECT_EQ(std::filesystem::file_size(at(victims[i])), 32u * 1024u) << cases[i].what;
    }
    // Lines ignored are dropped when the record is written again.
    EXPECT_FALSE(std::filesystem::exists(partialsRecordPath(home))) << support::readFile(partialsRecordPath(home));
}

// A huge record (200 MiB, as a hand edit or a fault could leave) is read only up to its
// bound: its first lines still count, the rest is never read, and the record is
// written again within the bound.
TEST(HttpClient, LeftoverRecordIsReadOnlyUpToItsBound) {
    support::TempHome home;
    support::TempDir downloads;
    support::TempDir elsewhere;
    // Two leftovers in different folders share one record. Only the first folder is named in the
    // call below, so the entry of the second has to survive the rewriting.
    const std::string here = leaveKilledDownload(downloads.path(), "App.dmg");
    const std::string there = leaveKilledDownload(elsewhere.path(), "App.dmg");
    ASSERT_FALSE(here.empty() || there.empty());
    const std::string written = support::readFile(partialsRecordPath(home));
    const auto hereLine = recordLineOf(written, here);
    const auto thereLine = recordLineOf(written, there);
    ASSERT_TRUE(hereLine && thereLine) << written;

    // 200 shifted by 20 bits is 209715200 bytes.
    constexpr std::uintmax_t huge = 200u << 20;
    // The two valid lines go at the very start, where a bounded read still finds them, and the
    // file is then stretched without writing the rest.
    support::writeFile(partialsRecordPath(home), hereLine->whole() + thereLine->whole());
    std::filesystem::resize_file(partialsRecordPath(home), huge);  // a hole: NUL bytes to its end

    // The counter is read right before and after the call, so the record reads made by the test
    // itself are left out of the difference.
    const std::uint64_t readBefore = bytesReadByThisProcess();
    EXPECT_EQ(HttpClient::removeLeftoverDownloads(downloads.path()), 1u);
    const std::uint64_t read = bytesReadByThisProcess() - readBefore;
    // The bound of 4 MiB leaves ample room for other small reads and is still a fiftieth of the
    // record.
    EXPECT_LT(read, 4u << 20) << "bytes read for a record of " << huge;
    EXPECT_FALSE(std::filesystem::exists(downloads.path() + "/" + here));
    EXPECT_TRUE(std::filesystem::exists(elsewhere.path() + "/" + there));
    // Rewritten: the other folder's entry alone, the rest gone.
    EXPECT_EQ(support::readFile(partialsRecordPath(home)), thereLine->whole());
}

}  // namespace corbelle
