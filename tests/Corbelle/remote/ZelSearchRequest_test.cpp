// The search API client against the stand-in host: the paths and query members of the
// six lookups, the success and failure table, replies that end without a callback,
// superseding and cancelling, and https without a trusted certificate. The main queue
// is driven by hand; the stand-in's records are the oracle.
#include "Corbelle/remote/ZelSearchRequest.hpp"

#include "Corbelle/device/ZelDeviceInfo.hpp"
#include "Corbelle/remote/HttpClient.hpp"

#include "SearchStandIn.hpp"
#include "support/MainQueueRun.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace corbelle {
namespace {

using test::RecordedRequest;
using test::ScriptedReply;
using test::SearchStandIn;

// The smallest reply that counts as a success for lookups that do not need a list. The retcode
// must be a text: the table below shows that the number 200 ends in the failure callback.
const std::string kOk = R"({"retcode":"200","retmsg":"ok"})";

// What one lookup ended in.
struct Outcome {
    bool success = false;
    bool failure = false;
    std::string text;  // the failure text
    // Counts both callbacks together, so a lookup that answers twice, or with success and failure,
    // shows as more than 1.
    int calls = 0;
};

class search_request : public ::testing::Test {
protected:
    support::TempHome home_;
    SearchStandIn standIn_;
    HttpClient client_;
    ZelSearchRequest search_{standIn_.host(), client_};

    // Drives the main queue until `done` holds.
    static void drive(const std::function<bool()>& done) {
        // A failed ASSERT here leaves only this helper. The calling test carries on with its own
        // checks.
        ASSERT_TRUE(support::driveMainQueue(done, std::chrono::seconds(60)));
    }

    // Drives the main queue until every handler of `request` ran, attaching one more
    // handler behind the client's: handlers run in attach order, so once it ran, the
    // client's own callback would have run too.
    static void settle(const std::shared_ptr<HttpRequest>& request) {
        // Callers pass the request the search client stored for its latest lookup, or a copy kept
        // from before. It works for cancelled, refused and timed-out requests too, since their
        // handlers also run.
        ASSERT_TRUE(request);
        bool done = false;
        request->response([&done](const HttpReply&) { done = true; });
        ASSERT_TRUE(support::driveMainQueue([&done] { return done; }, std::chrono::seconds(60)));
    }
};

TEST_F(search_request, paths_and_members) {
    for (const char* path : {"/v2/btsync/cueword", "/v2/btsync/hotword", "/v2/btsync/media", "/v2/btsync/sniffer",
                             "/v2/btsync/torrentdownload", "/v2/btsync/soft"})
        standIn_.script(path, {{kOk}});
    const std::string keyword = "周 杰&x=1%";
    search_.requestSearchMind(keyword, nullptr, nullptr);
    // Waiting after each lookup fixes the order of the records, which are compared by index below.
    // It also lets each request arrive before a later lookup could cancel it.
    ASSERT_EQ(standIn_.waitForRecords(1).size(), 1u);
    search_.requestSearchHotWord(nullptr, nullptr);
    ASSERT_EQ(standIn_.waitForRecords(2).size(), 2u);
    // The name is empty and the id a single space. Both must arrive as they are, neither dropped
    // nor trimmed.
    search_.requestMediaSourceInfo("", " ", nullptr, nullptr);
    ASSERT_EQ(standIn_.waitForRecords(3).size(), 3u);
    search_.requestWebSnifferResponse("http://page.invalid/a?b=c&d=e", ZelRtype::Soft, nullptr, nullptr);
    ASSERT_EQ(standIn_.waitForRecords(4).size(), 4u);
    search_.requestBtCacheAddress("0123456789abcdef0123456789abcdef01234567", nullptr, nullptr);
    ASSERT_EQ(standIn_.waitForRecords(5).size(), 5u);
    search_.requestSoftDetailMsg("Tool=1", "9", nullptr, nullptr);
    const auto records = standIn_.waitForRecords(6);
    ASSERT_EQ(records.size(), 6u);

    struct Expect {
        const char* path;
        std::map<std::string, std::string> own;
    };
    const std::vector<Expect> expected = {
        {"/v2/btsync/cueword", {{"keyword", keyword}}},
        {"/v2/btsync/hotword", {}},
        {"/v2/btsync/media", {{"id", " "}, {"name", ""}}},
        {"/v2/btsync/sniffer", {{"url", "http://page.invalid/a?b=c&d=e"}, {"rtype", "soft"}}},
        {"/v2/btsync/torrentdownload", {{"ih", "0123456789abcdef0123456789abcdef01234567"}}},
        {"/v2/btsync/soft", {{"name", "Tool=1"}, {"id", "9"}}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const RecordedRequest& r = records[i];
        EXPECT_EQ(r.path, expected[i].path);
        EXPECT_TRUE(r.line.rfind("GET ", 0) == 0) << r.line;
        // Starts from the lookup's own members and adds the three that every lookup sends. Hot
        // words have none of their own, so exactly cl, ve and si must arrive.
        auto want = expected[i].own;
        want["cl"] = "mac_lumex";
        want["ve"] = ZelDeviceInfo::getMacVE();
        want["si"] = ZelDeviceInfo::getMacSI();
        EXPECT_EQ(r.members(), want) << r.line;
        EXPECT_EQ(r.query.size(), want.size()) << "a key was repeated: " << r.line;
    }
    EXPECT_EQ(search_.SEARCH_MIND, "http://" + standIn_.host() + "/v2/btsync/cueword");
}

// Each row: the lookup, the scripted reply, and what it ends in.
TEST_F(search_request, success_and_failure_table) {
    struct Row {
        const char* what;
        const char* path;
        ScriptedReply reply;
        bool success;
        // Stays empty in the success rows, because only the failure callback fills the outcome's
        // text.
        std::string text;
        std::function<void(ZelSearchRequest&, Outcome&)> call;
    };
    // Takes one row's outcome and returns the failure callback that writes into it.
    const auto fail = [](Outcome& o) {
        return [&o](const std::string& text) {
            o.failure = true;
            o.text = text;
            ++o.calls;
        };
    };
    // The returned callback accepts any argument type, so the same helper serves lookups that
    // deliver different result entities.
    const auto ok = [](Outcome& o) {
        return [&o](const auto&) {
            o.success = true;
            ++o.calls;
        };
    };
    // Three states are needed: no value means the success callback never ran, while false means
    // that it ran and the reply had no words.
    std::optional<bool> hotWordsPresent;
    // The rows pin down three rules. An empty list is a failure for suggestions, sniffs and media,
    // but a success for software and torrent caches. A numeric retcode fails, with retmsg as the
    // text if there is one and "资源不存在" otherwise. The HTTP status does not decide: a 500 with a
    // good JSON body still succeeds.
    const std::vector<Row> rows = {
        {"suggestions, empty list", "/v2/btsync/cueword",
         {R"({"retcode":"200","retmsg":"ok","resourcelist":[]})"}, false, "资源为空",
         [&](ZelSearchRequest& s, Outcome& o) { s.requestSearchMind("a", ok(o), fail(o)); }},
        {"suggestions, one kept", "/v2/btsync/cueword",
         {R"({"retcode":"200","resourcelist":[{"rtype":"soft","name":"n"}]})"}, true, "",
         [&](ZelSearchRequest& s, Outcome& o) { s.requestSearchMind("a", ok(o), fail(o)); }},
        {"hot words without words", "/v2/btsync/hotword", {kOk}, true, "",
         [&](ZelSearchRequest& s, Outcome& o) {
             // Written out instead of using ok(o), because this row also has to look into the
             // entity.
             s.requestSearchHotWord(
                 [&o, &hotWordsPresent](const ZelSearchHotResultEntity& e) {
                     o.success = true;
                     ++o.calls;
                     hotWordsPresent = e.words.has_value();
                 },
                 fail(o));
         }},
        {"software, empty list", "/v2/btsync/soft", {R"({"retcode":"200","softlist":[]})"}, true, "",
         [&](ZelSearchRequest& s, Outcome& o) { s.requestSoftDetailMsg("n", "i", ok(o), fail(o)); }},
        {"torrent cache, empty list", "/v2/btsync/torrentdownload", {R"({"retcode":"200","resources":[]})"}, true, "",
         [&](ZelSearchRequest& s, Outcome& o) { s.requestBtCacheAddress("h", ok(o), fail(o)); }},
        {"sniff, every entry dropped", "/v2/btsync/sniffer",
         {R"({"retcode":"200","retmsg":"ok","resources":[{"type":"magnet","referurl":"magnet:?dn=x"}]})"}, false,
         "资源为空", [&](ZelSearchRequest& s, Outcome& o) { s.requestWebSnifferResponse("u", ZelRtype::Media, ok(o), fail(o)); }},
        {"media, empty list", "/v2/btsync/media", {R"({"retcode":"200","medialist":[]})"}, false, "资源不存在",
         [&](ZelSearchRequest& s, Outcome& o) { s.requestMediaSourceInfo("n", "c", ok(o), fail(o)); }},
        {"numeric retcode with retmsg", "/v2/btsync/soft", {R"({"retcode":200,"retmsg":"busy"})"}, false, "busy",
         [&](ZelSearchRequest& s, Outcome& o) { s.requestSoftDetailMsg("n", "i", ok(o), fail(o)); }},
        {"numeric retcode without retmsg", "/v2/btsync/hotword", {R"({"retcode":200})"}, false, "资源不存在",
         [&](ZelSearchRequest& s, Outcome& o) { s.requestSearchHotWord(ok(o), fail(o)); }},
        {"status 500 with a JSON 200", "/v2/btsync/torrentdownload", {kOk, 500}, true, "",
         [&](ZelSearchRequest& s, Outcome& o) { s.requestBtCacheAddress("h", ok(o), fail(o)); }},
        {"a reply that is a JSON array", "/v2/btsync/hotword", {R"([1,2])"}, false, "资源不存在",
         [&](ZelSearchRequest& s, Outcome& o) { s.requestSearchHotWord(ok(o), fail(o)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // One reply per row is enough even where a path occurs in several rows, since the last
        // scripted reply also serves later requests.
        standIn_.script(row.path, {row.reply});
        Outcome o;
        row.call(search_, o);
        // The outcome is local to this pass of the loop, so the callback has to run before the
        // pass ends.
        drive([&] { return o.calls > 0; });
        EXPECT_EQ(o.success, row.success);
        EXPECT_EQ(o.failure, !row.success);
        EXPECT_EQ(o.text, row.text);
        EXPECT_EQ(o.calls, 1);
    }
    // Guards the dereference below and fails if the hot word row never reached its success
    // callback.
    ASSERT_TRUE(hotWordsPresent.has_value());
    EXPECT_FALSE(*hotWordsPresent);
}

// Replies that end without any callback: an HTML page, a body over 16 MiB, a refused
// connection and a time-out.
TEST_F(search_request, no_callback_replies) {
    int calls = 0;
    // The generic parameter lets this one handler stand for both callbacks, taking a result entity
    // as well as a failure text. Either one would raise the count.
    const auto count = [&calls](const auto&) { ++calls; };
    // The body causes the silence here, not the status: in the table above an error status with a
    // JSON body does reach a callback.
    standIn_.script("/v2/btsync/media", {{"<html><body>502 Bad Gateway</body></html>", 502}});
    search_.requestMediaSourceInfo("n", "c", count, count);
    // A callback that must not come cannot be waited for, so the test waits for the request itself
    // to end and then checks the count.
    settle(search_.mediaRequest);
    EXPECT_EQ(calls, 0) << "HTML page";

    // The padding alone is as long as the limit, so the JSON around it takes the body over. Apart
    // from its size the reply is a well-formed success, which leaves the length as the reason for
    // the silence.
    standIn_.script("/v2/btsync/soft",
                    {{R"({"retcode":"200","softlist":[{"name":"@PAD@"}]})", 200, 0, ZelSearchRequest::kMaxBodyBytes}});
    search_.requestSoftDetailMsg("n", "i", count, count);
    settle(search_.softRequest);
    EXPECT_EQ(calls, 0) << "body over the cap";

    {
        // A port with nobody listening.
        ZelSearchRequest refused("127.0.0.1:" + std::to_string(support::freeTcpPort()), client_);
        // This client has its own request members, so the request to settle is the one in
        // `refused`, not the one in `search_`.
        refused.requestMediaSourceInfo("n", "c", count, count);
        settle(refused.mediaRequest);
        EXPECT_EQ(calls, 0) << "refused";
    }
    {
        // The limit of 300 ms is far below the scripted delay of 5000 ms, so the time-out comes
        // first even on a slow machine.
        ZelSearchRequest slow(standIn_.host(), client_, std::chrono::milliseconds(300));
        standIn_.script("/v2/btsync/sniffer", {{kOk, 200, 5000}});
        slow.requestWebSnifferResponse("u", ZelRtype::Media, count, count);
        settle(slow.snifferRequest);
        EXPECT_EQ(calls, 0) << "timed out";
    }
}

TEST_F(search_request, cancel_supersedes) {
    const std::string media = R"({"retcode":"200","medialist":[{"sitename":"s"}]})";
    std::vector<std::string> answered;
    // Builds a callback that records its name. The name is captured by value because the parameter
    // is gone once this function returns, while the list is shared by reference.
    const auto note = [&answered](std::string name) {
        return [&answered, name](const auto&) { answered.push_back(name); };
    };

    // Two media lookups in a row: only the second answers.
    standIn_.script("/v2/btsync/media", {{media, 200, 1500}, {media, 200, 0}});
    search_.requestMediaSourceInfo("a", "1", note("media 1"), note("media 1 failed"));
    // Once the first request is recorded it has taken the reply held for 1500 ms. The second
    // lookup then gets the immediate one while the first is still running.
    ASSERT_EQ(standIn_.waitForRecords(1).size(), 1u);
    // The next media lookup replaces this member, so a copy is kept to check and settle the
    // superseded request.
    const auto first = search_.mediaRequest;
    search_.requestMediaSourceInfo("b", "2", note("media 2"), note("media 2 failed"));
    EXPECT_TRUE(first->isCancelled());
    settle(search_.mediaRequest);
    // The cancelled request must end as well before the list is compared, or a late answer from it
    // could be missed.
    settle(first);
    // The superseded lookup calls neither of its callbacks: being cancelled is not reported as a
    // failure.
    EXPECT_EQ(answered, std::vector<std::string>{"media 2"});

    // A page sniff cancels a running software and media lookup.
    answered.clear();
    standIn_.script("/v2/btsync/media", {{media, 200, 1500}});
    standIn_.script("/v2/btsync/soft", {{kOk, 200, 1500}});
    standIn_.script("/v2/btsync/sniffer", {{R"({"retcode":"200","resources":[{"type":"http"}]})"}});
    search_.requestMediaSourceInfo("a", "1", note("media"), note("media failed"));
    search_.requestSoftDetailMsg("a", "1", note("soft"), note("soft failed"));
    // The records pile up over the whole test: two from the media lookups above and two from the
    // ones just started. Both must be under way when the sniff begins.
    ASSERT_EQ(standIn_.waitForRecords(4).size(), 4u);
    const auto media3 = search_.mediaRequest;
    const auto soft = search_.softRequest;
    search_.requestWebSnifferResponse("u", ZelRtype::Media, note("sniff"), note("sniff failed"));
    settle(search_.snifferRequest);
    settle(media3);
    settle(soft);
    EXPECT_EQ(answered, std::vector<std::string>{"sniff"});

    // A software lookup leaves a running sniff alone: both answer.
    answered.clear();
    // The delay of 500 ms is there to keep the sniff running when the software lookup starts.
    standIn_.script("/v2/btsync/sniffer", {{R"({"retcode":"200","resources":[{"type":"http"}]})", 200, 500}});
    standIn_.script("/v2/btsync/soft", {{kOk}});
    search_.requestWebSnifferResponse("u", ZelRtype::Soft, note("sniff"), note("sniff failed"));
    search_.requestSoftDetailMsg("a", "1", note("soft"), note("soft failed"));
    settle(search_.snifferRequest);
    settle(search_.softRequest);
    // Either lookup may answer first, so order is ignored. A multiset still shows an answer that
    // came twice, which a set would hide.
    EXPECT_EQ(std::multiset<std::string>(answered.begin(), answered.end()),
              (std::multiset<std::string>{"sniff", "soft"}));
}

// Two suggestion lookups both answer, in the order of the replies.
TEST_F(search_request, suggestions_in_reply_order) {
    // The first reply is held for 800 ms and the second is sent at once, so the expected order is
    // "two" and then "one". If a new suggestion lookup cancelled the running one, "one" would
    // never arrive.
    standIn_.script("/v2/btsync/cueword",
                    {{R"({"retcode":"200","keyword":"one","resourcelist":[{"rtype":"media","name":"1"}]})", 200, 800},
                     {R"({"retcode":"200","keyword":"two","resourcelist":[{"rtype":"media","name":"2"}]})", 200, 0}});
    std::vector<std::string> order;
    const auto onReply = [&order](const ZelSearchMindResultEntity& e) { order.push_back(e.keyword.value_or("?")); };
    search_.requestSearchMind("one", onReply, nullptr);
    // Makes sure that "one" takes the delayed reply before "two" is sent.
    ASSERT_EQ(standIn_.waitForRecords(1).size(), 1u);
    search_.requestSearchMind("two", onReply, nullptr);
    drive([&] { return order.size() == 2; });
    EXPECT_EQ(order, (std::vector<std::string>{"two", "one"}));
}

// https with a certificate that no trusted authority signed: no request is handled and
// no callback runs.
TEST(search_request_https, untrusted_certificate_gives_no_callback) {
    support::TempHome home;
    support::TempDir dir;
    int status = 0;
    support::runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                        "subjectAltName=IP:127.0.0.1 -keyout " +
                            dir.file("key.pem") + " -out " + dir.file("cert.pem") + " 2>/dev/null",
                        &status);
    ASSERT_EQ(status, 0);
    SearchStandIn standIn(0, dir.file("cert.pem"), dir.file("key.pem"));
    // This body would be a success over a trusted connection, so the reply itself cannot explain
    // the silence.
    standIn.script("/v2/btsync/media", {{R"({"retcode":"200","medialist":[{"sitename":"s"}]})"}});
    HttpClient client;
    ZelSearchRequest search("https://" + standIn.host(), client);
    EXPECT_EQ(search.SEARCH_MEDIA, "https://" + standIn.host() + "/v2/btsync/media");
    int calls = 0;
    const auto count = [&calls](const auto&) { ++calls; };
    search.requestMediaSourceInfo("n", "c", count, count);
    bool done = false;
    // Attached after the client's own handler and therefore run after it, so the count is final
    // once `done` is set. It also shows that the request ended with an error and not with a reply.
    search.mediaRequest->response([&done](const HttpReply& reply) {
        done = true;
        EXPECT_TRUE(reply.error.has_value());
    });
    ASSERT_TRUE(support::driveMainQueue([&] { return done; }));
    EXPECT_EQ(calls, 0);
    // The connection is given up during the TLS handshake, before a request line is sent, so there
    // is nothing to record.
    EXPECT_TRUE(standIn.records().empty());
}

TEST(search_request_shared, one_instance_when_raced) {
    support::TempHome home;
    std::vector<std::thread> threads;
    // Sized before the threads start, so that each one writes its own element, nothing is
    // reallocated and no lock is needed.
    std::vector<ZelSearchRequest*> seen(8);
    for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = &ZelSearchRequest::shareInstance(); });
    // The joins make all eight writes visible before the pointers are compared.
    for (auto& t : threads) t.join();
    for (auto* s : seen) EXPECT_EQ(s, seen[0]);
    // The shared instance is given no host, so its address shows the built-in default.
    EXPECT_EQ(seen[0]->SEARCH_HOT, "http://search.velmora.invalid/v2/btsync/hotword");
    EXPECT_STREQ(code(ZelRtype::Media), "media");
}

}  // namespace
}  // namespace corbelle
