// Metadata from live seeders: an active bt_peer over network I/O's TCP connection, for
// a scripted task that lacks its metadata and hands out the real metadata plug-in,
// assembles the info dictionary from aria2c and from transmission-daemon seeding a
// torrent whose info dictionary spans two metadata pieces. The plug-in must hand over
// exactly one result, assembled from peers, whose bytes hash to the info-hash. Then the
// same on the product's path: a magnet task of the task layer on the scheduler's real
// download task and peers pool, whose peer for the seeder's connection the real
// create_peer makes (as an engine start installs it); the pool's pass runs until the task
// has checked the assembled dictionary against its info-hash, and the metadata plug-in
// then serves it from the task layer. Last, aria2c fetches the metadata from us.
#include "libvelmora/downloader_scheduler/downloader_metadata_plugin.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"

#include "../downloader/doubles/magnet_task_in_container.hpp"
#include "support/downloader_scheduler_peer.hpp"
#include "../peer/doubles/bt_dial.hpp"
#include "peer_test_support.hpp"
#include "support/BtSeeders.hpp"
#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace libvelmora::peer::testing {
namespace {

struct recorded_results : downloader::metadata_result_sink {
    std::vector<std::pair<std::string, int>> torrents;
    int failures = 0;
    void on_downloaded_torrent(char const* data, int length, char const*, std::string const&, std::uint32_t,
                               int type) override {
        torrents.emplace_back(std::string(data, length), type);
    }
    void on_torrent_fail(int, std::uint32_t, char const*, std::string const&, std::uint32_t) override {
        ++failures;
    }
};

// A task without its metadata: the metadata plug-in is the real one.
struct magnet_task : scripted_task {
    magnet_task(utility::torrent_info const& info, downloader::downloader_plugin* m) : scripted_task(info), meta(m) {}
    downloader::downloader_plugin* get_downloader_plugin(downloader::peer_plugin_type type) override {
        return type == downloader::peer_plugin_metadata ? meta : nullptr;
    }
    downloader::downloader_plugin* meta;
};

template <class Seeder>
void fetch_metadata(char const* address) {
    support::TempHome home;
    support::TestTorrent::Options o;
    o.bytes = 28000000;  // 855 pieces: an info dictionary of two metadata pieces
    o.seed = 11;
    support::TestTorrent torrent(o);
    boost::system::error_code ec;
    utility::torrent_info const info(torrent.torrentPath(), ec);
    ASSERT_TRUE(info.is_valid()) << ec.message();
    std::unique_ptr<Seeder> seeder;
    try {
        seeder = std::make_unique<Seeder>(torrent, address);
    } catch (std::exception const& ex) {
        FAIL() << "the seeder did not start (scripts/setup.sh installs it): " << ex.what();
    }
    static std::uint8_t const mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x35};
    global_info::get_instance()->build_peerid(mac, 6, 4323, 1, 2, 0, 0, false);

    recorded_results results;
    downloader::downloader_metadata_plugin plugin(torrent.infoHash(), &results);
    plugin.start(L"");
    magnet_task task(info, &plugin);
    task.fill_all_buckets();

    reactor_run run;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string why;
    auto conn = dial_bt(seeder->address(), seeder->port(), deadline, why);
    ASSERT_TRUE(conn) << why;
    peer_ptr<bt_peer> peer(new bt_peer(peer_mode_active, conn, &task, bt_node(seeder->address(), seeder->port())));
    while (results.torrents.empty() && std::chrono::steady_clock::now() < deadline) {
        if (peer->do_run(nullptr, 0) < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(results.torrents.size(), 1u) << "state " << peer_link_peer::get_download_state(*peer) << ", last error "
                                           << peer->get_last_error() << "\n" << seeder->log();
    EXPECT_EQ(results.torrents[0].second, 1);
    std::string const& meta = results.torrents[0].first;
    EXPECT_GT(meta.size(), 16384u);
    utility::hasher h(meta.data(), static_cast<int>(meta.size()));
    EXPECT_EQ(h.final().to_string(), torrent.infoHash());
    EXPECT_EQ(downloader::downloader_scheduler_peer::get_state(plugin), 0);
    EXPECT_EQ(results.failures, 0);
}

TEST(peer_extension_live, MetadataFromAria2) { fetch_metadata<support::Aria2Seeder>("127.0.0.2"); }

TEST(peer_extension_live, MetadataFromTransmission) { fetch_metadata<support::TransmissionSeeder>("127.0.0.3"); }

}  // namespace
}  // namespace libvelmora::peer::testing

namespace libvelmora::peer::testing {
namespace {

// The metadata plug-in of a task that holds its torrent, serving the info dictionary.
struct serving_metadata : downloader::downloader_plugin {
    std::string info;
    int get_metadata_size() const override { return static_cast<int>(info.size()); }
    std::shared_ptr<char[]> get_metadata() override {
        std::shared_ptr<char[]> copy(new char[info.size()]);
        std::memcpy(copy.get(), info.data(), info.size());
        return copy;
    }
    bool is_torrent_valid() override { return true; }
};

// The info dictionary's bytes as the torrent file holds them.
std::string info_bytes(std::string const& torrent_file) {
    std::ifstream in(torrent_file, std::ios::binary);
    std::string const file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    utility::bdecode_node root;
    boost::system::error_code ec;
    if (utility::bdecode(file.data(), file.data() + file.size(), root, ec) != 0) return {};
    auto const section = root.dict_find_dict("info").data_section();
    return std::string(section.first, section.second);
}

TEST(peer_extension_live, Aria2FetchesMetadataFromUs) {
    support::TempHome home;
    support::TestTorrent::Options o;
    o.bytes = 28000000;
    o.seed = 12;
    support::TestTorrent torrent(o);
    boost::system::error_code ec;
    utility::torrent_info const info(torrent.torrentPath(), ec);
    ASSERT_TRUE(info.is_valid()) << ec.message();
    static std::uint8_t const mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x36};
    global_info::get_instance()->build_peerid(mac, 6, 4324, 1, 2, 0, 0, false);

    support::TempDir dir;
    std::string const address = "127.0.0.2";
    int const port = support::freeTcpPort(address);
    support::ChildProcess aria2(
        {"aria2c", "--dir=" + dir.path(), "--bt-metadata-only=true", "--bt-save-metadata=true",
         "--enable-dht=false", "--enable-dht6=false", "--enable-peer-exchange=false", "--bt-enable-lpd=false",
         "--disable-ipv6=true", "--listen-port=" + std::to_string(port), "--interface=" + address,
         "--bt-external-ip=" + address, "--bt-exclude-tracker=*", "--stop-with-process=" + std::to_string(getpid()),
         "magnet:?xt=urn:btih:" + torrent.infoHashHex()},
        dir.path() + "/aria2.log");
    ASSERT_TRUE(support::waitForTcpPort(address, port)) << "aria2c did not listen";

    serving_metadata serving;
    serving.info = info_bytes(torrent.torrentPath());
    ASSERT_FALSE(serving.info.empty());
    struct holding_task : scripted_task {
        using scripted_task::scripted_task;
        downloader::downloader_plugin* meta = nullptr;
        downloader::downloader_plugin* get_downloader_plugin(downloader::peer_plugin_type type) override {
            return type == downloader::peer_plugin_metadata ? meta : nullptr;
        }
    } task(info);
    task.meta = &serving;
    task.have_all();
    task.fill_all_buckets();

    reactor_run run;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string why;
    auto conn = dial_bt(address, port, deadline, why);
    ASSERT_TRUE(conn) << why;
    peer_ptr<bt_peer> peer(new bt_peer(peer_mode_active, conn, &task, bt_node(address, port)));
    std::string const saved = dir.path() + "/" + torrent.infoHashHex() + ".torrent";
    while (!std::filesystem::exists(saved) && std::chrono::steady_clock::now() < deadline) {
        fill_tokens(peer_link_peer::get_upload_bucket(*peer));
        task.fill_all_buckets();
        if (peer->do_run(nullptr, 0) < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // aria2c closes the link once it has the metadata and writes the file after that.
    while (!std::filesystem::exists(saved) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(saved))
        << "state " << peer_link_peer::get_download_state(*peer) << ", last error " << peer->get_last_error()
        << "; aria2c's log:\n" << support::readFile(dir.path() + "/aria2.log");
    int rc = 0;
    std::string const shown = support::runCommand("transmission-show '" + saved + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << shown;
    EXPECT_NE(shown.find(torrent.infoHashHex()), std::string::npos) << shown;
}

}  // namespace
}  // namespace libvelmora::peer::testing

namespace libvelmora::peer::testing {
namespace {

// Installs a pool peer maker for a scope.
struct scoped_pool_peer_maker {
    explicit scoped_pool_peer_maker(downloader::pool_peer_maker maker)
        : previous(downloader::set_pool_peer_maker(std::move(maker))) {}
    ~scoped_pool_peer_maker() { downloader::set_pool_peer_maker(std::move(previous)); }
    downloader::pool_peer_maker previous;
};

template <class Seeder>
void fetch_metadata_through_the_pool(char const* address, unsigned seed) {
    support::TempHome home;
    support::TestTorrent::Options o;
    o.bytes = 28000000;  // two metadata pieces
    o.seed = seed;
    support::TestTorrent torrent(o);
    std::string const info = info_bytes(torrent.torrentPath());
    ASSERT_GT(info.size(), 16384u);
    std::unique_ptr<Seeder> seeder;
    try {
        seeder = std::make_unique<Seeder>(torrent, address);
    } catch (std::exception const& ex) {
        FAIL() << "the seeder did not start (scripts/setup.sh installs it): " << ex.what();
    }
    static std::uint8_t const mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x37};
    global_info::get_instance()->build_peerid(mac, 6, 4325, 1, 2, 0, 0, false);

    scoped_pool_peer_maker real_peers(&create_peer);
    reactor_run run;  // outlives the task, its pool and the pool's peer
    support::TempDir dir;
    downloader::testing::magnet_task_in_container magnet(torrent.infoHash(), dir.path() + "/ctrl");
    ASSERT_TRUE(magnet.start());
    downloader::downloader_peers_pool& pool = magnet.pool();

    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string why;
    auto conn = dial_bt(seeder->address(), seeder->port(), deadline, why);
    ASSERT_TRUE(conn) << why;
    ASSERT_EQ(pool.add_act_peer(bt_node(seeder->address(), seeder->port()), conn, peer_mode_active), 0);
    ASSERT_EQ(pool.get_act_peer_count(false), 1);
    while (magnet.torrent_status() == task::torrent_status_none && std::chrono::steady_clock::now() < deadline) {
        pool.do_run();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(magnet.torrent_status(), task::torrent_status_valid) << seeder->log();
    EXPECT_EQ(magnet.download().get_state(), downloader::state_inited);
    EXPECT_EQ(pool.dispatch_status(), downloader::dispatch_stopped);  // until the task's next dispatch
    downloader::downloader_plugin* const plugin = magnet.metadata_plugin();
    ASSERT_NE(plugin, nullptr);
    EXPECT_TRUE(plugin->is_torrent_valid());
    ASSERT_EQ(plugin->get_metadata_size(), static_cast<int>(info.size()));
    std::shared_ptr<char[]> const served = plugin->get_metadata();
    ASSERT_NE(served, nullptr);
    EXPECT_EQ(std::string(served.get(), info.size()), info);
    utility::hasher h(served.get(), static_cast<int>(info.size()));
    EXPECT_EQ(h.final().to_string(), torrent.infoHash());
}

TEST(peer_extension_live, MetadataFromAria2ThroughThePool) {
    fetch_metadata_through_the_pool<support::Aria2Seeder>("127.0.0.4", 13);
}

TEST(peer_extension_live, MetadataFromTransmissionThroughThePool) {
    fetch_metadata_through_the_pool<support::TransmissionSeeder>("127.0.0.5", 14);
}

}  // namespace
}  // namespace libvelmora::peer::testing
