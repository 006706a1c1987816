// Reply serialisation: responseObject<T> against a loopback stand-in (transport
// errors, non-JSON bodies, fragments, status codes, the User model), the JSON reader
// and printer on their own, and BackendError as a general error value.
#include "Corbelle/remote/ResponseObject.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Corbelle/remote/User.hpp"

#include "support/LoopbackServer.hpp"
#include "support/MainQueueRun.hpp"

#include "base/LogLine.hpp"
#include "base/MainQueue.hpp"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <atomic>

namespace corbelle {
namespace {

using namespace std::chrono_literals;

using support::driveMainQueue;

// Builds a complete raw reply. Content-Length is taken from the body's size in bytes, so a body
// can be changed without adjusting a number.
std::string http(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A reply model that records every call and accepts only a JSON string.
struct Probe {
    // One counter for the whole process. It keeps its value from test to test, so whoever checks
    // it must set it to zero first, as SetUp does.
    static inline std::atomic<int> calls{0};
    std::string text;

    // Counts before looking at the type, so a refused reply counts as a call too. An empty return
    // tells the serializer that the JSON does not fit the model.
    static std::optional<Probe> fromResponse(const HttpResponse&, const Json& json) {
        ++calls;
        if (json.type() == typeid(std::string)) return Probe{json.extract<std::string>()};
        return std::nullopt;
    }
};
// If the concept or this signature changes, compilation stops here with a short message instead of
// deep inside responseObject.
static_assert(ResponseObjectSerializable<Probe>);

const std::string kConfigReply =
    R"({"download":"d1","ia":"i1","play":"p1","retcode":"200","retmsg":"ok","uc":"u1"})";

class ResponseObjectTest : public ::testing::Test {
protected:
    // The default response answers each path without a route with 404 and the body "null"; the
    // test that asks for "/missing" relies on it. The "/html" reply is written by hand, and its
    // Content-Length of 31 is the exact length of its body, so the two must change together.
    void SetUp() override {
        Probe::calls = 0;
        support::ScriptedHttpServer::Options options;
        options.response = http("404 Not Found", "null");
        options.routes = {
            {"/v5/config/init", http("200 OK", kConfigReply)},
            {"/error500", http("500 Internal Server Error", kConfigReply)},
            {"/html", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 31\r\n\r\n"
                      "<html><body>Error</body></html>"},
            {"/empty", http("200 OK", "")},
            {"/array", http("200 OK", "[]")},
            {"/string", http("200 OK", "\"x\"")},
            {"/number", http("200 OK", " 42 ")},
            {"/numeric-retcode",
             http("200 OK", R"({"download":"d1","ia":"i1","play":"p1","retcode":200,"retmsg":"ok","uc":"u1"})")},
            {"/no-uc", http("200 OK", R"({"download":"d1","ia":"i1","play":"p1","retcode":"200","retmsg":"ok"})")},
            {"/null-play",
             http("200 OK", R"({"download":"d1","ia":"i1","play":null,"retcode":"200","retmsg":"ok","uc":"u"})")},
            {"/nested-ia",
             http("200 OK", R"({"download":"d1","ia":{"a":"b"},"play":"p","retcode":"200","retmsg":"ok","uc":"u"})")},
        };
        server_ = std::make_unique<support::ScriptedHttpServer>(options);
    }

    // Sends one GET and runs the main queue until the handler has stored the reply. The handler
    // writes to a local variable by reference, so the function must not go on before the handler
    // ran. On the way it checks that the handler runs on the main queue, that the call returns the
    // same request for chaining, and that the reply refers to that request.
    template <class T>
    DataResponse<T> fetch(const std::string& url) {
        std::optional<DataResponse<T>> got;
        auto request = client_.get(url);
        HttpRequest& chained = request->template responseObject<T>([&](const DataResponse<T>& r) {
            EXPECT_TRUE(platform::mainQueue().isCurrent());
            got = r;
        });
        EXPECT_EQ(&chained, request.get());
        EXPECT_TRUE(driveMainQueue([&] { return got.has_value(); }));
        // ASSERT macros need a function returning void, so a throw ends the test here. Without it
        // the lines below would read an empty optional.
        if (!got) throw std::runtime_error("no reply");
        EXPECT_EQ(got->request, request);
        return std::move(*got);
    }

    // Held by pointer because the server can only be built in SetUp, once its routes are known.
    std::unique_ptr<support::ScriptedHttpServer> server_;
    HttpClient client_;
};

TEST_F(ResponseObjectTest, ARefusedConnectionIsNetworkAndTheModelIsNotAsked) {
    // Nobody listens on a port just reported as free, so the connection is refused.
    const auto reply = fetch<Probe>("http://127.0.0.1:" + std::to_string(support::freeTcpPort()) + "/");
    ASSERT_TRUE(reply.result.error());
    EXPECT_EQ(reply.result.error()->kind(), BackendError::Case::Network);
    ASSERT_TRUE(reply.result.error()->networkError());
    EXPECT_EQ(reply.result.error()->networkError()->code, HttpErrc::couldNotConnect);
    // There was no HTTP exchange, hence no response object, and the transport error is returned
    // before the model gets a say.
    EXPECT_FALSE(reply.response);
    EXPECT_EQ(Probe::calls.load(), 0);
}

TEST_F(ResponseObjectTest, BodiesThatAreNotJsonAreJsonSerialization) {
    // Both replies have status 200, so only the body can cause the failure. An empty body is an
    // error as well, not an empty object.
    for (const char* path : {"/html", "/empty"}) {
        const auto reply = fetch<Probe>(server_->url(path));
        ASSERT_TRUE(reply.result.error()) << path;
        EXPECT_EQ(reply.result.error()->kind(), BackendError::Case::JSONSerialization) << path;
        ASSERT_TRUE(reply.result.error()->jsonError());
        EXPECT_FALSE(reply.result.error()->jsonError()->message.empty());
        // The response stays available next to the error, so a caller can still see the status of
        // a reply whose body was unreadable.
        ASSERT_TRUE(reply.response);
        EXPECT_EQ(reply.response->statusCode, 200);
    }
    EXPECT_EQ(Probe::calls.load(), 0);
}

TEST_F(ResponseObjectTest, TopLevelFragmentsReachTheModel) {
    auto reply = fetch<Probe>(server_->url("/string"));
    ASSERT_TRUE(reply.result.value());
    EXPECT_EQ(reply.result.value()->text, "x");
    EXPECT_EQ(Probe::calls.load(), 1);

    reply = fetch<Probe>(server_->url("/number"));
    ASSERT_TRUE(reply.result.error());
    EXPECT_EQ(reply.result.error()->kind(), BackendError::Case::ObjectSerialization);
    // The reason holds the value as printed again from the parsed JSON, not the raw body: " 42 "
    // was sent and "42" is shown.
    EXPECT_EQ(*reply.result.error()->reason(), std::string(kObjectSerializationPrefix) + "42");
    EXPECT_EQ(Probe::calls.load(), 2);
}

TEST_F(ResponseObjectTest, TheConfigReplyBecomesAUserNamedByTheUrl) {
    const auto reply = fetch<User>(server_->url("/v5/config/init"));
    ASSERT_TRUE(reply.result.value()) << reply.result.error()->description();
    const User& user = *reply.result.value();
    // The name comes from the last component of the response URL; the body has no such field.
    EXPECT_EQ(user.username(), "init");
    EXPECT_EQ(user.download(), "d1");
    EXPECT_EQ(user.ia(), "i1");
    EXPECT_EQ(user.play(), "p1");
    EXPECT_EQ(user.retcode(), "200");
    EXPECT_EQ(user.retmsg(), "ok");
    EXPECT_EQ(user.uc(), "u1");
    // The reply also keeps the body exactly as it was received.
    EXPECT_EQ(reply.body, kConfigReply);
}

TEST_F(ResponseObjectTest, StatusCodesAreNotLookedAt) {
    auto reply = fetch<User>(server_->url("/error500"));
    ASSERT_TRUE(reply.result.value());
    // A 500 with a fitting body is still a success, so a caller that cares about the status has to
    // check it on the response.
    EXPECT_EQ(reply.response->statusCode, 500);
    EXPECT_EQ(reply.result.value()->username(), "error500");

    reply = fetch<User>(server_->url("/missing"));  // 404 with the body "null"
    // "null" is valid JSON, so reading succeeds and it is the model that refuses it. The error is
    // therefore ObjectSerialization, not JSONSerialization.
    ASSERT_TRUE(reply.result.error());
    EXPECT_EQ(reply.result.error()->kind(), BackendError::Case::ObjectSerialization);
    EXPECT_EQ(*reply.result.error()->reason(), std::string(kObjectSerializationPrefix) + "null");
}

TEST_F(ResponseObjectTest, RepliesThatDoNotFitAUserAreObjectSerialization) {
    struct Case {
        const char* path;
        const char* printedPart;
    } const cases[] = {
        {"/array", "[]"},
        {"/numeric-retcode", "\"retcode\":200"},
        {"/no-uc", "\"retmsg\":\"ok\""},
        {"/null-play", "\"play\":null"},
        {"/nested-ia", "\"ia\":{\"a\":\"b\"}"},
    };
    // Each field must be present and be a text: a number, a missing key, a null and a nested
    // object are all refused without conversion. The retcode 200 as a number fails where "200"
    // passes.
    for (const auto& c : cases) {
        const auto reply = fetch<User>(server_->url(c.path));
        ASSERT_TRUE(reply.result.error()) << c.path;
        const BackendError& error = *reply.result.error();
        EXPECT_EQ(error.kind(), BackendError::Case::ObjectSerialization) << c.path;
        EXPECT_EQ(error.code(), 3);
        ASSERT_TRUE(error.reason());
        const std::string& reason = *error.reason();
        // The prefix, including its final space, is 51 characters long, so substr(51) starts at
        // the printed JSON. Only a part of that is compared, since the rest is the same for most
        // cases.
        EXPECT_EQ(reason.substr(0, 51), "JSON could not be serialized into response object: ") << c.path;
        EXPECT_THAT(reason.substr(51), ::testing::HasSubstr(c.printedPart)) << c.path;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << "compact: " << reason;
    }
    const auto reply = fetch<User>(server_->url("/array"));
    EXPECT_EQ(*reply.result.error()->reason(), "JSON could not be serialized into response object: []");
}

TEST_F(ResponseObjectTest, TheJsonHandlerAndTheObjectHandlerShareOneReply) {
    std::vector<std::string> seen;
    auto request = client_.get(server_->url("/v5/config/init"));
    request
        ->responseJSON([&](const DataResponse<Json>& r) {
            // An ASSERT inside a handler leaves only the handler. The text is then not added, the
            // size never reaches 2, and the wait below fails the test.
            ASSERT_TRUE(r.result.value());
            // The first 12 characters are the opening brace, the quoted key "download" and the
            // colon: 1 + 10 + 1.
            seen.push_back("json " + printJson(*r.result.value()).substr(0, 12));
        })
        .responseObject<User>([&](const DataResponse<User>& r) {
            ASSERT_TRUE(r.result.value());
            seen.push_back("user " + r.result.value()->username());
        });
    ASSERT_TRUE(driveMainQueue([&] { return seen.size() == 2; }));
    // Handlers on one request run in the order they were added, each with its own result made from
    // the same body.
    EXPECT_EQ(seen, (std::vector<std::string>{"json {\"download\":", "user init"}));
}

TEST(ResponseSerializer, AUserNeedsAResponseUrl) {
    Poco::JSON::Parser parser;
    const Json json = parser.parse(kConfigReply);
    HttpResponse response;
    response.statusCode = 200;
    // The JSON is complete here, so the refusal can only come from the response lacking a URL to
    // take the name from.
    EXPECT_FALSE(User::fromResponse(response, json));
    const Result<User> result = serializeResponseObject<User>(response, kConfigReply, std::nullopt);
    ASSERT_TRUE(result.error());
    EXPECT_EQ(result.error()->kind(), BackendError::Case::ObjectSerialization);

    // No response at all: the model is not asked.
    Probe::calls = 0;
    // Probe would accept this text. The error and the zero calls show that the missing response
    // alone stops the serializer.
    const Result<Probe> probe = serializeResponseObject<Probe>(std::nullopt, std::string("\"x\""), std::nullopt);
    ASSERT_TRUE(probe.error());
    EXPECT_EQ(probe.error()->kind(), BackendError::Case::ObjectSerialization);
    EXPECT_EQ(Probe::calls.load(), 0);
}

// A model that reads the reply as a text without asking: Poco throws on anything else.
struct TextOnly {
    std::string text;
    // The exception leaves this function, so serializeResponseObject has to catch it and turn it
    // into an error result.
    static std::optional<TextOnly> fromResponse(const HttpResponse&, const Json& json) {
        return TextOnly{json.extract<std::string>()};
    }
};

TEST(ResponseSerializer, AModelThatThrowsIsObjectSerializationAndTheReasonIsLogged) {
    platform::LogCapture capture;
    HttpResponse response;
    response.statusCode = 200;
    const Result<TextOnly> text = serializeResponseObject<TextOnly>(response, std::string("\"x\""), std::nullopt);
    ASSERT_TRUE(text.value());
    // A reply that fits must leave no trace in the log.
    EXPECT_TRUE(capture.lines().empty());

    // The same bad reply again and again writes one line, not one per reply.
    for (int i = 0; i < 50; ++i) {
        const Result<TextOnly> number = serializeResponseObject<TextOnly>(response, std::string("42"), std::nullopt);
        ASSERT_TRUE(number.error());
        EXPECT_EQ(number.error()->kind(), BackendError::Case::ObjectSerialization);
        // Only the log is limited: each of the fifty replies still gets its full error and reason.
        EXPECT_EQ(*number.error()->reason(), std::string(kObjectSerializationPrefix) + "42");
    }
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, "remote");
    EXPECT_THAT(lines[0].second, ::testing::HasSubstr("a reply's model does not read: Poco::BadCastException"));
}

// Query and fragment are dropped, a slash at the end is ignored and percent escapes are decoded,
// so "a%20b" gives "a b". The root path gives "/", while a URL with no path gives an empty text.
TEST(ResponseSerializer, LastPathComponent) {
    struct Case {
        const char* url;
        const char* expected;
    } const cases[] = {
        {"http://h:80/v5/config/init", "init"},
        {"http://h/v5/config/init?x=1#f", "init"},
        {"http://h/v5/config/init/", "init"},
        {"http://h/a%20b", "a b"},
        {"http://h/", "/"},
        {"http://h", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(User::lastPathComponent(c.url), c.expected) << c.url;
}

// Text left over after the first value makes the whole input unreadable, as in "[1,2] x" and
// "1,2". Printing is compact and sorts keys, which is why "a" comes before "b" in the expected
// object although it was read second.
TEST(JsonReader, ReadsFragmentsAndRefusesWhatIsNotOneValue) {
    struct Case {
        std::string text;
        std::optional<std::string> printed;  // nullopt: not readable
    } const cases[] = {
        {"\"x\"", "\"x\""},
        {" 42 ", "42"},
        {"-1.5", "-1.5"},
        {"true", "true"},
        {"null", "null"},
        {"[]", "[]"},
        {"{ \"b\" : [1, {\"c\": \"\\n\"}], \"a\": false }", R"({"a":false,"b":[1,{"c":"\n"}]})"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"<html>", std::nullopt},
        {"[1,2] x", std::nullopt},
        {"1,2", std::nullopt},
        {"\"unterminated", std::nullopt},
        {"{\"a\":}", std::nullopt},
        {"[1,2", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = readJson(c.text);
        if (c.printed) {
            ASSERT_TRUE(std::holds_alternative<Json>(read)) << c.text << ": " << std::get<JsonReadError>(read).message;
            EXPECT_EQ(printJson(std::get<Json>(read)), *c.printed) << c.text;
        } else {
            EXPECT_TRUE(std::holds_alternative<JsonReadError>(read)) << c.text;
        }
    }
    // A reply with no body at all reads like an empty one.
    EXPECT_TRUE(std::holds_alternative<JsonReadError>(readJson(std::nullopt)));
}

TEST(JsonReader, DeepNestingIsRefusedNotACrash) {
    // Nesting one level below the limit must still be readable, so the guard does not refuse too
    // early.
    const std::string fine = std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']');
    EXPECT_TRUE(std::holds_alternative<Json>(readJson(fine)));
    for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t(200000)}) {
        const std::string deep = std::string(depth, '[') + std::string(depth, ']');
        EXPECT_TRUE(std::holds_alternative<JsonReadError>(readJson(deep))) << depth;
        // Braces that are never closed are no valid JSON at any depth. What counts is that 200000
        // of them give an error value instead of using up the stack.
        const std::string open = std::string(depth, '{') ;
        EXPECT_TRUE(std::holds_alternative<JsonReadError>(readJson(open))) << depth;
    }
}

TEST(BackendErrorValue, CodeIsTheCaseNumberAndDomainTheTypeName) {
    // The order of this array is the numbering under test: Network is 0, ObjectSerialization 3 and
    // the XML case 4. Moving a case in the enumeration changes the codes that callers see.
    const BackendError errors[] = {
        BackendError::network(HttpError{make_error_code(HttpErrc::timedOut), "slow"}),
        BackendError::dataSerialization("d"),
        BackendError::jsonSerialization(JsonReadError{"j"}),
        BackendError::objectSerialization("o"),
        BackendError::xmlSerialization(std::make_error_code(std::errc::invalid_argument)),
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(errors[i].code(), i);
        EXPECT_EQ(static_cast<int>(errors[i].kind()), i);
        EXPECT_EQ(errors[i].errorCode().value(), i);
        EXPECT_EQ(std::string(errors[i].errorCode().category().name()), "corbelle::BackendError");
    }
    EXPECT_EQ(BackendError::domain(), "corbelle::BackendError");
    EXPECT_EQ(errors[0].networkError()->code, HttpErrc::timedOut);
    EXPECT_EQ(*errors[1].reason(), "d");
    EXPECT_EQ(errors[2].jsonError()->message, "j");
    EXPECT_EQ(errors[3].description(), "ObjectSerialization: o");
    EXPECT_EQ(*errors[4].xmlError(), std::errc::invalid_argument);
    // Each accessor answers only for its own kind; a network error carries no reason text, so the
    // pointer is null.
    EXPECT_EQ(errors[0].reason(), nullptr);
}

}  // namespace
}  // namespace corbelle
