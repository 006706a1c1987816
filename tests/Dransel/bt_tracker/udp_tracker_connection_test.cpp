// The UDP tracker connection against scripted Python stand-ins that parse BEP 15 on
// their own: datagram layouts, the connection-id cache and transaction ids on the
// virtual clock, every reply check and failure path, failover between the addresses
// of a name (hosts file), and the byte codec.
//
// The connection-id cache belongs to the process and is keyed by address alone, so
// every tracker here has a loopback address of its own (127.0.0.x).
#include "libvelmora/bt_tracker/udp_tracker_connection.hpp"

#include "bt_host_double.hpp"
#include "recording_requester.hpp"
#include "udp_tracker_standin.hpp"

#include "libvelmora/bt_tracker/array_view.hpp"
#include "libvelmora/bt_tracker/tracker_manager.hpp"
#include "support/LineRecorder.hpp"
#include "libvelmora/utility/error_code.hpp"

#include "base/Clock.hpp"
#include "support/HostsFileChild.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace bt = libvelmora::bt;
namespace errors = libvelmora::utility::errors;
using bt_test::bt_host_double;
using bt_test::recording_requester;
using bt_test::udp_tracker_standin;
using libvelmora::logger::testing::line_recorder;
using namespace std::chrono_literals;

namespace {

constexpr int udp_tracker_log_module = 34;
// Exactly 20 characters before the terminator, the length make_request passes when it builds the
// peer id.
constexpr char peer_id_text[] = "-VZ0001-abcdefghijkl";

// Builds a request whose values expose layout mistakes: downloaded has eight different bytes, so a
// swapped order shows; left is -1, so all its bits are set; key has its top bit set, so a signed
// reading would come out negative. The info hash runs from 0xa0 to 0xb3, which the layout test
// expects as text.
bt::tracker_request make_request(std::string const& url, std::uint8_t event = bt::tracker_request::started) {
    bt::tracker_request r;
    r.tracker_url = url;
    for (int i = 0; i < 20; ++i) r.info_hash[i] = static_cast<unsigned char>(0xa0 + i);
    r.peer_id = libvelmora::utility::peer_id(peer_id_text, 20);
    r.downloaded = 0x0102030405060708;
    r.left = -1;
    r.uploaded = 77;
    r.port = 6881;
    r.key = 0xdeadbeef;
    r.num_want = 200;
    r.event = event;
    return r;
}

std::string to_hex(std::string const& bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned loop variable matters: where char is signed, a byte such as 0xa0 would be
    // negative and index before the digit table.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reads four bytes, most significant first, so 00 00 03 84 gives 900. The caller must make sure
// that offset + 4 lies within the string. The cast stops a byte of 0x80 or more from being
// sign-extended over the bytes already gathered.
std::uint32_t be32(std::string const& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return v;
}

// The inverse of be32, used to build replies by hand: 900 becomes 00 00 03 84.
std::string be32_bytes(std::uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[std::size_t(i)] = char(v >> (24 - 8 * i));
    return out;
}

boost::asio::ip::udp::endpoint endpoint_of(udp_tracker_standin const& s) {
    return {boost::asio::ip::make_address(s.address()), std::uint16_t(s.port())};
}

}  // namespace

// ---- Byte codec ----------------------------------------------------------------------

TEST(bt_tracker_udp_codec, RoundTripsAtTheExtremes) {
    char buf[36];
    std::int64_t const i64[] = {std::numeric_limits<std::int64_t>::min(), -1, 0, 1,
                                std::numeric_limits<std::int64_t>::max()};
    for (std::int64_t const v : i64) {
        bt::array_view<char> out(buf);
        // The writers advance the view they are given, so consecutive calls lay the fields end to
        // end: 8 + 4 + 2 + 4 + 1 = 19 bytes. The size check below relies on that, with 17 of the
        // 36 bytes left over.
        bt::detail::write_int64(v, out);
        bt::detail::write_int32(std::int32_t(v >> 32), out);
        bt::detail::write_uint16(std::uint16_t(v), out);
        bt::detail::write_uint32(std::uint32_t(v), out);
        bt::detail::write_uint8(std::uint8_t(v), out);
        EXPECT_EQ(36 - 19, out.size());
        // Limited to the 19 bytes written, so stale buffer contents are out of reach. The four
        // reads take 18 of them, which leaves the single uint8 at in[0].
        bt::array_view<char const> in(buf, 19);
        EXPECT_EQ(v, bt::detail::read_int64(in));
        EXPECT_EQ(std::int32_t(v >> 32), bt::detail::read_int32(in));
        EXPECT_EQ(std::uint16_t(v), bt::detail::read_uint16(in));
        // Written unsigned and read back signed; the cast restores the same 32 bits, which matters
        // for v = -1, where the signed value is -1 and the unsigned one 4294967295.
        EXPECT_EQ(std::uint32_t(v), std::uint32_t(bt::detail::read_int32(in)));
        EXPECT_EQ(std::uint8_t(v), static_cast<unsigned char>(in[0]));
    }
    // Most significant byte first, whatever the host's order.
    bt::array_view<char> out(buf);
    bt::detail::write_int64(0x0102030405060708, out);
    EXPECT_EQ("0102030405060708", to_hex(std::string(buf, 8)));
    // The string goes in with neither a length prefix nor a terminator: the return value is 3 and
    // the view shrinks by 3, from 28 to 25.
    EXPECT_EQ(3, bt::detail::write_string("abc", out));
    EXPECT_EQ("abc", std::string(buf + 8, 3));
    EXPECT_EQ(36 - 11, out.size());
}

// ---- Layout --------------------------------------------------------------------------

TEST(bt_tracker_udp_layout, ConnectAnnounceAndUrlOption) {
    udp_tracker_standin tracker({"auto"}, "127.0.0.21");
    bt_host_double host;
    auto requester = std::make_shared<recording_requester>();

    std::string const long_path = "/announce?" + std::string(290, 'q');  // 300 bytes of path and query
    struct row {
        std::string path;  // after the port
        std::uint8_t event;
        bool send_counters;
        std::size_t size;
        std::string url_option;  // empty: no option
    };
    // The announce is 98 bytes without an option. The URL option adds one byte for its kind, one
    // for its length and then the text: 98 + 2 + 9 = 109 for "/announce" and 98 + 2 + 6 = 106 for
    // "/a?b=1". A one-byte length cannot exceed 255, so the 300-byte path is cut and gives 98 + 2
    // + 255 = 355.
    row const rows[] = {
        {"/announce", bt::tracker_request::started, true, 109, "/announce"},
        {"", bt::tracker_request::none, true, 98, ""},
        {long_path, bt::tracker_request::completed, true, 355, long_path.substr(0, 255)},
        {"/a?b=1", bt::tracker_request::stopped, false, 106, "/a?b=1"},
    };

    // Starts at 1 and grows by one per row, so a second connect in a later row would break the
    // count. After the first row 2 datagrams are expected, after the fourth 5.
    std::size_t expected_datagrams = 1;  // the first request's connect
    for (auto const& r : rows) {
        auto req = make_request(tracker.url(r.path), r.event);
        req.send_counters = r.send_counters;
        // The requester is shared by the rows, so the wait is for one report more than it already
        // holds.
        std::size_t const reports_before = requester->reports().size();
        host.call([&] { host.manager().queue_request(req, requester); });
        auto const reports = requester->wait_for(reports_before + 1);
        ++expected_datagrams;
        auto const got = tracker.wait_for(expected_datagrams);
        ASSERT_EQ(expected_datagrams, got.size()) << r.path << tracker.log();
        ASSERT_EQ(reports_before + 1, reports.size());
        auto const& rep = reports.back();
        ASSERT_EQ("response", rep.kind) << rep.ec.message();
        EXPECT_EQ(900, rep.resp.interval);
        // The announce reply has no field for a minimum interval, so 60 is a value from the
        // client's side and not something the tracker sent.
        EXPECT_EQ(60, rep.resp.min_interval);
        EXPECT_EQ(3, rep.resp.complete);
        EXPECT_EQ(2, rep.resp.incomplete);
        EXPECT_TRUE(rep.resp.compact_peers.empty());

        auto const& a = got.back();
        EXPECT_EQ("announce", a.at("kind")) << a.at("hex");
        EXPECT_EQ(std::to_string(r.size), a.at("size")) << r.path;
        EXPECT_EQ(std::to_string(0x1122334455667788), a.at("cid"));
        EXPECT_NE(0, a.num("tid"));
        EXPECT_EQ("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3", a.at("info_hash"));
        EXPECT_EQ(to_hex(peer_id_text), a.at("peer_id"));
        // With send_counters off the three counters go out as zeros, although the request still
        // holds the values from make_request.
        EXPECT_EQ(r.send_counters ? 0x0102030405060708 : 0, a.num("downloaded"));
        EXPECT_EQ(r.send_counters ? -1 : 0, a.num("left"));
        EXPECT_EQ(r.send_counters ? 77 : 0, a.num("uploaded"));
        EXPECT_EQ(r.event, a.num("event"));
        EXPECT_EQ(0, a.num("ip"));
        // The LL constant is positive, so this holds only if the key is taken as an unsigned
        // 32-bit number.
        EXPECT_EQ(0xdeadbeefLL, a.num("key"));
        // The request asks for 200 peers in each row; a stopped event overrides that with 0.
        EXPECT_EQ(r.event == bt::tracker_request::stopped ? 0 : 200, a.num("num_want"));
        EXPECT_EQ(6881, a.num("port"));
        if (r.url_option.empty()) {
            EXPECT_TRUE(a.options.empty());
        } else {
            // Exactly one option, the URL data, with no end-of-options byte after it.
            EXPECT_EQ(std::vector<std::string>{"2"}, a.options);
            EXPECT_EQ(to_hex(r.url_option), a.at("url"));
        }
    }

    // The first datagram was the connect; afterwards the cached id served every request.
    auto const got = tracker.received();
    EXPECT_EQ("connect", got[0].at("kind"));
    EXPECT_EQ("16", got[0].at("size"));
    // Sixteen hex digits are the first 8 bytes, the fixed protocol id that opens a BEP 15 connect
    // request. Action and transaction id, 4 bytes each, bring the datagram to 16 bytes.
    EXPECT_EQ("0000041727101980", got[0].at("hex").substr(0, 16));
    EXPECT_EQ("0", got[0].at("action"));
    EXPECT_NE(0, got[0].num("tid"));
    // The id is renewed between connect and announce, so a late connect reply cannot be taken for
    // the announce reply.
    EXPECT_NE(got[0].at("tid"), got[1].at("tid"));
    // What the host double sent is what the stand-in received.
    auto const sent = host.sent();
    // Checked before the loop because both lists are read with one index: five datagrams, one
    // connect and four announces.
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].at("hex"), to_hex(sent[i].bytes));
        EXPECT_EQ(endpoint_of(tracker), sent[i].to);
    }
    EXPECT_TRUE(host.call([&] { return host.manager().empty(); }));
}

// ---- Cache and transaction ids (virtual clock) ------------------------------------------

TEST(bt_tracker_udp_cache, ConnectIdKeptPerAddressForSixtySeconds) {
    platform::VirtualClock clock;
    platform::ScopedClock installed(clock);
    // Two trackers on one address, different ports; the first leaves its announce
    // unanswered so the test routes the reply itself.
    udp_tracker_standin first({"auto", "silent"}, "127.0.0.22");
    udp_tracker_standin second({"auto"}, "127.0.0.22");
    // The test pumps this host itself, so the clock can be moved between steps without handlers
    // running in the meantime.
    bt_host_double host(bt_host_double::driven_by_test);
    auto requester = std::make_shared<recording_requester>();

    host.manager().queue_request(make_request(first.url()), requester);
    // Two datagrams mean that the connect was answered and the announce has gone out, so both
    // transaction ids can be read from the record.
    ASSERT_TRUE(host.pump_until([&] { return host.sent().size() == 2; })) << first.log();
    auto const sent = host.sent();
    // Both datagrams carry the transaction id at offset 12: an 8-byte protocol id or connection id
    // comes first, then the 4-byte action.
    std::uint32_t const connect_tid = be32(sent[0].bytes, 12);
    std::uint32_t const announce_tid = be32(sent[1].bytes, 12);
    EXPECT_EQ(16u, sent[0].bytes.size());
    EXPECT_NE(0u, connect_tid);
    EXPECT_NE(0u, announce_tid);
    EXPECT_NE(connect_tid, announce_tid);

    // Only the renewed id is routed to the connection now.
    std::string const reply_tail = be32_bytes(900) + be32_bytes(0) + be32_bytes(1);
    // Action, id and the 12-byte tail make 20 bytes, a complete announce reply. The connect's old
    // id is therefore the one thing wrong with it, and the empty report list confirms that it went
    // nowhere.
    EXPECT_FALSE(host.incoming_packet(endpoint_of(first), be32_bytes(1) + be32_bytes(connect_tid) + reply_tail));
    EXPECT_TRUE(requester->reports().empty());
    EXPECT_TRUE(host.incoming_packet(endpoint_of(first), be32_bytes(1) + be32_bytes(announce_tid) + reply_tail));
    ASSERT_EQ(1u, requester->reports().size());
    EXPECT_EQ("response", requester->reports()[0].kind);

    // 59 s later, another port of the same address: the announce goes out at once.
    clock.advance(59s);
    host.manager().queue_request(make_request(second.url()), requester);
    ASSERT_TRUE(host.pump_until([&] { return requester->reports().size() == 2; })) << second.log();
    auto got = second.received();
    // One datagram in total: the id obtained through the first tracker's port was reused here, so
    // the port plays no part in the cache lookup.
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("announce", got[0].at("kind"));
    EXPECT_EQ(std::to_string(0x1122334455667788), got[0].at("cid"));

    // At 60 s the cached id has expired: a connect comes first again.
    clock.advance(1s);
    host.manager().queue_request(make_request(second.url()), requester);
    ASSERT_TRUE(host.pump_until([&] { return requester->reports().size() == 3; })) << second.log();
    got = second.received();
    // The earlier announce plus a new connect and its announce.
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("connect", got[1].at("kind"));
    EXPECT_EQ("announce", got[2].at("kind"));
    EXPECT_EQ("response", requester->reports()[2].kind);
}

// ---- Replies from a scripted tracker ------------------------------------------------------

TEST(bt_tracker_udp_standin, EveryReplyCheck) {
    platform::VirtualClock clock;
    platform::ScopedClock installed(clock);
    line_recorder log;

    struct row {
        char const* name;
        std::vector<std::string> script;
        // "response" with this many peers, or "error" with ec and message.
        char const* kind;
        std::size_t peers;
        boost::system::error_code ec;
        char const* msg;
        // A line that shows an ignored datagram was seen; the read deadline (10 s of
        // virtual time) then ends the attempt.
        char const* ignored_line;
    };
    std::string const head = "hex:00000001{tid}000003840000000200000003";
    // The rows separate replies that end the attempt from those that are ignored. After the
    // 20-byte head, 6 bytes make one peer, while 5 bytes are no whole peer and fail at once with a
    // length error. A reply below the minimum (19 bytes for an announce, 15 for a connect), one
    // from a different port or one with the wrong action is ignored, so the request runs on until
    // its deadline.
    row const rows[] = {
        {"error x", {"auto", "error:x"}, "error", 0, errors::tracker_failure, "x", nullptr},
        {"20-byte announce reply", {"auto", head}, "response", 0, {}, "", nullptr},
        {"26-byte announce reply", {"auto", head + "0a0000011ae1"}, "response", 1, {}, "", nullptr},
        {"25-byte announce reply", {"auto", head + "0a0000011a"}, "error", 0,
         errors::invalid_tracker_response_length, "", nullptr},
        {"19-byte announce reply", {"auto", "hex:00000001{tid}0000038400000002000000"}, "error", 0,
         errors::timed_out, "", "<== UDP_TRACKER_PACKET [ size: 19 ]|"},
        {"15-byte connect reply", {"hex:00000000{tid}11223344556677"}, "error", 0, errors::timed_out, "",
         "<== UDP_TRACKER_PACKET [ size: 15 ]|"},
        {"reply from another port", {"other:auto"}, "error", 0, errors::timed_out, "", nullptr},
        {"scrape reply while an announce is awaited", {"auto", "hex:00000002{tid}000000050000000600000007"},
         "error", 0, errors::timed_out, "", "*** UDP_TRACKER_PACKET [ unexpected action: 2 expected: 1 ]|"},
    };

    int address = 30;
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        // Without this, a line logged by an earlier row could satisfy the search below before this
        // row's datagram has arrived.
        log.clear();
        udp_tracker_standin tracker(r.script, "127.0.0." + std::to_string(++address));
        bt_host_double host(bt_host_double::driven_by_test);
        auto requester = std::make_shared<recording_requester>();
        host.manager().queue_request(make_request(tracker.url()), requester);

        std::string ignored = r.ignored_line ? r.ignored_line : "";
        if (std::string(r.name) == "reply from another port") {
            ASSERT_TRUE(host.pump_until([&] { return !tracker.received().empty(); }));
            // The port the stray reply comes from is not known beforehand, so the expected text
            // stops at the colon and is matched as a prefix.
            ignored = "<== UDP_TRACKER [ unexpected source IP: 127.0.0." + std::to_string(address) + ":";
        }
        if (!ignored.empty()) {
            // rfind with position 0 can match only at the start of the line, so this is a prefix
            // test. It serves both the complete lines from the table and the open-ended one for
            // the other port.
            auto seen = [&] {
                for (auto const& [module, text] : log.lines())
                    if (module == udp_tracker_log_module && text.rfind(ignored, 0) == 0) return true;
                return false;
            };
            // The line has to be seen before the clock moves. Otherwise the deadline could fire
            // before the datagram is handled, and the timeout would not show that it had been
            // ignored.
            ASSERT_TRUE(host.pump_until(seen)) << tracker.log();
            EXPECT_TRUE(requester->reports().empty());
            clock.advance(10s);
        }
        ASSERT_TRUE(host.pump_until([&] { return !requester->reports().empty(); })) << tracker.log();
        auto const rep = requester->reports()[0];
        EXPECT_EQ(r.kind, rep.kind);
        if (std::string(r.kind) == "response") {
            EXPECT_EQ(r.peers, rep.resp.compact_peers.size());
            EXPECT_EQ(900, rep.resp.interval);
            if (r.peers == 1) {
                auto const& p = rep.resp.compact_peers[0];
                EXPECT_EQ(10, p.ip[0]);
                EXPECT_EQ(1, p.ip[3]);
                EXPECT_EQ(6881, p.port);
            }
        } else {
            EXPECT_EQ(r.ec, rep.ec) << rep.ec.message();
            EXPECT_EQ(r.msg, rep.msg);
            // The code stays -1 and the retry 0 for each kind of failure in the table, including
            // the tracker's own error message.
            EXPECT_EQ(-1, rep.code);
            EXPECT_EQ(0, rep.retry);
        }
        // Gives handlers that are still queued a chance to run before the manager is expected to
        // be empty.
        host.pump(5ms);
        EXPECT_TRUE(host.manager().empty());
    }
}

TEST(bt_tracker_udp_standin, DatagramDuringLookupAndGoneRequester) {
    line_recorder log;
    // The connect is answered and the announce is not, which leaves the connection waiting so that
    // the test can supply the reply itself.
    udp_tracker_standin tracker({"auto", "silent"}, "127.0.0.41");
    bt_host_double host(bt_host_double::driven_by_test);
    auto requester = std::make_shared<recording_requester>();

    // Nothing sent yet (the lookup is still running): any datagram is refused.
    auto c = std::make_shared<bt::udp_tracker_connection>(host.io(), host.manager(), make_request(tracker.url()),
                                                          requester);
    // The connection is built and filed by hand instead of through queue_request, so the test
    // holds the pointer and can ask for its transaction id. Filing it under that id is what lets
    // incoming_packet find it.
    host.manager().add_udp_connection(c);
    c->start();
    std::uint32_t const tid = c->transaction_id();
    // 4 + 4 + 8 = 16 bytes with the right id and the right source: a well-formed connect reply. It
    // is refused because of the connection's state, not because of its contents.
    EXPECT_FALSE(host.incoming_packet(endpoint_of(tracker), be32_bytes(0) + be32_bytes(tid) + std::string(8, 'c')));
    EXPECT_TRUE(log.has_line(udp_tracker_log_module, "<== UDP_TRACKER [ m_action == error ]|"));

    // Connect answered, announce left unanswered; then the requester goes away.
    ASSERT_TRUE(host.pump_until([&] { return host.sent().size() == 2; }));
    // Taken from the second datagram because the id changed after the connect; the tid read above
    // no longer routes.
    std::uint32_t const announce_tid = be32(host.sent()[1].bytes, 12);
    std::weak_ptr<recording_requester> watch = requester;
    requester.reset();
    // With the test's pointer gone nothing else owns the requester, so neither the connection nor
    // the manager holds a strong reference to it.
    EXPECT_TRUE(watch.expired());
    // A complete 26-byte reply: 8 bytes of header, 12 zero bytes for interval and counts, and one
    // 6-byte peer. The peer string needs its explicit length because it contains zero bytes.
    std::string const reply = be32_bytes(1) + be32_bytes(announce_tid) + std::string(12, '\0') +
                              std::string("\x0a\x00\x00\x01\x1a\xe1", 6);
    // The reply is still consumed although there is nobody to tell, and the connection closes
    // itself, which the empty manager below shows.
    EXPECT_TRUE(host.incoming_packet(endpoint_of(tracker), reply));
    EXPECT_TRUE(host.manager().empty());
    // Closed: a late datagram is not even routed, and nothing more leaves.
    EXPECT_FALSE(host.incoming_packet(endpoint_of(tracker), reply));
    host.pump(20ms);
    // Still the connect and the announce from before: the late reply triggered no further
    // datagram.
    EXPECT_EQ(2u, host.sent().size());
}

TEST(bt_tracker_udp_standin, CloseStopsPostedAndLateSteps) {
    // A connection closed right after start: its lookup completes later and sends
    // nothing, nor is anyone told.
    line_recorder log;
    bt_host_double host(bt_host_double::driven_by_test);
    auto requester = std::make_shared<recording_requester>();
    auto c = std::make_shared<bt::udp_tracker_connection>(host.io(), host.manager(),
                                                          make_request("udp://127.0.0.42:7/announce"), requester);
    host.manager().add_udp_connection(c);
    c->start();
    // Nothing is pumped between start and close, so the lookup's completion is still outstanding
    // at this point.
    c->close();
    // Empty at once, although the test still holds c: close takes the connection out of the
    // manager without waiting for the lookup.
    EXPECT_TRUE(host.manager().empty());
    // Lets the outstanding completion run on the closed connection; the two checks that follow
    // would prove little without it.
    host.pump(30ms);
    EXPECT_TRUE(host.sent().empty());
    EXPECT_TRUE(requester->reports().empty());
}

// ---- Failover between the addresses of a name (hosts file) -------------------------------

TEST(bt_tracker_udp_failover, SilentAddressesOneConnectEachThenTimedOut) {
    // The first process writes the hosts file, runs this same test in a child that resolves names
    // through it, expects exit status 0 and returns. The code after this block therefore runs in
    // the child only.
    if (!support::inHostsFileChild()) {
        support::TempDir dir;
        support::writeFile(dir.file("hosts"),
                           "127.0.0.51 silent3.test\n127.0.0.52 silent3.test\n127.0.0.53 silent3.test\n"
                           "127.0.0.54 silent2.test\n127.0.0.55 silent2.test\n");
        EXPECT_EQ(0, support::runCurrentTestWithHostsFile(dir.file("hosts")));
        return;
    }
    platform::VirtualClock clock;
    platform::ScopedClock installed(clock);

    struct row {
        std::string url;
        std::uint8_t event;
        std::vector<std::string> addresses;
        // The time allowed per address depends on the event: 10 s for started, 5 s for stopped.
        int seconds_each;
    };
    row const rows[] = {
        {"udp://silent3.test:9/announce", bt::tracker_request::started, {"127.0.0.51", "127.0.0.52", "127.0.0.53"}, 10},
        {"udp://silent2.test:9/announce", bt::tracker_request::stopped, {"127.0.0.54", "127.0.0.55"}, 5},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.url);
        bt_host_double host(bt_host_double::driven_by_test);
        auto requester = std::make_shared<recording_requester>();
        auto const start = libvelmora::utility::engine_clock::now();
        host.manager().queue_request(make_request(r.url, r.event), requester);
        // The first connect has to be out before the clock moves, so the name lookup costs no
        // virtual time and the first offset is 0.
        ASSERT_TRUE(host.pump_until([&] { return host.sent().size() == 1; }));
        // Sixty steps are ample: three addresses at 10 s need 30 and two at 5 s need 10. The bound
        // keeps the loop finite if no report comes.
        for (int second = 0; second < 60 && requester->reports().empty(); ++second) {
            // Small steps with a pump after each one let a timeout act close to its due second, so
            // the send to the next address is stamped to within about a second. One large jump
            // would give the sends the same time.
            clock.advance(1s);
            host.pump(25ms);
        }
        auto const sent = host.sent();
        // As many datagrams as addresses: a silent address gets one connect and no repeat.
        ASSERT_EQ(r.addresses.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(r.addresses[i], sent[i].to.address().to_string());
            EXPECT_EQ(16u, sent[i].bytes.size());
            // Each address gets its full time: an aborted earlier wait never cuts it short.
            auto const offset = std::chrono::duration_cast<std::chrono::seconds>(sent[i].at - start).count();
            // The expected offset is i times the time per address: 0, 10 and 20 s for the first
            // name, 0 and 5 s for the second. The tolerance covers one step of the clock.
            EXPECT_NEAR(double(r.seconds_each) * double(i), double(offset), 1.0) << i;
        }
        ASSERT_EQ(1u, requester->reports().size());
        auto const rep = requester->reports()[0];
        EXPECT_EQ(errors::timed_out, rep.ec);
        auto const total =
            std::chrono::duration_cast<std::chrono::seconds>(libvelmora::utility::engine_clock::now() - start).count();
        // 3 x 10 = 30 s and 2 x 5 = 10 s. The single report arrives only after the last address
        // has used up its time.
        EXPECT_NEAR(double(r.seconds_each) * double(r.addresses.size()), double(total), 1.5);
    }
}

TEST(bt_tracker_udp_failover, FailedAddressMovesToTheNext) {
    if (!support::inHostsFileChild()) {
        support::TempDir dir;
        support::writeFile(dir.file("hosts"),
                           "127.0.0.61 error.test\n127.0.0.62 error.test\n"
                           "127.0.0.63 length.test\n127.0.0.64 length.test\n"
                           "0.0.0.0 any.test\n127.0.0.65 any.test\n"
                           "0.0.0.0 onlyany.test\n"
                           "::1 onlyv6.test\n");
        EXPECT_EQ(0, support::runCurrentTestWithHostsFile(dir.file("hosts")));
        return;
    }
    line_recorder log;

    struct row {
        char const* name;
        std::vector<std::string> first_script;  // empty: no tracker at the first address
        std::string first, second;              // second empty: a name with one address
        // "response" from the second address, or an error right away.
        boost::system::error_code ec;
    };
    row const rows[] = {
        {"error.test", {"auto", "error:x"}, "127.0.0.61", "127.0.0.62", {}},
        {"length.test", {"auto", "hex:00000001{tid}0000038400000002000000030a0000011a"}, "127.0.0.63", "127.0.0.64", {}},
        {"any.test", {}, "0.0.0.0", "127.0.0.65", {}},
        {"onlyany.test", {}, "0.0.0.0", "", errors::timed_out},
        {"onlyv6.test", {}, "::1", "", boost::system::error_code()},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        // Both trackers of a name listen on one port.
        std::unique_ptr<udp_tracker_standin> first, second;
        // Used as it stands for names that have no tracker, where nothing is expected to be sent.
        int port = 9;
        if (!r.first_script.empty()) {
            first = std::make_unique<udp_tracker_standin>(r.first_script, r.first);
            port = first->port();
        }
        if (!r.second.empty()) {
            // If the first address has a tracker, its port is reused, since the URL carries one
            // port for both addresses. Otherwise 0 is passed and the port actually taken is read
            // back.
            second = std::make_unique<udp_tracker_standin>(std::vector<std::string>{"auto"}, r.second,
                                                           first ? port : 0);
            port = second->port();
        }

        bt_host_double host(bt_host_double::driven_by_test);
        auto requester = std::make_shared<recording_requester>();
        host.manager().queue_request(
            make_request("udp://" + std::string(r.name) + ":" + std::to_string(port) + "/announce"), requester);
        ASSERT_TRUE(host.pump_until([&] { return !requester->reports().empty(); }));
        auto const rep = requester->reports()[0];
        if (second) {
            EXPECT_EQ("response", rep.kind) << rep.ec.message();
            auto const got = second->received();
            // The second address starts over with a connect of its own: the connection id obtained
            // at the first address is not carried along.
            ASSERT_EQ(2u, got.size());
            EXPECT_EQ("connect", got[0].at("kind"));
            EXPECT_EQ("announce", got[1].at("kind"));
            // The log is not cleared between rows; the host name in the line is what ties it to
            // this one.
            EXPECT_TRUE(log.has_line(udp_tracker_log_module, "*** UDP_TRACKER trying next IP [ host: " + std::string(r.name) +
                                                     " ip: " + r.second + ":" + std::to_string(port) + " ]|"));
        } else {
            EXPECT_EQ("error", rep.kind);
            EXPECT_EQ(r.ec, rep.ec) << rep.ec.message();
        }
        // Nothing ever goes to the any-address or to IPv6.
        for (auto const& d : host.sent()) {
            EXPECT_NE("0.0.0.0", d.to.address().to_string());
            EXPECT_TRUE(d.to.address().is_v4());
        }
        // For the names without a usable address the error has to come without a single datagram
        // leaving.
        if (!second) {
            EXPECT_TRUE(host.sent().empty());
        }
        host.pump(5ms);
        EXPECT_TRUE(host.manager().empty());
    }
}
