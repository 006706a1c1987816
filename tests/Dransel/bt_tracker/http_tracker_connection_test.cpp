// HTTP tracker connections against a scripted Python tracker on 127.0.0.1: the
// request URL as an independent reader (urllib.parse) decodes it, and the reply
// checks as the requester sees them.
#include "libvelmora/bt_tracker/http_tracker_connection.hpp"

#include "bt_host_double.hpp"
#include "recording_requester.hpp"
#include "tracker_standin.hpp"

#include "libvelmora/utility/error_code.hpp"
#include "libvelmora/utility/random.hpp"

#include <boost/asio/error.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace bt = libvelmora::bt;
namespace errors = libvelmora::utility::errors;
using bt_test::bt_host_double;
using bt_test::recording_requester;
using bt_test::tracker_standin;
using libvelmora::utility::sha1_hash;

namespace {

// Gives each counter its own value (10, 20, 30, 4, 5), so two fields swapped in the query would
// fail a test. The info-hash is drawn anew on each call, and a test that compares it must keep the
// request it sent.
bt::tracker_request announce_to(std::string const& url) {
    bt::tracker_request r;
    r.tracker_url = url;
    r.downloaded = 10;
    r.uploaded = 20;
    r.left = 30;
    r.corrupt = 4;
    r.redundant = 5;
    r.port = 6881;
    r.key = 255;
    r.num_want = 200;
    r.event = bt::tracker_request::started;
    for (int i = 0; i < 20; ++i) r.info_hash[i] = static_cast<unsigned char>(libvelmora::utility::random());
    r.peer_id = libvelmora::utility::peer_id("-VZ0001-abcdefghijkl", 20);
    return r;
}

// Runs the manager on the double's own io thread while the test body waits on the recorders.
// Members are destroyed in reverse order, so the host takes its manager down on the io thread
// while the scripted tracker still exists.
class HttpTracker : public ::testing::Test {
protected:
    // Blocks until queue_request has returned on the io thread, but not until the tracker answers.
    // Tests therefore wait on the tracker or on the requester before they check anything.
    void queue(bt::tracker_request const& r) {
        host.call([&] { host.manager().queue_request(r, requester); });
    }

    tracker_standin tracker;
    bt_host_double host;
    std::shared_ptr<recording_requester> requester = std::make_shared<recording_requester>();
};

}  // namespace

TEST_F(HttpTracker, AnnounceQueryDecodesToTheRequest) {
    auto r = announce_to(tracker.url("/announce"));
    // Three bytes cover the escaping cases: 0x00 would end a C string, 0x2D is '-' and stays
    // literal, and 0xFF shows lower-case hex digits. Together they must appear as "%00-%ff".
    r.info_hash[0] = 0x00;
    r.info_hash[1] = 0x2D;
    r.info_hash[2] = 0xFF;
    queue(r);
    auto const got = tracker.wait_for_requests(1);
    ASSERT_EQ(1u, got.size());
    auto const& q = got[0];
    // Position 0 means the target starts with this text, so the info-hash has to be the first
    // parameter. The raw target is checked here because decoding would hide how the bytes were
    // escaped.
    EXPECT_EQ(0u, q.target.find("/announce?info_hash=%00-%ff"));
    EXPECT_EQ(r.info_hash.to_string(), q.field("info_hash"));
    EXPECT_EQ(std::string(r.peer_id), q.field("peer_id"));
    EXPECT_EQ("6881", q.field("port"));
    EXPECT_EQ("20", q.field("uploaded"));
    EXPECT_EQ("10", q.field("downloaded"));
    EXPECT_EQ("30", q.field("left"));
    EXPECT_EQ("4", q.field("corrupt"));
    EXPECT_EQ("5", q.field("redundant"));
    // The key 255 is written as eight upper-case hex digits padded with zeros, unlike the
    // lower-case digits of the percent escapes.
    EXPECT_EQ("000000FF", q.field("key"));
    EXPECT_EQ("started", q.field("event"));
    EXPECT_EQ("200", q.field("numwant"));
    EXPECT_EQ("1", q.field("compact"));
    EXPECT_EQ("1", q.field("no_peer_id"));
    EXPECT_EQ("1", q.field("supportcrypto"));
    EXPECT_FALSE(q.has("trackerid"));
    EXPECT_EQ("virizivuzuz/2.0.0.37Beta", q.agent);
}

TEST_F(HttpTracker, QueryVariantsTable) {
    struct row {
        char const* path;  // the URL's path and query
        int event;
        bool counters;
        std::string tracker_id;
    };
    row const rows[] = {
        {"/v1/announce?passkey=abc", bt::tracker_request::none, true, ""},
        {"/v2/announce", bt::tracker_request::stopped, true, "id &=x"},
        {"/v3/announce", bt::tracker_request::completed, false, ""},
        {"/v4/announce", bt::tracker_request::paused, true, ""},
    };
    // Keeps every request as it was queued, because the random info-hashes are compared with the
    // received ones below.
    std::vector<bt::tracker_request> sent;
    for (auto const& row : rows) {
        auto r = announce_to(tracker.url(row.path));
        r.event = std::uint8_t(row.event);
        r.send_counters = row.counters;
        r.tracker_id = row.tracker_id;
        sent.push_back(r);
        queue(r);
        // Waiting for each request to arrive before queueing the next keeps got[i] paired with
        // sent[i]. Queued together, they could reach the tracker in another order.
        tracker.wait_for_requests(sent.size());
    }
    auto const got = tracker.wait_for_requests(sent.size());
    ASSERT_EQ(sent.size(), got.size());

    // A URL with a query part gets "&", the info-hash decodes to its 20 bytes.
    EXPECT_EQ("abc", got[0].field("passkey"));
    EXPECT_NE(std::string::npos, got[0].target.find("?passkey=abc&info_hash="));
    EXPECT_NE(std::string::npos, got[1].target.find("/v2/announce?info_hash="));
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(sent[i].info_hash.to_string(), got[i].field("info_hash"));
    // No event for none; the event texts otherwise.
    EXPECT_FALSE(got[0].has("event"));
    EXPECT_EQ(std::string::npos, got[0].target.find("event"));
    EXPECT_EQ("stopped", got[1].field("event"));
    EXPECT_EQ("completed", got[2].field("event"));
    EXPECT_EQ("paused", got[3].field("event"));
    // A "stopped" request asks for no peers.
    EXPECT_EQ("0", got[1].field("numwant"));
    EXPECT_EQ("200", got[0].field("numwant"));
    // The tracker id travels escaped and decodes back.
    EXPECT_EQ("id &=x", got[1].field("trackerid"));
    // Without counters: all zero and no redundant count.
    for (char const* k : {"uploaded", "downloaded", "left", "corrupt"}) EXPECT_EQ("0", got[2].field(k)) << k;
    // The field must be missing altogether here, while the other counters are sent as "0" although
    // the request itself holds 20, 10, 30 and 4.
    EXPECT_FALSE(got[2].has("redundant"));
    EXPECT_EQ("5", got[3].field("redundant"));
}

TEST_F(HttpTracker, ScrapeUrls) {
    // The body is stored under the rewritten path, so only a correctly rewritten URL gets it. It
    // is a valid dictionary whose "files" entry is empty.
    tracker.set_body("/scrape/x/announce", "d5:filesdee");
    auto r = announce_to(tracker.url("/announce/x/announce"));
    r.kind = bt::tracker_request::scrape_request;
    queue(r);
    // This path does not contain "announce", so no scrape URL can be made from it. The request
    // fails without reaching the tracker, which is why just one request is expected there against
    // two reports.
    auto no_announce = announce_to(tracker.url("/x/scrap"));
    no_announce.kind = bt::tracker_request::scrape_request;
    queue(no_announce);

    auto const reports = requester->wait_for(2);
    ASSERT_EQ(2u, reports.size());
    // Only the first "announce" is replaced; the reply lacks the hash.
    auto const got = tracker.requests();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("/scrape/x/announce", got[0].path);
    EXPECT_FALSE(got[0].has("peer_id"));
    for (auto const& rep : reports) {
        EXPECT_EQ("error", rep.kind);
        // The reports may come in either order, so the URL tells them apart. The code is -1 where
        // no HTTP exchange took place and 200 where the reply was read but lacked the hash.
        if (rep.req.tracker_url == no_announce.tracker_url) {
            EXPECT_EQ(errors::no_scrape_response, rep.ec);
            EXPECT_EQ(-1, rep.code);
        } else {
            EXPECT_EQ(errors::invalid_hash_entry, rep.ec);
            EXPECT_EQ(200, rep.code);
        }
    }
    EXPECT_EQ(0, host.call([&] { return host.manager().num_requests(); }));
}

TEST_F(HttpTracker, RepliesReachTheRequester) {
    struct row {
        char const* path;
        std::string raw;  // the whole HTTP reply
        char const* kind;
        boost::system::error_code ec;
        int code;
        std::string msg;
        int retry;
    };
    auto ok = [](std::string const& body) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // The rows fail at successive stages: the HTTP status, a connection closed in the middle of a
    // header, a body that is a list instead of a dictionary, and a failure reason from the
    // tracker. The last error takes its retry time from the reply's interval, 600, while the list
    // reply gives 1800.
    row const rows[] = {
        {"/404/announce", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "error",
         boost::system::error_code(404, libvelmora::utility::get_http_category()), 404, "Not Found", 0},
        {"/cut/announce", "HTTP/1.1 200 OK\r\nContent-Le", "error", boost::asio::error::eof, -1, "", 0},
        {"/list/announce", ok("li1ee"), "error", errors::invalid_tracker_response, 200, "", 1800},
        {"/fail/announce", ok("d14:failure reason4:gone8:intervali600ee"), "error", errors::tracker_failure, 200,
         "gone", 600},
        {"/ok/announce", ok("d8:intervali900e5:peers6:\x7f\x00\x00\x02\x1a\xe1" "e"), "response", {}, 0, "", 0},
    };
    // The last body holds zero bytes: build it by length.
    std::string const compact_body = std::string("d8:intervali900e5:peers6:\x7f\x00\x00\x02\x1a\xe1" "e", 32);
    // The "/ok" row's raw text ends at its first zero byte when it is converted from a literal, so
    // that path is served from the 32-byte body instead.
    for (auto const& r : rows) {
        if (std::string(r.path) == "/ok/announce") tracker.set_body(r.path, compact_body);
        else tracker.set_reply(r.path, r.raw);
    }
    for (auto const& r : rows) queue(announce_to(tracker.url(r.path)));

    auto const reports = requester->wait_for(std::size(rows));
    ASSERT_EQ(std::size(rows), reports.size());
    for (auto const& r : rows) {
        // All the requests are under way at once and may finish in any order, so each row looks up
        // its report by URL.
        auto const i = std::find_if(reports.begin(), reports.end(),
                                    [&](auto const& p) { return p.req.tracker_url == tracker.url(r.path); });
        ASSERT_NE(reports.end(), i) << r.path;
        EXPECT_EQ(r.kind, i->kind) << r.path;
        if (i->kind == "error") {
            EXPECT_EQ(r.ec, i->ec) << r.path << " " << i->ec.message();
            EXPECT_EQ(r.code, i->code) << r.path;
            EXPECT_EQ(r.msg, i->msg) << r.path;
            EXPECT_EQ(r.retry, i->retry) << r.path;
        } else {
            ASSERT_EQ(1u, i->resp.compact_peers.size());
            // The port is the last two bytes of the compact peer, high byte first: 0x1a * 256 +
            // 0xe1 = 6656 + 225 = 6881.
            EXPECT_EQ(6881, i->resp.compact_peers[0].port);
            EXPECT_EQ(900, i->resp.interval);
        }
    }
    EXPECT_EQ(0, host.call([&] { return host.manager().num_requests(); }));
}

// One reply carrying both keys must produce two reports, and the warning must not end the request
// before the failure is delivered.
TEST_F(HttpTracker, WarningComesBeforeTheFailure) {
    tracker.set_body("/announce", "d15:warning message4:slow14:failure reason4:gonee");
    queue(announce_to(tracker.url("/announce")));
    auto const reports = requester->wait_for(2);
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ("warning", reports[0].kind);
    EXPECT_EQ("slow", reports[0].msg);
    EXPECT_EQ("error", reports[1].kind);
    EXPECT_EQ(errors::tracker_failure, reports[1].ec);
    EXPECT_EQ("gone", reports[1].msg);
}

TEST_F(HttpTracker, BodyAboveTheLimitIsRefused) {
    // The body is well-formed bencoding of 835606 bytes: 835590 for the string and 16 around it.
    // The refusal thus comes from its size and not from its syntax.
    std::string const body = "d5:peers" + std::to_string(835590) + ":" + std::string(835590, 'p') + "e";
    tracker.set_body("/announce", body);
    queue(announce_to(tracker.url("/announce")));
    auto const reports = requester->wait_for(1);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ("error", reports[0].kind);
    EXPECT_EQ(boost::system::errc::file_too_large, reports[0].ec.value());
    // No HTTP status is passed on with this error, so the code is -1.
    EXPECT_EQ(-1, reports[0].code);
}

TEST_F(HttpTracker, GoneRequesterGetsNothingAndTheConnectionCloses) {
    tracker.set_body("/announce", "d8:intervali900ee");
    auto gone = std::make_shared<recording_requester>();
    host.call([&] { host.manager().queue_request(announce_to(tracker.url("/announce")), gone); });
    // The request must have reached the tracker before the requester is dropped, so that a
    // connection is in progress at that moment.
    tracker.wait_for_requests(1);
    gone.reset();
    bool closed = false;
    // Polls for at least 10 s of sleeping in total (2000 times 5 ms) before giving up. The manager
    // belongs to the io thread, so each look at it goes through call().
    for (int i = 0; i < 2000 && !closed; ++i) {
        closed = host.call([&] { return host.manager().empty(); });
        if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(closed);
}
