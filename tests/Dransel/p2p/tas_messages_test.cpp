// The task tracker requests and replies: the request layouts, and a table of replies
// built by the stand-in (its render mode, from the protocol's layouts) parsed into a
// context with a recording receiver.
#include "tas_fixture.hpp"

#include "libvelmora/p2p/tas_messages.hpp"

using namespace tas_test;

namespace {

// Rows fill this struct by position, so a new field belongs at the end with a default. Inserted
// higher up, it would shift the values of the rows, such as the broken check word row, which
// spells out -1, -1, false just to reach flip.
struct reply_case {
    char const* name;
    char const* json;
    int netio;
    int result;
    // What the receiver heard, in order ("peers:<n>", "scrape:<n>", "failure:...",
    // "redirect:...", "log" for each exchange report).
    std::vector<std::string> events;
    // Peers expected in the list (the stand-in's first n), -1 when none is handed up.
    int peers = -1;
    // The wait set (-1: left as it was), whether the context is back at its origin.
    int wait = -1;
    // When true, the context is redirected away before parsing and its port must be origin_port
    // again afterwards; when false, the endpoint is not checked.
    bool at_origin = false;
    // A byte flipped after scrambling (-1: none).
    int flip = -1;
};

// The two ports must differ, because the port alone shows whether the context came back.
std::uint16_t origin_port = 1;
std::uint16_t elsewhere_port = 2;

}  // namespace

// Packs requests, restores them in place with decrypt and compares fields at fixed offsets,
// multi-byte numbers high byte first.
TEST(TasMessages, RequestLayouts) {
    scripted_queryer q;
    q.client.location = 0x1234;
    p2p::packer packer;
    struct layout {
        int kind;
        std::uint16_t count, state;
        std::size_t size;
        std::string at_82, at_36;
    };
    // In the value at 82 the rows expect bit 15 set and bit 7 clear: 300 (0x012C) gives 0x812C,
    // 200 (0x00C8) gives 0x8048. The value at 36 is the state itself up to 999 (0x03E7), while
    // 1000 gives 0x8000. Strings holding a zero byte need the explicit length, since a plain
    // literal would end there.
    const layout cases[] = {
        {0, 200, 1000, 84, "\x80\x48", std::string("\x80\x00", 2)},
        {0, 300, 999, 84, "\x81\x2C", "\x03\xE7"},
        {0, 0, 0, 84, std::string("\x80\x00", 2), std::string(2, '\0')},
    };
    for (auto const& c : cases) {
        q.state = c.state;
        std::string out;
        ASSERT_EQ(packer.pack(static_cast<std::uint32_t>(c.kind), test_hash(), &q, out, c.count), 0);
        ASSERT_EQ(out.size(), c.size);
        ASSERT_EQ(p2p::krovs_tas::decrypt(reinterpret_cast<unsigned char*>(out.data()), 84), 84);
        // Bytes 4 to 7 are the request's length, 0x54 = 84. The 16-bit value at 8 is 1 for an
        // announce, packed as kind 0, and 2 for a scrape, packed as kind 1.
        EXPECT_EQ(out.substr(4, 8), std::string("\0\0\0\x54\0\x01\0\x03", 8));
        EXPECT_EQ(out.substr(16, 20), test_hash());
        EXPECT_EQ(out.substr(36, 2), c.at_36) << c.state;
        EXPECT_EQ(out.substr(82, 2), c.at_82) << c.count;
    }
    std::string out;
    ASSERT_EQ(packer.pack(1, test_hash(), &q, out, 7), 0);
    ASSERT_EQ(out.size(), 40u);
    ASSERT_EQ(p2p::krovs_tas::decrypt(reinterpret_cast<unsigned char*>(out.data()), 40), 40);
    EXPECT_EQ(out.substr(4, 8), std::string("\0\0\0\x28\0\x02\0\x02", 8));
    // The last 24 of the 40 bytes: the location, a fixed 1 and the info-hash. The count of 7
    // passed to pack does not show up here.
    EXPECT_EQ(out.substr(16, 24), "\x12\x34" + std::string("\0\x01", 2) + test_hash());
    // Sessions count up from request to request.
    std::string next;
    ASSERT_EQ(packer.pack(1, test_hash(), &q, next, 0), 0);
    p2p::krovs_tas::decrypt(reinterpret_cast<unsigned char*>(next.data()), 40);
    // The cast keeps the difference at 1 across a wrap: from 0xFFFF to 0 it is -65535, which is 1
    // in 16 bits.
    EXPECT_EQ(static_cast<std::uint16_t>((std::uint8_t(next[12]) << 8 | std::uint8_t(next[13])) -
                                         (std::uint8_t(out[12]) << 8 | std::uint8_t(out[13]))),
              1);
    // No task record: -1; another kind: -1.
    q.fail_task = true;
    EXPECT_EQ(packer.pack(0, test_hash(), &q, out, 0), -1);
    EXPECT_EQ(packer.pack(2, test_hash(), &q, out, 0), -1);
}

TEST(TasMessages, ReplyTable) {
    // A redirected result does not promise a new endpoint: a redirect with port 0 ends as a
    // failure event, and a 118 reply with count 0 just sets a wait.
    const int done = p2p::tas_reply_done, redirected = p2p::tas_reply_redirected, rejected = p2p::tas_reply_rejected;
    // The receiver's text for a move from the context's own address to the new one, as host-order
    // decimals: 2130706433>2130706441.
    const std::string there = std::to_string(ip_of("127.0.0.1")) + ">" + std::to_string(ip_of("127.0.0.9"));
    // Many rows come in pairs around a limit. A peer takes 37 bytes unpacked, so 332 peers make
    // 12284 bytes and pass, while 333 make 12321 and are refused. In a 118 reply without entries,
    // flag 1 picks wait1 (60) and flag 0 picks wait0 (30); a redirect that is followed sets the
    // wait to 0 even when wait0 is 30.
    const std::vector<reply_case> cases = {
        {"3 peers in 143 bytes", R"({"kind":"peers","n_peers":3,"seeds":5,"leechers":9})", 1, done, {"peers:3"}, 3, 300},
        {"3 peers in 142 bytes", R"({"kind":"peers","n_peers":3,"trim":1})", 1, rejected, {}},
        {"332 compressed peers (12284 bytes)", R"({"kind":"peers","n_peers":332,"gzip":true})", 1, done, {"peers:332"}, 332, 300},
        {"333 compressed peers (12321 bytes)", R"({"kind":"peers","n_peers":333,"gzip":true})", 1, rejected, {}},
        {"compressed, fewer items than the count", R"({"kind":"peers","n_peers":2,"count":3,"gzip":true})", 1, rejected, {}},
        {"compressed, corrupt stream", R"({"kind":"peers","n_peers":3,"gzip":true,"cut":6})", 1, rejected, {}},
        {"count 0 over TCP", R"({"kind":"peers","n_peers":0,"seeds":1,"leechers":2})", 0, done, {"peers:0"}, 0, 300, true},
        {"count 0 over UDP", R"({"kind":"peers","n_peers":0})", 1, done, {"peers:0"}, 0, 300, false},
        {"113 version 1", R"({"kind":"peers","n_peers":1,"version":1})", 1, rejected, {}},
        {"118 version 2", R"({"kind":"multi","version":2})", 1, rejected, {}},
        {"check word broken", R"({"kind":"failure"})", 1, rejected, {}, -1, -1, false, 18},
        {"declared beyond the bytes", R"({"kind":"failure","cut":1})", 1, rejected, {}},
        {"redirect", R"({"kind":"redirect","ip":"127.0.0.9","port":6000})", 1, redirected, {"log", "redirect:" + there}, -1, 0},
        {"redirect with port 0", R"({"kind":"redirect","ip":"127.0.0.9","port":0})", 1, redirected, {"log", "failure:0:task not exist!"}},
        {"redirect of 23 bytes", R"({"kind":"redirect","ip":"127.0.0.9","port":6000,"trim":1})", 1, rejected, {}},
        {"failure of 20 bytes", R"({"kind":"failure"})", 1, done, {"failure:0:task not exist!"}},
        {"failure of 19 bytes", R"({"kind":"failure","trim":1})", 1, rejected, {}},
        {"scrape count 0", R"({"kind":"scrape","count":0,"extra":7})", 1, done, {}},
        {"scrape exact size", R"({"kind":"scrape","items":[{"hash":"11111111111111111111111111111111111111aa","seeds":3,"leechers":4},{"hash":"2222222222222222222222222222222222222222","seeds":5,"leechers":6}]})", 1, done, {"scrape:2"}},
        {"scrape one byte more", R"({"kind":"scrape","items":[{"hash":"1111111111111111111111111111111111111111","seeds":3,"leechers":4}],"extra":1})", 1, rejected, {}},
        {"118 count 0 of 24 bytes", R"({"kind":"multi","wait0":30,"wait1":60,"flag":1})", 1, redirected, {"log"}, -1, 60},
        {"118 count 0 of 32 bytes", R"({"kind":"multi","wait0":30,"wait1":60,"flag":0,"extra":8})", 1, redirected, {"log"}, -1, 30},
        {"118 count 0 of 33 bytes", R"({"kind":"multi","wait0":30,"extra":9})", 1, rejected, {}},
        {"118 with two entries", R"({"kind":"multi","wait0":30,"entries":[{"key":"3333333333333333333333333333333333333333","ip":"127.0.0.9","port":7000},{"key":"4444444444444444444444444444444444444444","ip":"0.0.0.0","port":7001}]})", 1, redirected, {"log", "redirect:" + there, "failure:0:task not exist!"}, -1, 0},
    };
    // One call renders the whole table, and replies are matched to rows by index, hence the size
    // check before the loop.
    std::string json = "[";
    for (auto const& c : cases) json += std::string(json.size() > 1 ? "," : "") + c.json;
    const std::vector<std::string> replies = render_replies(json + "]");
    ASSERT_EQ(replies.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto const& c = cases[i];
        SCOPED_TRACE(c.name);
        recording_receiver r;
        scripted_queryer q;
        p2p::tas_context_single ctx(0, test_hash(), ip_of("127.0.0.1"), origin_port, &r, &q, 0, c.netio, 0);
        if (c.at_origin) {
            // Elsewhere first, to see the way back.
            ctx.redirect(nullptr, ip_of("127.0.0.5"), elsewhere_port);
            r.events.clear();
        }
        // No row's reply sets a wait of -1, so reading -1 after the parse means the wait was left
        // alone.
        ctx.set_wait_time(-1);
        std::string reply = replies[i];
        // Flips one bit and keeps the length, so the 20-byte failure reply that passes in another
        // row must be refused for its content.
        if (c.flip >= 0) reply[static_cast<std::size_t>(c.flip)] ^= 0x10;
        p2p::parser parser;
        EXPECT_EQ(parser.parse(reply.data(), static_cast<int>(reply.size()), &ctx), c.result);
        // Comparing the whole list also proves that a rejected reply told the receiver nothing.
        EXPECT_EQ(r.events, c.events);
        // Zero differs from -1: an empty list is still handed up, but does not count as a
        // successful announce.
        if (c.peers >= 0) {
            ASSERT_EQ(r.peer_lists.size(), 1u);
            ASSERT_EQ(r.peer_lists[0].peers.size(), static_cast<std::size_t>(c.peers));
            for (int p = 0; p < c.peers; ++p) EXPECT_EQ(r.peer_lists[0].peers[static_cast<std::size_t>(p)], standin_peer(p));
            EXPECT_EQ(ctx.get_announce_suc_num(), c.peers > 0 ? 1 : 0);
        }
        EXPECT_EQ(ctx.get_state()->state(p2p::fsm_wait)->timeout_seconds(), c.wait);
        if (c.at_origin) EXPECT_EQ(ctx.current().port, origin_port);
        // The values below belong to the single row that delivers scrape items; another such row
        // would need its own expectations.
        if (!r.scrape_items.empty()) {
            ASSERT_EQ(r.scrape_items.size(), 2u);
            EXPECT_EQ(std::make_pair(r.scrape_items[0].seed_count, r.scrape_items[0].leecher_count), std::make_pair(3u, 4u));
            EXPECT_EQ(std::make_pair(r.scrape_items[1].seed_count, r.scrape_items[1].leecher_count), std::make_pair(5u, 6u));
            EXPECT_EQ(std::string(reinterpret_cast<char const*>(r.scrape_items[1].hash), 20), std::string(20, '\x22'));
        }
        // A peer count of 3 identifies the row that sends 5 seeds and 9 leechers; the 332-peer row
        // gives neither and must read 0.
        if (c.peers > 0) {
            EXPECT_EQ(r.peer_lists[0].leechers, c.peers == 3 ? 9u : 0u);
            EXPECT_EQ(r.peer_lists[0].seeds, c.peers == 3 ? 5u : 0u);
        }
    }
}
