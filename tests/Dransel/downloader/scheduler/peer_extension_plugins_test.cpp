// The task-side BitTorrent extension plug-ins: the peer-exchange plug-in's messages
// (golden bytes, the 60 s rebuild, own clients and media servers, the 100-peer cap)
// and the metadata plug-in (piece bookkeeping, size bounds, request planning, the URL
// fetch against a loopback HTTP server, the time limit on the virtual clock, stop and
// destruction during a held transfer).
#include "libvelmora/downloader/scheduler/downloader_metadata_plugin.hpp"
#include "libvelmora/downloader/scheduler/downloader_pex_plugin.hpp"

#include "../doubles/fake_peer.hpp"
#include "../doubles/fake_pool_view.hpp"
#include "scheduler_test_support.hpp"
#include "support/LoopbackServer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace libvelmora::downloader::testing {
namespace {

// Drives the two plug-ins from outside, with fake peers in a fake pool for peer exchange and a
// recording sink for metadata. Peer-exchange tests change the pool, move the virtual clock and
// call do_run, then compare the whole message with one built by the helpers here. Metadata tests
// call start, feed pieces or let a fetch thread run, and read the outcome from the state number
// and the sink. In those tests state 0 is idle, 1 is fetching, 3 is a body waiting for do_run, and
// 4 is running with no fetch, open to pieces from peers.
std::string as_string(std::vector<char> const& v) { return std::string(v.begin(), v.end()); }

std::string compact(std::uint32_t ip, std::uint16_t port) {
    return {static_cast<char>(ip >> 24), static_cast<char>(ip >> 16), static_cast<char>(ip >> 8),
            static_cast<char>(ip), static_cast<char>(port >> 8), static_cast<char>(port)};
}

// Builds the expected bencoded dictionary. Each six-byte added peer also gets one zero flag byte
// in added.f, so three peers give 18 address bytes and 3 flag bytes; dropped peers have no flags.
std::string pex_msg(std::string const& added, std::string const& dropped) {
    return "d5:added" + std::to_string(added.size()) + ":" + added + "7:added.f" +
           std::to_string(added.size() / 6) + ":" + std::string(added.size() / 6, '\0') + "7:dropped" +
           std::to_string(dropped.size()) + ":" + dropped + "e";
}

constexpr std::uint32_t ten(int last) { return 0x0A000000u | static_cast<std::uint32_t>(last); }

class peer_extension_pex_plugin : public scheduler_test {
protected:
    // The fixture owns the fake and the pool only points to it. Holding each one by unique_ptr
    // keeps the returned reference valid while the vector grows.
    fake_peer& add_peer(std::uint32_t ip, std::uint16_t port = 6881) {
        peers.push_back(std::make_unique<fake_peer>());
        peers.back()->link.public_ip_ = ip;
        peers.back()->link.tcpport = port;
        pool.peers.push_back(peers.back().get());
        return *peers.back();
    }
    // Takes the peer out of the pool only; the object itself lives until the fixture ends.
    void remove_peer(std::uint32_t ip) {
        pool.peers.remove_if([&](peer::peer_interface* p) { return p->get_link_node().public_ip_ == ip; });
    }

    // Members are destroyed in reverse order, so the plug-in goes before the pool it points to,
    // and the pool before the peers it lists.
    std::vector<std::unique_ptr<fake_peer>> peers;
    fake_pool_view pool;
    downloader_pex_plugin plugin{&pool};
};

TEST_F(peer_extension_pex_plugin, BuildsOncePerMinuteFromTheChangeInActivePeers) {
    EXPECT_TRUE(plugin.get_pex_msg(false).empty());
    EXPECT_EQ(plugin.peers_in_msg(), 0);
    for (int i = 1; i <= 3; ++i) add_peer(ten(i));
    // The first run builds at once; the 60 s wait applies only between builds.
    plugin.do_run();
    std::string const first = as_string(plugin.get_pex_msg(false));
    EXPECT_EQ(first, pex_msg(compact(ten(1), 6881) + compact(ten(2), 6881) + compact(ten(3), 6881), ""));
    // The addresses start at offset 11, after the 8 characters of "d5:added" and the 3 of "18:".
    EXPECT_EQ(first.substr(11, 6), std::string("\x0A\x00\x00\x01\x1A\xE1", 6));
    EXPECT_EQ(plugin.peers_in_msg(), 3);

    remove_peer(ten(2));
    add_peer(ten(4));
    advance_ms(30000);
    // Only 30 s have passed since the build, so the changed pool must not show yet.
    plugin.do_run();
    EXPECT_EQ(as_string(plugin.get_pex_msg(false)), first);
    advance_ms(30000);
    plugin.do_run();
    // A message carries only the difference from the previous build, so the unchanged peers 1 and
    // 3 are absent. The count covers added and dropped together, here 1 + 1.
    EXPECT_EQ(as_string(plugin.get_pex_msg(false)), pex_msg(compact(ten(4), 6881), compact(ten(2), 6881)));
    EXPECT_EQ(plugin.peers_in_msg(), 2);
}

TEST_F(peer_extension_pex_plugin, OwnClientsAndMediaServersAreDroppedButNeverAdded) {
    add_peer(ten(1));
    add_peer(ten(2)).set_media_server(true);
    add_peer(ten(3)).velmora_peer = true;  // own protocol or own client prefix
    add_peer(ten(4));
    add_peer(ten(5)).velmora_peer = true;
    EXPECT_EQ(plugin.get_act_peer_count(), 2);
    plugin.do_run();
    EXPECT_EQ(as_string(plugin.get_pex_msg(false)), pex_msg(compact(ten(1), 6881) + compact(ten(4), 6881), ""));
    EXPECT_EQ(as_string(plugin.get_pex_msg(true)), pex_msg(compact(ten(1), 6881) + compact(ten(4), 6881), ""));

    remove_peer(ten(2));
    remove_peer(ten(3));
    advance_ms(60000);
    plugin.do_run();
    // Peers 2 and 3 were never announced, yet their leaving is listed: the filter applies to
    // additions, while the comparison for drops covers the whole pool.
    EXPECT_EQ(as_string(plugin.get_pex_msg(false)), pex_msg("", compact(ten(2), 6881) + compact(ten(3), 6881)));
    EXPECT_EQ(plugin.peers_in_msg(), 2);
}

TEST_F(peer_extension_pex_plugin, AddsAtMostAHundredAndListsTheRestInALaterBuild) {
    for (int i = 1; i <= 150; ++i) add_peer(ten(i));
    plugin.do_run();
    // Peers past the cap must not be remembered as already sent, or the next build would see no
    // change and never list 101 to 150.
    EXPECT_EQ(plugin.peers_in_msg(), 100);
    std::string added;
    for (int i = 1; i <= 100; ++i) added += compact(ten(i), 6881);
    EXPECT_EQ(as_string(plugin.get_pex_msg(false)), pex_msg(added, ""));
    EXPECT_EQ(plugin.get_first_pex_msg().size(), pex_msg(added, "").size());

    advance_ms(60000);
    plugin.do_run();
    added.clear();
    for (int i = 101; i <= 150; ++i) added += compact(ten(i), 6881);
    EXPECT_EQ(as_string(plugin.get_pex_msg(false)), pex_msg(added, ""));
}

TEST_F(peer_extension_pex_plugin, AnEmptyPoolKeepsTheLastMessage) {
    // With true, a caller gets a well-formed empty dictionary before the first build; with false
    // it gets no bytes at all.
    EXPECT_EQ(as_string(plugin.get_pex_msg(true)), "d5:added0:7:added.f0:7:dropped0:e");
    EXPECT_EQ(plugin.get_pex_msg(true).size(), 33u);
    add_peer(ten(1));
    plugin.do_run();
    std::string const kept = as_string(plugin.get_pex_msg(false));
    pool.peers.clear();
    advance_ms(60000);
    plugin.do_run();
    // Although 60 s have passed and the one peer has gone, no message dropping it is built from an
    // empty pool.
    EXPECT_EQ(as_string(plugin.get_pex_msg(false)), kept);
    EXPECT_EQ(plugin.peers_in_msg(), 1);
}

// ---- metadata plug-in ---------------------------------------------------------------

struct result_recorder : metadata_result_sink {
    // One shape serves both callbacks: a failure keeps type -1, and a delivery keeps error and
    // received at 0.
    struct result {
        std::string bytes;
        std::string server;
        std::string url;
        std::uint32_t size = 0;
        int type = -1;
        int error = 0;
        std::uint32_t received = 0;
    };
    std::vector<result> downloaded;
    std::vector<result> failed;
    void on_downloaded_torrent(char const* data, int length, char const* server_address, std::string const& url,
                               std::uint32_t size, int type) override {
        // Copies exactly length bytes, so zero bytes inside the metadata survive and the record
        // doesn't depend on the caller's buffer.
        downloaded.push_back({std::string(data, length), server_address, url, size, type});
    }
    void on_torrent_fail(int error, std::uint32_t received, char const* server_address, std::string const& url,
                         std::uint32_t size) override {
        failed.push_back({{}, server_address, url, size, -1, error, received});
    }
};

class peer_extension_metadata_plugin : public scheduler_test {
protected:
    // The settings belong to the class and outlast a single plug-in, so they are reset on both
    // sides of each test to keep one test from affecting the next.
    peer_extension_metadata_plugin() { downloader_metadata_plugin::reset_settings(); }
    ~peer_extension_metadata_plugin() override { downloader_metadata_plugin::reset_settings(); }

    // Waits (bounded, real time) for the fetch thread to leave state 1.
    void wait_fetched() {
        // Gives up after about 10 s (1000 x 10 ms). The sleep is real because the fetch runs on
        // its own thread. A failed assertion leaves only this helper, so callers check the state
        // again themselves.
        for (int i = 0; i < 1000 && plugin->get_state() == 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(plugin->get_state(), 1);
    }

    // Widens byte by byte, which is right only for ASCII text such as these URLs.
    static std::wstring wide(std::string const& s) { return std::wstring(s.begin(), s.end()); }

    // Declared before the plug-in so that it is destroyed after it; the plug-in reports through
    // this pointer.
    result_recorder pool;
    std::unique_ptr<downloader_metadata_plugin> plugin =
        std::make_unique<downloader_metadata_plugin>(std::string(20, 'h'), &pool);
};

TEST_F(peer_extension_metadata_plugin, AssemblesPiecesInAnyOrderOnce) {
    std::string meta(40000, '\0');
    for (std::size_t i = 0; i < meta.size(); ++i) meta[i] = static_cast<char>(i * 7);
    EXPECT_FALSE(plugin->write_metadata(nullptr, meta.data(), 16384, 0, 40000));  // idle: refused
    // Without a URL no thread is started and the plug-in goes straight to waiting for peers.
    plugin->start(L"");
    EXPECT_EQ(plugin->get_state(), 4);
    EXPECT_FALSE(plugin->has_fetch_thread());

    // False doesn't mean refused here: the call returns true only for the piece that completes the
    // metadata. The first accepted piece fixes the total size, and 40000 bytes make two pieces of
    // 16384 and a last one of 7232.
    EXPECT_FALSE(plugin->write_metadata(nullptr, meta.data() + 32768, 7232, 2, 40000));
    EXPECT_EQ(plugin->get_pieces().size(), 3u);
    EXPECT_FALSE(plugin->write_metadata(nullptr, meta.data(), 16384, 3, 40000));        // no piece 3
    EXPECT_FALSE(plugin->write_metadata(nullptr, meta.data(), 16384, 0, 40001));        // size differs
    EXPECT_FALSE(plugin->write_metadata(nullptr, meta.data() + 32768, 7233, 2, 40000)); // past the end
    EXPECT_FALSE(plugin->write_metadata(nullptr, meta.data(), 16384, 0, 40000));
    EXPECT_TRUE(pool.downloaded.empty());
    // Piece 1 fills the last gap, so the assembled metadata reaches the sink inside this call,
    // with no do_run.
    EXPECT_TRUE(plugin->write_metadata(nullptr, meta.data() + 16384, 16384, 1, 40000));
    ASSERT_EQ(pool.downloaded.size(), 1u);
    EXPECT_EQ(pool.downloaded[0].bytes, meta);
    EXPECT_EQ(pool.downloaded[0].type, 1);
    EXPECT_EQ(pool.downloaded[0].size, 40000u);
    EXPECT_EQ(plugin->get_state(), 0);
    EXPECT_TRUE(plugin->get_pieces().empty());
    EXPECT_EQ(plugin->get_metadata_size(), 40000);  // still reported to peers
    // Delivery returned the plug-in to idle, so a late piece can't start a second assembly.
    EXPECT_FALSE(plugin->write_metadata(nullptr, meta.data(), 16384, 0, 40000));
    EXPECT_EQ(pool.downloaded.size(), 1u);
}

TEST_F(peer_extension_metadata_plugin, SizeBounds) {
    plugin->start(L"");
    char const byte = 'x';
    // One byte over the limit of 31457280. The refusal must leave no size behind, or the next call
    // would fail as a mismatch.
    EXPECT_FALSE(plugin->write_metadata(nullptr, &byte, 1, 0, 31457281));
    EXPECT_TRUE(plugin->get_pieces().empty());
    EXPECT_EQ(plugin->get_metadata_size(), 0);
    EXPECT_FALSE(plugin->write_metadata(nullptr, &byte, 1, 0, 31457280));
    // 31457280 / 16384 is exactly 1920, so there is no short last piece.
    EXPECT_EQ(plugin->get_pieces().size(), 1920u);

    downloader_metadata_plugin other(std::string(20, 'h'), &pool);
    // An announced size has a lower limit than write_metadata: 4194304 bytes, or 256 pieces.
    other.set_metadata_size(4194305, true);
    EXPECT_EQ(other.get_metadata_size(), 0);
    other.set_metadata_size(0, true);
    EXPECT_EQ(other.get_metadata_size(), 0);
    other.set_metadata_size(4194304, true);
    EXPECT_EQ(other.get_metadata_size(), 4194304);
    EXPECT_EQ(other.get_pieces().size(), 256u);
    // Once a size is set, a different one passed with true is ignored.
    other.set_metadata_size(100, true);
    EXPECT_EQ(other.get_metadata_size(), 4194304);
    EXPECT_FALSE(other.is_torrent_valid());
    other.set_metadata_size(100, false);
    EXPECT_TRUE(other.is_torrent_valid());
    other.start(L"");
    EXPECT_FALSE(other.write_metadata(nullptr, &byte, 1, 0, 4194304));  // already held
}

TEST_F(peer_extension_metadata_plugin, PlansRequests) {
    // The result is the index of the piece to ask for, or -1 when nothing should be asked now.
    EXPECT_EQ(plugin->send_metadata_request(true), -1);  // idle
    plugin->start(L"");
    EXPECT_EQ(plugin->send_metadata_request(true), 0);   // size unknown: one piece
    EXPECT_EQ(plugin->send_metadata_request(true), -1);  // within the second
    advance_ms(1000);
    // A call with false doesn't record the time, so it can be repeated in the same instant, unlike
    // the pair with true above.
    EXPECT_EQ(plugin->send_metadata_request(false), 0);
    EXPECT_EQ(plugin->send_metadata_request(false), 0);  // not stamped again

    downloader_metadata_plugin other(std::string(20, 'h'), &pool);
    other.start(L"");
    other.set_metadata_size(40000, true);
    // Always the first of the least asked pieces.
    std::vector<int> order;
    // The request counts go from 0,0,0 through 1,1,1 after three calls to 2,2,1 after five, with
    // ties going to the lowest index.
    for (int i = 0; i < 5; ++i) order.push_back(other.send_metadata_request(false));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0, 1}));
    EXPECT_EQ(other.get_pieces()[2].requests, 1);
}

TEST_F(peer_extension_metadata_plugin, FetchesTheTorrentByUrl) {
    std::string const body = "d4:infod4:name1:xee";
    support::ScriptedHttpServer::Options o;
    o.response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body;
    support::ScriptedHttpServer server(o);
    std::string const url = server.url("/a.torrent");
    plugin->start(wide(url));
    EXPECT_EQ(plugin->get_state(), 1);
    wait_fetched();
    // The body has arrived but the sink hasn't been called; do_run makes the delivery on the
    // caller's thread.
    EXPECT_EQ(plugin->get_state(), 3);
    plugin->do_run();
    ASSERT_EQ(pool.downloaded.size(), 1u);
    EXPECT_EQ(pool.downloaded[0].bytes, body);
    // Type 0 marks a torrent fetched by URL, where type 1 marks one assembled from peers' pieces.
    EXPECT_EQ(pool.downloaded[0].type, 0);
    EXPECT_EQ(pool.downloaded[0].server, "127.0.0.1");
    EXPECT_EQ(pool.downloaded[0].url, url);
    EXPECT_EQ(plugin->get_state(), 0);
    EXPECT_FALSE(plugin->has_fetch_thread());
}

TEST_F(peer_extension_metadata_plugin, AFailedFetchLeavesPeersUntilTheTimeLimit) {
    support::ScriptedHttpServer::Options o;
    o.response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    support::ScriptedHttpServer server(o);
    plugin->start(wide(server.url("/missing.torrent")));
    wait_fetched();
    // An HTTP error ends only the fetch. The task has not failed yet, so nothing is reported until
    // the time limit.
    EXPECT_EQ(plugin->get_state(), 4);
    EXPECT_EQ(plugin->send_metadata_request(true), 0);  // peers may still deliver
    // The limit is 180000 ms from start. Waiting for the fetch thread used no virtual time, so one
    // millisecond still remains here.
    advance_ms(179999);
    plugin->do_run();
    EXPECT_TRUE(pool.failed.empty());
    advance_ms(1);
    plugin->do_run();
    ASSERT_EQ(pool.failed.size(), 1u);
    EXPECT_EQ(pool.failed[0].error, 0);
    EXPECT_EQ(pool.failed[0].received, 0u);
    EXPECT_EQ(plugin->get_state(), 0);
    // The failure set the state to idle, so another run must not report it twice.
    plugin->do_run();
    EXPECT_EQ(pool.failed.size(), 1u);
}

TEST_F(peer_extension_metadata_plugin, FetchesOnlyOverHttp) {
    plugin->start(L"file:///etc/hostname");
    wait_fetched();
    // A URL of another scheme ends like a failed fetch and leaves the peers as the source.
    EXPECT_EQ(plugin->get_state(), 4);
    plugin->do_run();
    EXPECT_TRUE(pool.downloaded.empty());
}

TEST_F(peer_extension_metadata_plugin, AnOversizedBodyFailsTheFetch) {
    // One byte over the limit in an otherwise good 200 reply, so only the size can make the fetch
    // fail.
    std::string const body(downloader_metadata_plugin::max_fetch_body + 1, 'x');
    support::ScriptedHttpServer::Options o;
    o.response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body;
    support::ScriptedHttpServer server(o);
    plugin->start(wide(server.url("/big.torrent")));
    wait_fetched();
    EXPECT_EQ(plugin->get_state(), 4);
}

TEST_F(peer_extension_metadata_plugin, StopAndDestructionAbortAHeldTransfer) {
    support::ScriptedHttpServer::Options o;
    o.mode = support::ScriptedHttpServer::Mode::silent;
    support::ScriptedHttpServer server(o);
    plugin->start(wide(server.url("/held.torrent")));
    ASSERT_TRUE(plugin->has_fetch_thread());
    plugin->stop();  // returns once the transfer aborts at its next progress call
    EXPECT_FALSE(plugin->has_fetch_thread());
    // Stopping ends the fetch but doesn't make the plug-in idle, and a new start is accepted from
    // this state.
    EXPECT_EQ(plugin->get_state(), 4);

    // Pieces from peers completing while a fetch is held end that fetch.
    plugin->start(wide(server.url("/held-pieces.torrent")));
    EXPECT_EQ(plugin->get_state(), 1);
    std::string const meta(100, 'm');
    // 100 bytes fit in one piece, so this single call completes the metadata, delivers it and ends
    // the running fetch.
    EXPECT_TRUE(plugin->write_metadata(nullptr, meta.data(), 100, 0, 100));
    ASSERT_EQ(pool.downloaded.size(), 1u);
    EXPECT_EQ(pool.downloaded[0].type, 1);
    EXPECT_EQ(plugin->get_state(), 0);
    EXPECT_FALSE(plugin->has_fetch_thread());

    plugin->start(wide(server.url("/held-again.torrent")));
    EXPECT_EQ(plugin->get_state(), 1);
    // Destroyed while its thread is still fetching; the sink and the server both outlive it.
    plugin.reset();  // does not wait for libcurl's 30 s time-out
    SUCCEED();
}

}  // namespace
}  // namespace libvelmora::downloader::testing
