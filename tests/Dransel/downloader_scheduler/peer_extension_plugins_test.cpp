// The task-side BitTorrent extension plug-ins: the peer-exchange plug-in's messages
// (golden bytes, the 60 s rebuild, own clients and media servers, the 100-peer cap)
// and the metadata plug-in (piece bookkeeping, size bounds, request planning, the URL
// fetch against a loopback HTTP server, the time limit on the virtual clock, stop and
// destruction during a held transfer); then both on the real peers pool of a magnet
// task of the task layer: the pool's pass builds the exchange message from its active
// peers, and the metadata results reach the task's torrent check through the pool.
#include "libvelmora/downloader_scheduler/downloader_metadata_plugin.hpp"
#include "libvelmora/downloader_scheduler/downloader_pex_plugin.hpp"

#include "../task/bt_torrent_fixture.hpp"
#include "../downloader/doubles/fake_peer.hpp"
#include "../downloader/doubles/fake_pool_view.hpp"
#include "../downloader/doubles/idle_connection.hpp"
#include "../downloader/doubles/magnet_task_in_container.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"
#include "scheduler_test_support.hpp"
#include "support/LoopbackServer.hpp"
#include "support/downloader_scheduler_peer.hpp"
#include "support/task_peer.hpp"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace libvelmora::downloader::testing {
namespace {

std::string as_string(std::vector<char> const& v) { return std::string(v.begin(), v.end()); }

std::string compact(std::uint32_t ip, std::uint16_t port) {
    return {static_cast<char>(ip >> 24), static_cast<char>(ip >> 16), static_cast<char>(ip >> 8),
            static_cast<char>(ip), static_cast<char>(port >> 8), static_cast<char>(port)};
}

std::string pex_msg(std::string const& added, std::string const& dropped) {
    return "d5:added" + std::to_string(added.size()) + ":" + added + "7:added.f" +
           std::to_string(added.size() / 6) + ":" + std::string(added.size() / 6, '\0') + "7:dropped" +
           std::to_string(dropped.size()) + ":" + dropped + "e";
}

constexpr std::uint32_t ten(int last) { return 0x0A000000u | static_cast<std::uint32_t>(last); }

class peer_extension_pex_plugin : public scheduler_test {
protected:
    fake_peer& add_peer(std::uint32_t ip, std::uint16_t port = 6881) {
        peers.push_back(std::make_unique<fake_peer>());
        peers.back()->link.public_ip_ = ip;
        peers.back()->link.tcpport = port;
        pool.peers.push_back(peers.back().get());
        return *peers.back();
    }
    void remove_peer(std::uint32_t ip) {
        pool.peers.remove_if([&](peer::peer_interface* p) { return p->get_link_node().public_ip_ == ip; });
    }

    std::vector<std::unique_ptr<fake_peer>> peers;
    fake_pool_view pool;
    downloader_pex_plugin plugin{&pool};
};

TEST_F(peer_extension_pex_plugin, BuildsOncePerMinuteFromTheChangeInActivePeers) {
    EXPECT_TRUE(plugin.get_pex_msg(false).empty());
    EXPECT_EQ(plugin.peers_in_msg(), 0);
    for (int i = 1; i <= 3; ++i) add_peer(ten(i));
    plugin.do_run();
    std::string const first = as_string(plugin.get_pex_msg(false));
    EXPECT_EQ(first, pex_msg(compact(ten(1), 6881) + compact(ten(2), 6881) + compact(ten(3), 6881), ""));
    EXPECT_EQ(first.substr(11, 6), std::string("\x0A\x00\x00\x01\x1A\xE1", 6));
    EXPECT_EQ(plugin.peers_in_msg(), 3);

    remove_peer(ten(2));
    add_peer(ten(4));
    advance_ms(30000);
    plugin.do_run();
    EXPECT_EQ(as_string(plugin.get_pex_msg(false)), first);
    advance_ms(30000);
    plugin.do_run();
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
    EXPECT_EQ(as_string(plugin.get_pex_msg(false)), pex_msg("", compact(ten(2), 6881) + compact(ten(3), 6881)));
    EXPECT_EQ(plugin.peers_in_msg(), 2);
}

TEST_F(peer_extension_pex_plugin, AddsAtMostAHundredAndListsTheRestInALaterBuild) {
    for (int i = 1; i <= 150; ++i) add_peer(ten(i));
    plugin.do_run();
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
    EXPECT_EQ(as_string(plugin.get_pex_msg(true)), "d5:added0:7:added.f0:7:dropped0:e");
    EXPECT_EQ(plugin.get_pex_msg(true).size(), 33u);
    add_peer(ten(1));
    plugin.do_run();
    std::string const kept = as_string(plugin.get_pex_msg(false));
    pool.peers.clear();
    advance_ms(60000);
    plugin.do_run();
    EXPECT_EQ(as_string(plugin.get_pex_msg(false)), kept);
    EXPECT_EQ(plugin.peers_in_msg(), 1);
}

// ---- metadata plug-in ---------------------------------------------------------------

struct result_recorder : metadata_result_sink {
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
        downloaded.push_back({std::string(data, length), server_address, url, size, type});
    }
    void on_torrent_fail(int error, std::uint32_t received, char const* server_address, std::string const& url,
                         std::uint32_t size) override {
        failed.push_back({{}, server_address, url, size, -1, error, received});
    }
};

class peer_extension_metadata_plugin : public scheduler_test {
protected:
    peer_extension_metadata_plugin() { downloader_scheduler_peer::reset_settings(); }
    ~peer_extension_metadata_plugin() override { downloader_scheduler_peer::reset_settings(); }

    // Waits (bounded, real time) for the fetch thread to leave state 1.
    void wait_fetched() {
        for (int i = 0; i < 1000 && downloader_scheduler_peer::get_state(*plugin) == 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(downloader_scheduler_peer::get_state(*plugin), 1);
    }

    static std::wstring wide(std::string const& s) { return std::wstring(s.begin(), s.end()); }
    // The info-hash of an info dictionary: its SHA-1, 20 raw bytes.
    static std::string hash_of(std::string const& info) {
        utility::hasher h(info.data(), static_cast<int>(info.size()));
        return h.final().to_string();
    }
    // A fresh plug-in of the task whose info dictionary is `info`.
    void plugin_for(std::string const& info) { plugin = std::make_unique<downloader_metadata_plugin>(hash_of(info), &pool); }

    result_recorder pool;
    std::unique_ptr<downloader_metadata_plugin> plugin =
        std::make_unique<downloader_metadata_plugin>(std::string(20, 'h'), &pool);
};

TEST_F(peer_extension_metadata_plugin, AssemblesPiecesInAnyOrderOnce) {
    std::string meta(40000, '\0');
    for (std::size_t i = 0; i < meta.size(); ++i) meta[i] = static_cast<char>(i * 7);
    plugin_for(meta);
    EXPECT_FALSE(plugin->write_metadata(nullptr, meta.data(), 16384, 0, 40000));  // idle: refused
    plugin->start(L"");
    EXPECT_EQ(downloader_scheduler_peer::get_state(*plugin), 4);
    EXPECT_FALSE(downloader_scheduler_peer::has_fetch_thread(*plugin));

    EXPECT_FALSE(plugin->write_metadata(nullptr, meta.data() + 32768, 7232, 2, 40000));
    EXPECT_EQ(downloader_scheduler_peer::get_pieces(*plugin).size(), 3u);
    EXPECT_FALSE(plugin->write_metadata(nullptr, meta.data(), 16384, 3, 40000));        // no piece 3
    EXPECT_FALSE(plugin->write_metadata(nullptr, meta.data(), 16384, 0, 40001));        // size differs
    EXPECT_FALSE(plugin->write_metadata(nullptr, meta.data() + 32768, 7233, 2, 40000)); // past the end
    EXPECT_FALSE(plugin->write_metadata(nullptr, meta.data(), 16384, 0, 40000));
    EXPECT_TRUE(pool.downloaded.empty());
    EXPECT_TRUE(plugin->write_metadata(nullptr, meta.data() + 16384, 16384, 1, 40000));
    ASSERT_EQ(pool.downloaded.size(), 1u);
    EXPECT_EQ(pool.downloaded[0].bytes, meta);
    EXPECT_EQ(pool.downloaded[0].type, 1);
    EXPECT_EQ(pool.downloaded[0].size, 40000u);
    EXPECT_EQ(downloader_scheduler_peer::get_state(*plugin), 0);
    EXPECT_TRUE(downloader_scheduler_peer::get_pieces(*plugin).empty());
    EXPECT_EQ(plugin->get_metadata_size(), 40000);  // still reported to peers
    EXPECT_FALSE(plugin->write_metadata(nullptr, meta.data(), 16384, 0, 40000));
    EXPECT_EQ(pool.downloaded.size(), 1u);
}

TEST_F(peer_extension_metadata_plugin, SizeBounds) {
    plugin->start(L"");
    char const byte = 'x';
    EXPECT_FALSE(plugin->write_metadata(nullptr, &byte, 1, 0, 31457281));
    EXPECT_TRUE(downloader_scheduler_peer::get_pieces(*plugin).empty());
    EXPECT_EQ(plugin->get_metadata_size(), 0);
    EXPECT_FALSE(plugin->write_metadata(nullptr, &byte, 1, 0, 31457280));
    EXPECT_EQ(downloader_scheduler_peer::get_pieces(*plugin).size(), 1920u);

    downloader_metadata_plugin other(std::string(20, 'h'), &pool);
    other.set_metadata_size(4194305, true);
    EXPECT_EQ(other.get_metadata_size(), 0);
    other.set_metadata_size(0, true);
    EXPECT_EQ(other.get_metadata_size(), 0);
    other.set_metadata_size(4194304, true);
    EXPECT_EQ(other.get_metadata_size(), 4194304);
    EXPECT_EQ(downloader_scheduler_peer::get_pieces(other).size(), 256u);
    other.set_metadata_size(100, true);
    EXPECT_EQ(other.get_metadata_size(), 4194304);
    EXPECT_FALSE(other.is_torrent_valid());
    other.set_metadata_size(100, false);
    EXPECT_TRUE(other.is_torrent_valid());
    other.start(L"");
    EXPECT_FALSE(other.write_metadata(nullptr, &byte, 1, 0, 4194304));  // already held
}

TEST_F(peer_extension_metadata_plugin, PlansRequests) {
    EXPECT_EQ(plugin->send_metadata_request(true), -1);  // idle
    plugin->start(L"");
    EXPECT_EQ(plugin->send_metadata_request(true), 0);   // size unknown: one piece
    EXPECT_EQ(plugin->send_metadata_request(true), -1);  // within the second
    advance_ms(1000);
    EXPECT_EQ(plugin->send_metadata_request(false), 0);
    EXPECT_EQ(plugin->send_metadata_request(false), 0);  // not stamped again

    downloader_metadata_plugin other(std::string(20, 'h'), &pool);
    other.start(L"");
    other.set_metadata_size(40000, true);
    // Always the first of the least asked pieces.
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) order.push_back(other.send_metadata_request(false));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0, 1}));
    EXPECT_EQ(downloader_scheduler_peer::get_pieces(other)[2].requests, 1);
}

TEST_F(peer_extension_metadata_plugin, FetchesTheTorrentByUrl) {
    std::string const body = "d4:infod4:name1:xee";
    support::ScriptedHttpServer::Options o;
    o.response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body;
    support::ScriptedHttpServer server(o);
    std::string const url = server.url("/a.torrent");
    plugin->start(wide(url));
    EXPECT_EQ(downloader_scheduler_peer::get_state(*plugin), 1);
    wait_fetched();
    EXPECT_EQ(downloader_scheduler_peer::get_state(*plugin), 3);
    plugin->do_run();
    ASSERT_EQ(pool.downloaded.size(), 1u);
    EXPECT_EQ(pool.downloaded[0].bytes, body);
    EXPECT_EQ(pool.downloaded[0].type, 0);
    EXPECT_EQ(pool.downloaded[0].server, "127.0.0.1");
    EXPECT_EQ(pool.downloaded[0].url, url);
    EXPECT_EQ(downloader_scheduler_peer::get_state(*plugin), 0);
    EXPECT_FALSE(downloader_scheduler_peer::has_fetch_thread(*plugin));
}

TEST_F(peer_extension_metadata_plugin, AFailedFetchLeavesPeersUntilTheTimeLimit) {
    support::ScriptedHttpServer::Options o;
    o.response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    support::ScriptedHttpServer server(o);
    plugin->start(wide(server.url("/missing.torrent")));
    wait_fetched();
    EXPECT_EQ(downloader_scheduler_peer::get_state(*plugin), 4);
    EXPECT_EQ(plugin->send_metadata_request(true), 0);  // peers may still deliver
    advance_ms(179999);
    plugin->do_run();
    EXPECT_TRUE(pool.failed.empty());
    advance_ms(1);
    plugin->do_run();
    ASSERT_EQ(pool.failed.size(), 1u);
    EXPECT_EQ(pool.failed[0].error, 0);
    EXPECT_EQ(pool.failed[0].received, 0u);
    EXPECT_EQ(downloader_scheduler_peer::get_state(*plugin), 0);
    plugin->do_run();
    EXPECT_EQ(pool.failed.size(), 1u);
}

TEST_F(peer_extension_metadata_plugin, FetchesOnlyOverHttp) {
    plugin->start(L"file:///etc/hostname");
    wait_fetched();
    EXPECT_EQ(downloader_scheduler_peer::get_state(*plugin), 4);
    plugin->do_run();
    EXPECT_TRUE(pool.downloaded.empty());
}

TEST_F(peer_extension_metadata_plugin, AnOversizedBodyFailsTheFetch) {
    std::string const body(downloader_metadata_plugin::max_fetch_body + 1, 'x');
    support::ScriptedHttpServer::Options o;
    o.response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body;
    support::ScriptedHttpServer server(o);
    plugin->start(wide(server.url("/big.torrent")));
    wait_fetched();
    EXPECT_EQ(downloader_scheduler_peer::get_state(*plugin), 4);
}

TEST_F(peer_extension_metadata_plugin, StopAndDestructionAbortAHeldTransfer) {
    std::string const meta(100, 'm');
    plugin_for(meta);
    support::ScriptedHttpServer::Options o;
    o.mode = support::ScriptedHttpServer::Mode::silent;
    support::ScriptedHttpServer server(o);
    plugin->start(wide(server.url("/held.torrent")));
    ASSERT_TRUE(downloader_scheduler_peer::has_fetch_thread(*plugin));
    plugin->stop();  // returns once the transfer aborts at its next progress call
    EXPECT_FALSE(downloader_scheduler_peer::has_fetch_thread(*plugin));
    EXPECT_EQ(downloader_scheduler_peer::get_state(*plugin), 4);

    // Pieces from peers completing while a fetch is held end that fetch.
    plugin->start(wide(server.url("/held-pieces.torrent")));
    EXPECT_EQ(downloader_scheduler_peer::get_state(*plugin), 1);
    EXPECT_TRUE(plugin->write_metadata(nullptr, meta.data(), 100, 0, 100));
    ASSERT_EQ(pool.downloaded.size(), 1u);
    EXPECT_EQ(pool.downloaded[0].type, 1);
    EXPECT_EQ(downloader_scheduler_peer::get_state(*plugin), 0);
    EXPECT_FALSE(downloader_scheduler_peer::has_fetch_thread(*plugin));

    plugin->start(wide(server.url("/held-again.torrent")));
    EXPECT_EQ(downloader_scheduler_peer::get_state(*plugin), 1);
    plugin.reset();  // does not wait for libcurl's 30 s time-out
    SUCCEED();
}

// One lying peer first, an honest one second: the liar's claim of the size is its own,
// its bytes that fail the info-hash are thrown away and it is not asked again; a liar
// that answers nothing gives way once it has been silent for the stall time. The honest
// peer's size and bytes then make the metadata, handed on once.
TEST_F(peer_extension_metadata_plugin, hostile_MetadataLiarLosesItsClaimAndItsTurn) {
    std::string meta(40000, '\0');
    for (std::size_t i = 0; i < meta.size(); ++i) meta[i] = static_cast<char>(i * 13 + 5);
    int const real = static_cast<int>(meta.size());
    enum class answer { flipped, empty, none, real_bytes };
    struct row {
        char const* what;
        int claim;
        answer says;
        bool refused;  // its address is not asked again
    };
    auto* const liar = reinterpret_cast<peer::bt_metadata*>(0x1000);
    auto* const honest = reinterpret_cast<peer::bt_metadata*>(0x2000);
    std::uint32_t const liar_ip = 0x7F000005u, honest_ip = 0x7F000002u;
    for (row const& r : {row{"one byte flipped", real, answer::flipped, true},
                         row{"empty pieces", real, answer::empty, true},
                         row{"claims 4 MiB, answers nothing", 4194304, answer::none, false},
                         row{"claims the size + 1", real + 1, answer::real_bytes, true}}) {
        SCOPED_TRACE(r.what);
        pool.downloaded.clear();
        plugin_for(meta);
        plugin->start(L"");
        plugin->claim_metadata_size(liar, liar_ip, r.claim);
        plugin->claim_metadata_size(honest, honest_ip, real);
        // The liar asks first: the fetch draws from it, sized by its claim.
        std::vector<int> asked;
        for (int piece; (piece = plugin->send_metadata_request(liar, liar_ip, true)) >= 0;) asked.push_back(piece);
        EXPECT_EQ(asked.size(), static_cast<std::size_t>(div_round_up(r.claim, 16384)));
        EXPECT_EQ(downloader_scheduler_peer::get_source(*plugin), liar);
        EXPECT_EQ(plugin->send_metadata_request(honest, honest_ip, true), -1) << "one source at a time";
        if (r.says != answer::none) {
            int const pieces = div_round_up(r.claim, 16384);
            for (int piece = 0; piece < pieces; ++piece) {
                std::string bytes = meta.substr(static_cast<std::size_t>(piece) * 16384, 16384);
                if (r.says == answer::flipped && piece == 1) bytes[100] ^= 1;
                if (r.says == answer::empty) bytes.clear();
                EXPECT_FALSE(plugin->write_metadata(liar, bytes.data(), static_cast<int>(bytes.size()), piece, r.claim));
            }
        } else {
            advance_ms(14999);
            EXPECT_EQ(plugin->send_metadata_request(honest, honest_ip, true), -1) << "within the stall time";
            advance_ms(1);
        }
        EXPECT_TRUE(pool.downloaded.empty());
        EXPECT_EQ(downloader_scheduler_peer::is_refused_address(*plugin, liar_ip), r.refused);
        if (r.refused) {
            EXPECT_EQ(downloader_scheduler_peer::get_source(*plugin), nullptr);
            EXPECT_EQ(plugin->send_metadata_request(liar, liar_ip, true), -1) << "a failed source is not asked again";
        }
        // The honest peer takes over with its own size; the liar gets no piece meanwhile.
        int got = 0;
        for (int round = 0; round < 4 && pool.downloaded.empty(); ++round) {
            for (int piece; (piece = plugin->send_metadata_request(honest, honest_ip, true)) >= 0;) {
                EXPECT_EQ(downloader_scheduler_peer::get_source(*plugin), honest);
                EXPECT_EQ(plugin->send_metadata_request(liar, liar_ip, true), -1);
                std::string const bytes = meta.substr(static_cast<std::size_t>(piece) * 16384, 16384);
                plugin->write_metadata(honest, bytes.data(), static_cast<int>(bytes.size()), piece, real);
                ++got;
            }
            advance_ms(1000);
        }
        EXPECT_EQ(got, 3);
        ASSERT_EQ(pool.downloaded.size(), 1u);
        EXPECT_EQ(pool.downloaded[0].bytes, meta);
        EXPECT_EQ(pool.downloaded[0].size, static_cast<std::uint32_t>(real));
    }
}

// Pieces of a peer that is not the fetch's source are refused; a source that refuses a
// request, or goes away, leaves the fetch to the next peer that asks.
TEST_F(peer_extension_metadata_plugin, hostile_OnlyTheSourceFillsTheFetch) {
    std::string const meta(20000, 'q');
    plugin_for(meta);
    plugin->start(L"");
    auto* const a = reinterpret_cast<peer::bt_metadata*>(0x1000);
    auto* const b = reinterpret_cast<peer::bt_metadata*>(0x2000);
    EXPECT_EQ(plugin->send_metadata_request(a, 1, true), 0);
    EXPECT_FALSE(plugin->write_metadata(b, meta.data(), 16384, 0, 20000));
    EXPECT_EQ(plugin->get_metadata_size(), 0) << "the other peer's piece sized nothing";
    plugin->metadata_rejected(a);
    EXPECT_EQ(downloader_scheduler_peer::get_source(*plugin), nullptr);
    EXPECT_EQ(plugin->send_metadata_request(a, 1, true), -1) << "held after its refusal";
    EXPECT_EQ(plugin->send_metadata_request(b, 2, true), 0);
    EXPECT_EQ(downloader_scheduler_peer::get_source(*plugin), b);
    plugin->metadata_source_gone(b);
    EXPECT_EQ(downloader_scheduler_peer::get_source(*plugin), nullptr);
    advance_ms(15000);
    EXPECT_EQ(plugin->send_metadata_request(a, 1, true), 0);
    EXPECT_FALSE(plugin->write_metadata(a, meta.data(), 16384, 0, 20000));
    EXPECT_EQ(plugin->send_metadata_request(a, 1, true), 1);
    EXPECT_TRUE(plugin->write_metadata(a, meta.data() + 16384, 3616, 1, 20000));
    ASSERT_EQ(pool.downloaded.size(), 1u);
    EXPECT_EQ(pool.downloaded[0].bytes, meta);
}

}  // namespace
}  // namespace libvelmora::downloader::testing

// ---- both plug-ins on the real pool of a magnet task ------------------------------------

// Named (not anonymous): the test program may be built as one unity source.
namespace libvelmora::downloader::testing::extension_pool {

class peer_extension_pool : public scheduler_test {
protected:
    peer_extension_pool() {
        downloader_scheduler_peer::reset_settings();
        made = bt_test::make_torrent(dir.path() + "/src", "Top", {{"a.bin", bt_test::random_bytes(70000, 31)}},
                                     dir.path() + "/a.torrent");
        utility::torrent_info const t(utility::UTF8toWSTRING(dir.path() + "/a.torrent"));
        made = made && t.is_valid();
        if (made) {
            ih = t.info_hash().to_string();
            info.assign(t.metadata().get(), std::size_t(t.metadata_size()));
        }
        previous_peer_maker_ = set_pool_peer_maker(
            [this](peer::peer_mode_type, boost::shared_ptr<net_io::net_io_connection_handler> const&,
                   downloader_interface_for_peer*, utility::peer_link_node const& node) -> peer::peer_interface* {
                peers.push_back(std::make_unique<fake_peer>());
                peers.back()->link = node;
                return peers.back().get();
            });
    }
    ~peer_extension_pool() override {
        magnet.reset();
        set_pool_peer_maker(std::move(previous_peer_maker_));
        downloader_scheduler_peer::reset_settings();
    }
    void start_magnet() {
        ASSERT_TRUE(made) << "mktorrent (scripts/setup.sh installs it)";
        magnet = std::make_unique<magnet_task_in_container>(ih, dir.path() + "/ctrl");
        ASSERT_TRUE(magnet->start());
    }

    support::TempDir dir;
    bool made = false;
    std::string ih;
    std::string info;  // the torrent's info dictionary
    std::unique_ptr<magnet_task_in_container> magnet;
    std::vector<std::unique_ptr<fake_peer>> peers;  // made by the pool's peer maker; never released
    pool_peer_maker previous_peer_maker_;
};

TEST_F(peer_extension_pool, ThePoolHoldsBothPluginsAndItsPassRunsThem) {
    start_magnet();
    downloader_peers_pool& pool = magnet->pool();
    EXPECT_EQ(pool.get_downloader_plugin(peer_plugin_pex), static_cast<downloader_plugin*>(&pool.pex_plugin()));
    EXPECT_EQ(pool.get_downloader_plugin(peer_plugin_metadata),
              static_cast<downloader_plugin*>(&pool.metadata_plugin()));
    EXPECT_EQ(magnet->metadata_plugin(), static_cast<downloader_plugin*>(&pool.metadata_plugin()));
    EXPECT_EQ(downloader_scheduler_peer::get_state(pool.metadata_plugin()), 4);  // no URL: peers only
    EXPECT_FALSE(pool.metadata_plugin().is_torrent_valid());
    ASSERT_EQ(pool.dispatch_status(), dispatch_running);

    // Two BitTorrent peers connect to us: the pass's exchange message lists them in
    // pool order.
    auto const conn = boost::make_shared<idle_connection>();
    for (std::uint32_t last : {1u, 2u}) {
        utility::peer_link_node node;
        node.peer_type = utility::peer_link_node::type_bt_peer;
        node.public_ip_ = 0x0A000000u | last;
        node.tcpport = 6881;
        node.peer_id.data()[0] = char('a' + last);
        ASSERT_EQ(pool.add_act_peer(node, conn, 2), 0);
    }
    pool.do_run();
    std::string const added("\x0a\x00\x00\x01\x1a\xe1\x0a\x00\x00\x02\x1a\xe1", 12);
    std::vector<char> const& msg = pool.pex_plugin().get_pex_msg(false);
    EXPECT_EQ(std::string(msg.begin(), msg.end()),
              "d5:added12:" + added + "7:added.f2:" + std::string(2, '\0') + "7:dropped0:e");
    EXPECT_EQ(pool.pex_plugin().get_act_peer_count(), 2);
}

// The metadata plug-in's results, as its peers' extensions or its time limit produce
// them, go through the pool to the task layer: the task checks the assembled bytes
// against its info-hash, keeps a matching torrent (its download task is inited and the
// plug-in then serves the dictionary from the task) and refuses a tampered one; with no
// metadata after setting 208 (180 s) the task hears of the failure. Each result leaves
// the metadata state and pauses the pool for the task's next dispatch.
TEST_F(peer_extension_pool, MetadataResultsReachTheTaskThroughThePool) {
    enum class outcome { assembled, tampered, timed_out };
    for (outcome const how : {outcome::assembled, outcome::tampered, outcome::timed_out}) {
        SCOPED_TRACE(static_cast<int>(how));
        start_magnet();
        downloader_peers_pool& pool = magnet->pool();
        downloader_plugin* const plugin = magnet->metadata_plugin();
        ASSERT_NE(plugin, nullptr);
        int const size = static_cast<int>(info.size());
        if (how == outcome::timed_out) {
            advance_ms(179000);
            pool.do_run();
            EXPECT_EQ(magnet->download().get_state(), state_torrent);
            advance_ms(1001);
            pool.do_run();
        } else {
            if (how == outcome::tampered) {
                // Tampered bytes fail the info-hash in the plug-in: thrown away, the task
                // still waits for its metadata and the fetch goes on.
                std::string bytes = info;
                bytes[bytes.size() - 2] ^= 1;  // inside the piece hashes
                EXPECT_EQ(plugin->send_metadata_request(true), 0);
                EXPECT_FALSE(plugin->write_metadata(nullptr, bytes.data(), size, 0, size));
                EXPECT_EQ(magnet->download().get_state(), state_torrent);
                EXPECT_EQ(downloader_scheduler_peer::get_state(pool.metadata_plugin()), 4);
                EXPECT_NE(magnet->torrent_status(), task::torrent_status_rejected);
                advance_ms(1000);
            }
            plugin->set_metadata_size(size, true);
            EXPECT_EQ(plugin->send_metadata_request(true), 0);
            EXPECT_TRUE(plugin->write_metadata(nullptr, info.data(), size, 0, size));
        }
        EXPECT_EQ(pool.dispatch_status(), dispatch_stopped);
        EXPECT_EQ(downloader_scheduler_peer::get_state(pool.metadata_plugin()), 0);
        switch (how) {
        case outcome::assembled: {
            EXPECT_EQ(magnet->torrent_status(), task::torrent_status_valid);
            EXPECT_EQ(magnet->download().get_state(), state_inited);
            EXPECT_EQ(bt_test::read_all(utility::WSTRINGtoUTF8(task::task_peer::get_torrent_sub_task(magnet->task())->get_torrent_path())),
                      "d4:info" + info + "e");
            // Served from now on: the size came with the task's parameters, the bytes
            // from the task layer.
            EXPECT_TRUE(plugin->is_torrent_valid());
            EXPECT_EQ(plugin->get_metadata_size(), size);
            std::shared_ptr<char[]> const served = plugin->get_metadata();
            ASSERT_NE(served, nullptr);
            EXPECT_EQ(std::string(served.get(), info.size()), info);
            break;
        }
        case outcome::tampered:
            // The true bytes that followed made the torrent.
            EXPECT_EQ(magnet->torrent_status(), task::torrent_status_valid);
            EXPECT_EQ(magnet->download().get_state(), state_inited);
            break;
        case outcome::timed_out:
            EXPECT_EQ(magnet->torrent_status(), task::torrent_status_fetch_failed);
            EXPECT_EQ(magnet->download().get_state(), state_idle);
            break;
        }
        magnet.reset();
    }
}

}  // namespace libvelmora::downloader::testing::extension_pool
