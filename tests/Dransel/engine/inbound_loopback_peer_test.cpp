// A BitTorrent peer on 127.0.0.0/8 that dials a running engine follows
// "deployment.allow_loopback_peers" as candidates named there do: a torrent task runs
// (its tracker names no peer), a peer on 127.0.0.1 connects to the engine's BitTorrent
// TCP port and sends its handshake for the task; with the setting 1 the engine answers
// with its own handshake, with 0 it closes the connection unanswered.
#include "libvelmora/engine/velmora_service.hpp"

#include "engine_home.hpp"
#include "../bt_tracker/tracker_standin.hpp"

#include "libvelmora/logger/profile.hpp"
#include "libvelmora/net_io/net_io_service.hpp"
#include "support/downloader_scheduler_peer.hpp"

#include "support/BtSeeders.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

std::string infohash_of_reply(std::string const& json, std::string const& pattern) {
    std::smatch m;
    return std::regex_search(json, m, std::regex(pattern)) ? m[1].str() : std::string();
}

// Dials 127.0.0.1:port from 127.0.0.1, sends a handshake for the info-hash and prints
// "answered" (the engine's 68-byte handshake for that info-hash came), "closed" (the
// connection ended first) or "silent" (nothing within 30 s).
constexpr char dial_script[] = R"PY(
import socket, sys
ih = bytes.fromhex(sys.argv[2])
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30)
s.sendall(b"\x13BitTorrent protocol" + bytes(8) + ih + b"-PL0001-inboundpeer1")
data = b""
try:
    while len(data) < 68:
        chunk = s.recv(68 - len(data))
        if not chunk:
            break
        data += chunk
except socket.timeout:
    print("silent")
    sys.exit(0)
print("answered" if len(data) == 68 and data[28:48] == ih else "closed")
)PY";

TEST(inbound_loopback_peer, FollowsAllowLoopbackPeers) {
    engine_test::engine_home();
    bt_test::tracker_standin tracker;
    tracker.set_body("/announce", "d8:intervali1800e5:peers0:e");
    support::TestTorrent::Options made;
    made.announceUrl = tracker.url("/announce");
    made.seed = 9;
    support::TestTorrent torrent(made);
    support::TempDir script_dir;
    std::string const script = script_dir.file("dial.py");
    support::writeFile(script, dial_script);

    struct row {
        char const* allow;
        char const* outcome;
    };
    for (row const r : {row{"0", "closed"}, row{"1", "answered"}}) {
        SCOPED_TRACE(std::string("allow_loopback_peers=") + r.allow);
        libvelmora::logger::profile::profile_instance().setString("deployment.allow_loopback_peers", r.allow);
        libvelmora::downloader::downloader_scheduler_peer::reset_cached_settings();
        ASSERT_EQ(initialize_velmora_service(engine_test::loopback_init()), 0);
        int const port = engine_test::wait_for_web_server_port();
        ASSERT_NE(port, 0);
        engine_test::command_reply(port, R"({"cmd":4,"param":{"global_params":[{"key_id":3,"value":1},{"key_id":5,"value":1048576}]}})");
        std::string const added = engine_test::command_reply(
            port, R"({"cmd":1,"param":{"task_list":[{"task_type":10,"url":")" + torrent.torrentPath() +
                      R"(","type":0}]}})");
        std::string const hash = infohash_of_reply(added, "\"infohash\":\\s*\"([0-9A-Fa-f]{40})\"");
        ASSERT_EQ(hash.size(), 40u) << added;
        std::string const save = engine_test::engine_home() + "/inbound_save_" + r.allow;
        engine_test::command_reply(port, R"({"cmd":3,"param":{"infohash":")" + hash +
                                             R"(","key_id":8,"save_path":")" + save + R"(","file_list":[")" +
                                             torrent.name() + R"("]}})");
        engine_test::command_reply(port, R"({"cmd":3,"param":{"infohash":")" + hash + R"(","key_id":1}})");
        // The task runs once its first announce went out: its pool takes connections.
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (tracker.requests().empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_FALSE(tracker.requests().empty()) << "the task never announced";

        int const bt_port = libvelmora::net_io::get_listen_port(2);
        std::string const outcome = support::runCommand(
            "/usr/bin/python3 " + script + " " + std::to_string(bt_port) + " " + torrent.infoHashHex() + " 2>&1");
        EXPECT_EQ(outcome, std::string(r.outcome) + "\n");

        engine_test::command_reply(port, R"({"cmd":3,"param":{"infohash":")" + hash + R"(","key_id":4}})");
        ASSERT_EQ(release_velmora_service(), 0);
    }
    libvelmora::logger::profile::profile_instance().setString("deployment.allow_loopback_peers", "0");
    libvelmora::downloader::downloader_scheduler_peer::reset_cached_settings();
}

}  // namespace
