// The proxy against a scripted stand-in of the engine's local web server: command
// statuses, start-up codes, the server link restart, the statistics report and the
// asynchronous path.
#include "libvelmora/proxy/proxy_utility.hpp"

#include "proxy_fixture.hpp"

#include "support/LineRecorder.hpp"
#include "libvelmora/proxy/proxy_common.hpp"
#include "libvelmora/utility/url.hpp"
#include "libvelmora/web_server/token_check.hpp"

#include "base/Clock.hpp"
#include "support/ReentryProbe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

namespace {

namespace proxy = libvelmora::proxy;
using proxy_test::engine_standin;
using proxy_test::init_with_facts;
using proxy_test::proxy_guard;
using proxy_test::scoped_entries;

using proxy_test::query;

// Replies handed to asyn_request callbacks, with the thread each ran on.
class reply_sink {
public:
    proxy::asyn_callback callback() {
        // The callback holds `this`, so the sink has to outlive every request it was given to.
        // Reply and thread id are stored under one lock, which keeps the two lists in step: index
        // i is the same call in both.
        return [this](std::string& reply) {
            std::lock_guard lock(mutex_);
            replies_.push_back(reply);
            threads_.push_back(std::this_thread::get_id());
            changed_.notify_all();
            return 0;
        };
    }
    // Waits (real time, at most 10 s) for n replies.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        // The condition is "at least n", checked before the first wait too, so replies that came
        // earlier count and a notification cannot be missed.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return replies_.size() >= n; });
    }
    std::vector<std::string> replies() {
        std::lock_guard lock(mutex_);
        return replies_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> replies_;
    std::vector<std::thread::id> threads_;
};

TEST(proxy_standin, NothingGoesOutBeforeInitialisationOrAfterRelease) {
    proxy_guard guard;
    engine_standin server("{}");
    scoped_entries engine(server.port());

    EXPECT_EQ(proxy::sync_request(query), proxy::proxy_uninitial);
    EXPECT_EQ(proxy::reconnect_service(), -1);
    reply_sink sink;
    proxy::asyn_request(query, sink.callback());
    ASSERT_EQ(sink.replies().size(), 1u);  // at once, on this thread
    EXPECT_EQ(sink.replies()[0], proxy::proxy_uninitial);
    EXPECT_EQ(sink.threads()[0], std::this_thread::get_id());

    ASSERT_EQ(init_with_facts(), 0);
    EXPECT_EQ(engine.starts.load(), 1);
    EXPECT_EQ(init_with_facts(), 0);  // already initialised: nothing more
    EXPECT_EQ(engine.starts.load(), 1);
    EXPECT_EQ(proxy::release_service(), 0);
    EXPECT_EQ(engine.releases.load(), 1);
    EXPECT_EQ(proxy::sync_request(query), proxy::proxy_uninitial);
    EXPECT_EQ(server.requests_to("/command").size(), 0u);
    // One "/hello" in all: the second initialisation sent none, and neither did the release.
    EXPECT_EQ(server.requests_to("/hello").size(), 1u);
    // Release without a start still stops the engine and answers its result.
    EXPECT_EQ(proxy::release_service(), 0);
    EXPECT_EQ(engine.releases.load(), 2);
}

// The engine's functions run with no lock of the proxy held. From their own thread
// they may ask the proxy and are answered as things stand (during the start: not
// initialised; a start from inside the start is refused instead of waiting for
// itself); while the engine stops, another thread's commands are answered at once.
TEST(proxy_standin, EngineFunctionsMayCallBackIntoTheProxy) {
    proxy_guard guard;
    engine_standin server("{}");
    scoped_entries engine(server.port());
    std::string during_start;
    int nested_start = 0;
    // The hook runs inside the engine's start, on the thread that is in init_service. Both answers
    // are kept in locals and checked after the start has returned, when the outcome of the outer
    // call is known as well.
    engine.on_start = [&] {
        during_start = proxy::sync_request(query);
        nested_start = init_with_facts();
    };
    ASSERT_EQ(init_with_facts(), 0);
    engine.on_start = nullptr;
    EXPECT_EQ(during_start, proxy::proxy_uninitial);
    EXPECT_EQ(nested_start, -1);

    // Starts at -1, a value the check below refuses, so the check also fails if the hook never
    // ran.
    int port_time_at_reset = -1;
    engine.on_reset = [&] { port_time_at_reset = proxy::get_port_time(); };
    EXPECT_EQ(proxy::reconnect_service(), 0);
    engine.on_reset = nullptr;
    EXPECT_GE(port_time_at_reset, 0);

    support::ReentryProbe probe;
    std::string during_release;
    reply_sink sink;
    engine.on_release = [&] {
        // The commands come from the probe's thread while the release is still inside the engine's
        // stop. If the proxy held a lock across that stop, this thread would wait for the release
        // and the release for the hook.
        probe.reenter([&] {
            during_release = proxy::sync_request(query);
            proxy::asyn_request(query, sink.callback());
        });
    };
    EXPECT_EQ(proxy::release_service(), 0);
    // The hook refers to the probe, the sink and a string declared after `engine`. They are
    // destroyed before it, and its destructor releases the proxy once more, which would call the
    // hook with dead references.
    engine.on_release = nullptr;
    probe.finish();
    EXPECT_EQ(probe.finished_in_time(), 1) << "the other thread waited for the engine's stop";
    EXPECT_EQ(during_release, proxy::proxy_uninitial);
    ASSERT_EQ(sink.replies().size(), 1u);
    EXPECT_EQ(sink.replies()[0], proxy::proxy_uninitial);
    EXPECT_EQ(server.requests_to("/command").size(), 0u);
}

TEST(proxy_standin, CommandGoesOutAsAFormOnANewConnectionWithAValidToken) {
    proxy_guard guard;
    engine_standin server("{}");
    scoped_entries engine(server.port());
    ASSERT_EQ(init_with_facts(), 0);

    // The message holds the characters a form gives a meaning to: a blank, "+", "&" and "=". Sent
    // unencoded, the value would end at the "&" and the plus sign would be read as a blank, so the
    // echo and the decoded field would both differ from `json`.
    std::string const json = "{\"cmd\":5,\"param\":{\"message\":\"a b+c&d=e\\u00e4\"}}";
    EXPECT_EQ(proxy::sync_request(json), json);
    EXPECT_EQ(proxy::sync_request(json), json);
    auto const commands = server.requests_to("/command");
    ASSERT_EQ(commands.size(), 2u);
    for (auto const& r : commands) {
        EXPECT_EQ(r.bytes.rfind("POST /command HTTP/1.1\r\n", 0), 0u) << r.bytes;
        EXPECT_EQ(r.head().find("Content-Type"), std::string::npos) << r.head();
        // The "\r\n" after the number makes the whole value match; without it a length of 12 would
        // also be found in 123.
        EXPECT_NE(r.head().find("Content-Length: " + std::to_string(r.body().size()) + "\r\n"), std::string::npos);
        EXPECT_EQ(r.body().rfind("data=", 0), 0u);
        EXPECT_EQ(libvelmora::utility::url_decode(r.field("data")), json);
        // The token travels percent-encoded like the data, and the check works on its raw bytes,
        // so it is decoded first.
        std::string const token = libvelmora::utility::url_decode(r.field("token"));
        EXPECT_EQ(libvelmora::web_server::check_token_bytes(token, libvelmora::web_server::service_word(),
                                                            libvelmora::web_server::token_clock_ms()),
                  libvelmora::web_server::token_result::valid);
    }
    // One connection per command, none of them the "/hello" one.
    auto const hello = server.requests_to("/hello");
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_NE(commands[0].connection, commands[1].connection);
    EXPECT_NE(commands[0].connection, hello[0].connection);
}

TEST(proxy_standin, CommandStatusTable) {
    struct row {
        char const* name;
        std::string script;
        std::string expected;
        bool stop_server = false;
    };
    // A reply of many receive steps, an escape across each step's edge.
    std::string longBody = "resp=";
    std::string longReply;
    // Each round adds five encoded bytes, which decode to the three of "Ab ". With the five of
    // "resp=" in front, 59999 rounds give a body of exactly 300000 bytes and a reply of 179997.
    while (longBody.size() < 300000) {
        longBody += "%41b+";
        longReply += "Ab ";
    }
    // Three kinds of failure are told apart: a 400 is request_invalid, a 200 without a complete
    // "resp" field is response_invalid, and a broken or refused connection is connect_fail. An
    // empty "resp" is a good, empty reply and no failure. A cut escape ends at its field:
    // "%7B%4&x=%41" gives "{%4", with nothing taken from the next field.
    row const rows[] = {
        {"long resp", R"({"command_default": {"body": ")" + longBody + R"("}})", longReply},
        {"400", R"({"command_default": {"status": 400}})", proxy::request_invalid},
        {"200 without resp", R"({"command_default": {"body": "other=1&x=2"}})", proxy::response_invalid},
        {"resp twice", R"({"command_default": {"body": "resp=a%2Bb+c&resp=second"}})", "a+b c"},
        {"resp then other fields", R"({"command_default": {"body": "resp=%7B%4&x=%41"}})", "{%4"},
        {"resp after another field", R"({"command_default": {"body": "x=1&resp=%41%"}})", "A%"},
        {"empty resp", R"({"command_default": {"body": "resp="}})", ""},
        {"resp as a longer key", R"({"command_default": {"body": "respx=1"}})", proxy::response_invalid},
        {"short body then close", R"({"command_default": {"body": "resp=ab", "length": 20, "close": true}})",
         proxy::response_invalid},
        {"empty 200", R"({"command_default": {"body": ""}})", proxy::response_invalid},
        {"reset", R"({"command_default": {"reset": true}})", proxy::connect_fail},
        {"refused", "{}", proxy::connect_fail, true},
    };
    for (auto const& r : rows) {
        proxy_guard guard;
        std::optional<engine_standin> server(std::in_place, r.script);
        scoped_entries engine(server->port());
        ASSERT_EQ(init_with_facts(), 0) << r.name;
        // The server goes only after the initialisation, which needs it for "/hello"; the command
        // then meets a port on which nobody listens.
        if (r.stop_server) server.reset();
        EXPECT_EQ(proxy::sync_request(query), r.expected) << r.name;
    }
}

TEST(proxy_standin, StartUpCodeTable) {
    struct row {
        char const* name;
        char const* script;
        int expected;
    };
    // A status of 500 gives -10, a Server header that is missing or not the expected word gives
    // -8, and a body that ends before its announced length gives -7 (10 announced, 5 sent). The
    // text of the body does not matter: the same "12345" passes once the length agrees, and a
    // reply without a length passes too.
    row const rows[] = {
        {"hello 500", R"({"hello": {"status": 500}})", -10},
        {"no Server header", R"({"hello": {"server": null}})", -8},
        {"another word", R"({"hello": {"server": "Apache/2.4.57"}})", -8},
        {"short word", R"({"hello": {"server": "KxKer"}})", -8},
        {"short body", R"({"hello": {"body": "12345", "length": 10, "close": true}})", -7},
        {"body of its length", R"({"hello": {"body": "12345"}})", 0},
        {"no Content-Length", R"({"hello": {"length": null}})", 0},
    };
    for (auto const& r : rows) {
        proxy_guard guard;
        engine_standin server(r.script);
        scoped_entries engine(server.port());
        EXPECT_EQ(init_with_facts(), r.expected) << r.name;
        EXPECT_EQ(proxy::sync_request(query), r.expected == 0 ? std::string(query) : proxy::proxy_uninitial)
            << r.name;
    }
    proxy_guard guard;
    // No server listens on this port, so the connection itself fails, before there is a reply to
    // judge.
    scoped_entries engine(support::freeTcpPort());
    EXPECT_EQ(init_with_facts(), -9);
}

// The proxy's failure lines ("[rpc component]", module 8) of one recording.
std::vector<std::string> proxy_lines(libvelmora::logger::testing::line_recorder const& recorder) {
    std::vector<std::string> out;
    // Other modules may write while the recorder runs; dropping their lines lets the tests count
    // the proxy's own exactly.
    for (auto const& [module, text] : recorder.lines())
        if (module == 8) out.push_back(text);
    return out;
}

TEST(proxy_standin, RefusedConnectionsAreConnectFailWithTheReasonLoggedOnce) {
    proxy_guard guard;
    std::optional<engine_standin> server(std::in_place, "{}");
    scoped_entries engine(server->port());
    ASSERT_EQ(init_with_facts(), 0);
    server.reset();
    // The recorder is set up after the good start, so what it holds comes from the failing
    // commands alone. Twenty equal failures have to leave a single line.
    libvelmora::logger::testing::line_recorder recorder;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(proxy::sync_request(query), proxy::connect_fail);
    auto const lines = proxy_lines(recorder);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("|sync_request|error=Poco::Net::ConnectionRefusedException", 0), 0u) << lines[0];
}

TEST(proxy_standin, AStartThatCannotConnectSaysWhy) {
    proxy_guard guard;
    scoped_entries engine(support::freeTcpPort());
    libvelmora::logger::testing::line_recorder recorder;
    EXPECT_EQ(init_with_facts(), -9);
    auto const lines = proxy_lines(recorder);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("|asyn_request|hello|error=Poco::Net::ConnectionRefusedException", 0), 0u) << lines[0];
}

TEST(proxy_standin, NoPortWithinTenSecondsOnTheProxyClock) {
    platform::VirtualClock clock;  // outlives the guard, which releases the proxy first
    proxy_guard guard;
    proxy::set_clock(&clock);
    scoped_entries engine(0);
    // Neither success nor the time-out code, so a start that never stored its result would show.
    int code = 1;
    // The start blocks until the virtual clock moves, so it needs a thread of its own while this
    // one moves the clock.
    std::thread starter([&] { code = init_with_facts(); });
    // The clock may move only once the start is asleep on it. Moved earlier, the 9999 ms could
    // pass before the start took its beginning, and the limit would then lie later than the test
    // expects.
    clock.waitForSleepers(1);
    clock.advance(std::chrono::milliseconds(9999));
    // At 9999 ms the start has to go back to sleep; the one millisecond that follows makes it
    // 10000 and ends the wait.
    clock.waitForSleepers(1);  // still waiting
    clock.advance(std::chrono::milliseconds(1));
    starter.join();
    EXPECT_EQ(code, -5);
    // The port time of a start that found no port is the whole time it waited.
    EXPECT_EQ(proxy::get_port_time(), 10000);
    EXPECT_EQ(proxy::sync_request(query), proxy::proxy_uninitial);
}

TEST(proxy_standin, AFailedStartCanBeRepeatedWhileTheEngineRuns) {
    proxy_guard guard;
    engine_standin server("{}");
    scoped_entries engine(support::freeTcpPort());
    ASSERT_EQ(init_with_facts(), -9);
    engine.port = server.port();
    // The engine's start now answers -1 (already running); the proxy comes up anyway.
    ASSERT_EQ(init_with_facts(), 0);
    // A failed start does not count as initialised, so the repeat goes through the engine's start
    // a second time. A repeat after a good start would have left the count alone.
    EXPECT_EQ(engine.starts.load(), 2);
    EXPECT_EQ(proxy::sync_request(query), query);
}

TEST(proxy_standin, ReconnectReadsThePortAgainAndSaysHelloAgain) {
    proxy_guard guard;
    engine_standin first("{}");
    engine_standin second("{}");
    scoped_entries engine(first.port());
    ASSERT_EQ(init_with_facts(), 0);
    // The port changes inside the reset itself. A proxy that read it before the reset, or kept the
    // one from the start, would say "/hello" to the first server again.
    engine.on_reset = [&] { engine.port = second.port(); };

    EXPECT_EQ(proxy::reconnect_service(), 0);
    EXPECT_EQ(engine.resets.load(), 1);
    EXPECT_EQ(second.requests_to("/hello").size(), 1u);
    EXPECT_EQ(proxy::sync_request(query), query);
    EXPECT_EQ(second.requests_to("/command").size(), 1u);
    EXPECT_EQ(first.requests_to("/command").size(), 0u);

    // A failed restart keeps the proxy initialised: commands fail on the link instead.
    int const nobody = support::freeTcpPort();
    engine.on_reset = [&] { engine.port = nobody; };
    EXPECT_EQ(proxy::reconnect_service(), -9);
    // connect_fail, not proxy_uninitial, is what shows that the proxy still counts as initialised.
    EXPECT_EQ(proxy::sync_request(query), proxy::connect_fail);
    reply_sink sink;
    proxy::asyn_request(query, sink.callback());
    ASSERT_TRUE(sink.wait_for(1));
    EXPECT_EQ(sink.replies()[0], proxy::connect_fail);
    // And a later restart that works brings commands back.
    engine.on_reset = [&] { engine.port = first.port(); };
    EXPECT_EQ(proxy::reconnect_service(), 0);
    EXPECT_EQ(proxy::sync_request(query), query);
}

TEST(proxy_standin, StatisticsGoToTheEngineAfterFiveMinutes) {
    platform::VirtualClock clock;  // outlives the guard, which releases the proxy first
    proxy_guard guard;
    proxy::set_clock(&clock);
    engine_standin server(R"({"command": [{"echo": true}, {"status": 400}]})");
    scoped_entries engine(server.port());
    ASSERT_EQ(init_with_facts(), 0);

    EXPECT_EQ(proxy::sync_request(query), query);
    EXPECT_EQ(proxy::sync_request(query), proxy::request_invalid);
    clock.advance(std::chrono::milliseconds(300000));
    EXPECT_EQ(proxy::sync_request(query), query);  // not more than 5 minutes yet
    EXPECT_EQ(server.requests_to("/command").size(), 3u);
    // The limit has to be passed, not just reached: at 300000 ms no report went out, at 300001 ms
    // the next command brings one.
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(proxy::sync_request(query), query);

    auto const commands = server.requests_to("/command");
    // Three commands before the last step, then the query that found the time up, and after it the
    // report. The report is an extra "/command", so the caller's own reply is not touched by it.
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(libvelmora::utility::url_decode(commands[3].field("data")), query);
    std::string const report = libvelmora::utility::url_decode(commands[4].field("data"));
    // The 3 and the 1 fit the three echoed commands and the one answered with 400 up to then. The
    // last three numbers are left open, as the test fixes only that they are digits.
    EXPECT_TRUE(std::regex_match(
        report, std::regex(R"(\{"cmd":5,"param":\{"message":"proxy\|3\|0\|1\|0\|\d+\|\d+\|\d+"\}\})")))
        << report;
    // The next report only after five more minutes.
    EXPECT_EQ(proxy::sync_request(query), query);
    // Five so far and one more query: a second report would have made it seven.
    EXPECT_EQ(server.requests_to("/command").size(), 6u);
}

TEST(proxy_standin, AsynchronousRepliesComeInOrderOnTheReplyThread) {
    proxy_guard guard;
    // Three different outcomes come first, so a reply handed to the wrong request would show at
    // once; the other nine are echoes that carry their own number.
    engine_standin server(R"({"command": [{"echo": true}, {"status": 400}, {"body": "x=1"}]})");
    scoped_entries engine(server.port());
    ASSERT_EQ(init_with_facts(), 0);

    reply_sink sink;
    std::vector<std::string> sent;
    for (int i = 0; i < 12; ++i) {
        sent.push_back("{\"n\":" + std::to_string(i) + "}");
        proxy::asyn_request(sent.back(), sink.callback());
    }
    ASSERT_TRUE(sink.wait_for(sent.size()));
    auto const replies = sink.replies();
    EXPECT_EQ(replies[0], sent[0]);
    EXPECT_EQ(replies[1], proxy::request_invalid);
    EXPECT_EQ(replies[2], proxy::response_invalid);
    for (std::size_t i = 3; i < sent.size(); ++i) EXPECT_EQ(replies[i], sent[i]);
    auto const threads = sink.threads();
    // The first id stands for the reply thread: the others have to equal it, and it must not be
    // the thread that sent the requests.
    for (auto const& id : threads) {
        EXPECT_EQ(id, threads[0]);
        EXPECT_NE(id, std::this_thread::get_id());
    }
    // All on the one kept connection that said "/hello".
    auto const hello = server.requests_to("/hello");
    ASSERT_EQ(hello.size(), 1u);
    // This is where the asynchronous path differs from sync_request, which opens a new connection
    // for each command.
    for (auto const& r : server.requests_to("/command")) EXPECT_EQ(r.connection, hello[0].connection);
}

TEST(proxy_standin, ADroppedKeptConnectionIsReplacedForTheNextRequest) {
    proxy_guard guard;
    engine_standin server(R"({"command": [{"echo": true, "drop": true}]})");
    scoped_entries engine(server.port());
    ASSERT_EQ(init_with_facts(), 0);

    reply_sink sink;
    proxy::asyn_request("{\"n\":1}", sink.callback());
    ASSERT_TRUE(sink.wait_for(1));
    proxy::asyn_request("{\"n\":2}", sink.callback());
    ASSERT_TRUE(sink.wait_for(2));
    EXPECT_EQ(sink.replies(), (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}"}));
    auto const commands = server.requests_to("/command");
    // Exactly two: the request that met the dropped connection was neither lost nor recorded
    // twice.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_NE(commands[0].connection, commands[1].connection);
}

TEST(proxy_standin, ReleaseWithQueuedRequestsJoinsTheWorkers) {
    proxy_guard guard;
    engine_standin server("{}");
    scoped_entries engine(server.port());
    // Declared last and so destroyed first, while callbacks hold a pointer to it. That works only
    // because each round's release has ended the workers before it returns.
    reply_sink sink;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(init_with_facts(), 0);
        for (int i = 0; i < 20; ++i) proxy::asyn_request(query, sink.callback());
        // A callback that sends a command of its own while the release runs.
        proxy::asyn_request(query, [](std::string&) {
            (void)proxy::sync_request(query);
            return 0;
        });
        // Has to return although a callback may be inside sync_request at that moment. A release
        // that joined the reply thread while holding a lock the command needs would hang here.
        EXPECT_EQ(proxy::release_service(), 0);
    }
    // How many of the queued requests were answered depends on timing and is not checked; those
    // whose callback ran must have got a real reply.
    for (auto const& reply : sink.replies()) EXPECT_EQ(reply, query);
    proxy::asyn_request(query, sink.callback());
    // With the proxy released the callback runs inside asyn_request, so the last reply is already
    // there without a wait.
    EXPECT_EQ(sink.replies().back(), proxy::proxy_uninitial);
}

// A command waits on an engine that took it and never answers (the session time-out is
// 60 s). Nothing waits behind it: the port time and a second command are answered at
// once, and quit returns within a second, ending the waiting command: a synchronous
// one returns connect_fail, an asynchronous one is dropped without its callback.
TEST(proxy_standin, QuitAndOtherCommandsDoNotWaitBehindACommandOnASilentEngine) {
    for (bool const asynchronous : {false, true}) {
        SCOPED_TRACE(asynchronous ? "asyn_request" : "sync_request");
        proxy_guard guard;
        // Only the first command stays without an answer; the second falls to the default and is
        // echoed.
        engine_standin server(R"({"command": [{"silent": true}]})");
        scoped_entries engine(server.port());
        ASSERT_EQ(init_with_facts(), 0);
        reply_sink sink;
        std::string waiting_reply;
        // A jthread joins when it is destroyed, so a failed ASSERT that leaves the test early does
        // not end the program over a thread still running.
        std::jthread caller;
        if (asynchronous)
            proxy::asyn_request(query, sink.callback());
        else
            caller = std::jthread([&] { waiting_reply = proxy::sync_request(query); });
        ASSERT_TRUE(server.wait_for_requests(2)) << "\"/hello\" and the command that gets no answer";

        auto const started = std::chrono::steady_clock::now();
        EXPECT_GE(proxy::get_port_time(), 0);
        EXPECT_EQ(proxy::sync_request(query), query) << "a second command, on a connection of its own";
        EXPECT_EQ(proxy::release_service(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        if (caller.joinable()) caller.join();
        // Measured again after the join: the release coming back in time does not yet show that
        // the blocked caller did. The join also puts the write of `waiting_reply` before the read
        // below.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        EXPECT_EQ(engine.releases.load(), 1);
        if (asynchronous)
            EXPECT_TRUE(sink.replies().empty());
        else
            EXPECT_EQ(waiting_reply, proxy::connect_fail);
    }
}

}  // namespace
