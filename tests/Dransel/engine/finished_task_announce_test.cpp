// A finished torrent task stops announcing: in a running engine a task announces to a
// recording HTTP tracker, downloads its file from the aria2c seeder the tracker's reply
// names, and once it is whole its last announce carries "stopped" and nothing follows,
// not even when the engine stops (the engine does not seed a swarm after a download).
#include "libvelmora/engine/velmora_service.hpp"

#include "engine_home.hpp"
#include "../bt_tracker/tracker_standin.hpp"

#include "support/downloader_scheduler_peer.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/utility/url.hpp"

#include "support/BtSeeders.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string json_field(std::string const& json, std::string const& pattern) {
    std::smatch m;
    return std::regex_search(json, m, std::regex(pattern)) ? m[1].str() : std::string();
}

// The announces of one info-hash the tracker recorded, in arrival order.
std::vector<bt_test::recorded_request> announces_of(bt_test::tracker_standin const& tracker,
                                                    std::string const& info_hash) {
    std::vector<bt_test::recorded_request> out;
    for (auto const& r : tracker.requests())
        if (r.path == "/announce" && r.field("info_hash") == info_hash) out.push_back(r);
    return out;
}

TEST(finished_task, LastAnnounceIsStoppedAndNothingFollows) {
    engine_test::engine_home();
    auto& store = libvelmora::logger::profile::profile_instance();
    store.setString("deployment.allow_loopback_peers", "1");
    libvelmora::downloader::downloader_scheduler_peer::reset_cached_settings();

    bt_test::tracker_standin tracker;
    support::TestTorrent::Options made;
    made.announceUrl = tracker.url("/announce");
    made.seed = 7;
    support::TestTorrent torrent(made);
    support::Aria2Seeder seeder(torrent, "127.0.0.2");   // never announces: the reply names it
    std::string peer(6, '\0');
    std::uint32_t const address = htonl(0x7F000002u);
    std::uint16_t const port_n = htons(static_cast<std::uint16_t>(seeder.port()));
    std::memcpy(peer.data(), &address, 4);
    std::memcpy(peer.data() + 4, &port_n, 2);
    tracker.set_body("/announce", "d8:intervali1800e5:peers6:" + peer + "e");

    ASSERT_EQ(initialize_velmora_service(engine_test::loopback_init()), 0);
    int const port = engine_test::wait_for_web_server_port();
    ASSERT_NE(port, 0);
    // The network is up and memory is free, as the interface layer reports them.
    engine_test::command_reply(port, R"({"cmd":4,"param":{"global_params":[{"key_id":3,"value":1},{"key_id":5,"value":1048576}]}})");
    std::string const added = engine_test::command_reply(
        port, R"({"cmd":1,"param":{"task_list":[{"task_type":10,"url":")" + torrent.torrentPath() + R"(","type":0}]}})");
    std::string const hash = json_field(added, "\"infohash\":\\s*\"([0-9A-Fa-f]{40})\"");
    ASSERT_EQ(hash.size(), 40u) << added;
    std::string const save = engine_test::engine_home() + "/finished_save";
    engine_test::command_reply(port, R"({"cmd":3,"param":{"infohash":")" + hash + R"(","key_id":8,"save_path":")" + save +
                            R"(","file_list":[")" + torrent.name() + R"("]}})");
    engine_test::command_reply(port, R"({"cmd":3,"param":{"infohash":")" + hash + R"(","key_id":1}})");

    // Whole (bounded in real time: the seeder's pace is its own), then its "stopped".
    std::string const query =
        R"({"cmd":2,"param":{"mode":1,"file_mode":0,"infohash_list":[{"infohash":")" + hash + R"("}]}})";
    std::string progress;
    auto const end = std::chrono::steady_clock::now() + 120s;
    while (progress != "1000" && std::chrono::steady_clock::now() < end) {
        progress = json_field(engine_test::command_reply(port, query), "\"download_progress\":\\s*([0-9]+)");
        if (progress != "1000") std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(progress, "1000") << seeder.log();
    auto stopped = [&] {
        auto const got = announces_of(tracker, torrent.infoHash());
        return !got.empty() && got.back().field("event") == "stopped";
    };
    auto const stop_seen = std::chrono::steady_clock::now() + 30s;
    while (!stopped() && std::chrono::steady_clock::now() < stop_seen) std::this_thread::sleep_for(50ms);

    // The engine stops: its tracker client aborts what still announces, which is not
    // this task any more.
    release_velmora_service();
    auto const got = announces_of(tracker, torrent.infoHash());
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.front().field("event"), "started");
    EXPECT_EQ(got.back().field("event"), "stopped");
    EXPECT_EQ(got.back().field("left"), "0");
    int stops = 0;
    for (auto const& r : got) stops += r.field("event") == "stopped" ? 1 : 0;
    EXPECT_EQ(stops, 1) << "nothing follows the finished task's \"stopped\"";
}

}  // namespace
