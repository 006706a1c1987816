// Announcing over UDP to a real opentracker on 127.0.0.1 where an aria2c seeder
// (127.0.0.2) announced the same private torrent over UDP: the host double receives
// the seeder as a tracker peer, and after our "stopped" a raw BEP 15 announce (a
// Python client independent of the engine) no longer lists us.
#include "libvelmora/bt_tracker/udp_tracker_connection.hpp"

#include "bt_host_double.hpp"
#include "udp_tracker_standin.hpp"

#include "libvelmora/bt_tracker/listen_port.hpp"
#include "libvelmora/utility/sha1_hash.hpp"

#include "support/BtSeeders.hpp"
#include "support/LoopbackServer.hpp"
#include "support/OpenTracker.hpp"
#include "support/PythonStandIn.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bt = libvelmora::bt;
using bt_test::bt_host_double;
using namespace std::chrono_literals;

namespace {

// The peers ("ip:port") a raw BEP 15 announce of `event` returns; the Python client
// announces port 9 and a peer id of its own.
std::vector<std::string> raw_udp_announce(support::OpenTracker const& tracker, std::string const& ih_hex, int event) {
    std::string const out =
        bt_test::run_udp_tracker_client(tracker.port(), 9, event, "-PY0001-000000000002", {ih_hex});
    std::vector<std::string> peers;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(ih_hex, 0) != 0) continue;
        std::istringstream words(line.substr(ih_hex.size()));
        std::string w;
        while (words >> w) peers.push_back(w);
    }
    return peers;
}

bool lists(std::vector<std::string> const& peers, std::string const& address, int port) {
    for (auto const& p : peers)
        if (p == address + ":" + std::to_string(port)) return true;
    return false;
}

}  // namespace

TEST(bt_tracker_udp_real, OpentrackerGivesTheAria2SeederAndForgetsUsAfterStopped) {
    support::TempHome home;
    support::OpenTracker tracker;
    support::TestTorrent::Options options;
    options.privateTorrent = true;  // aria2 needs DHT on for UDP trackers; private keeps DHT silent
    support::TestTorrent torrent(options);
    tracker.allow(torrent.infoHashHex());
    support::Aria2Seeder aria(torrent, "127.0.0.2", {tracker.udpAnnounceUrl(), 2});

    // An independent announce, leaving again at once, until the tracker lists the seeder.
    auto probe = [&] {
        auto const peers = raw_udp_announce(tracker, torrent.infoHashHex(), 0);
        raw_udp_announce(tracker, torrent.infoHashHex(), 3);
        return peers;
    };
    auto const end = std::chrono::steady_clock::now() + 60s;
    while (!lists(probe(), "127.0.0.2", aria.port()) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(lists(probe(), "127.0.0.2", aria.port())) << tracker.log() << aria.log();

    int const our_port = support::freeTcpPort("127.0.0.1");
    bt::net_io::set_listen_port_source([our_port](int kind) { return std::uint16_t(kind == 2 ? our_port : 0); });
    libvelmora::utility::sha1_hash const ih(torrent.infoHash());
    {
        bt_host_double host;
        host.announce(ih, {libvelmora::utility::announce_entry(tracker.udpAnnounceUrl())});
        EXPECT_TRUE(host.wait_for_returns([&](auto const& records) {
            for (auto const& r : records)
                for (auto const& ep : r.peers)
                    if (r.info_hash == ih.to_string() && r.source == 4 && ep.address().to_string() == "127.0.0.2" &&
                        ep.port() == aria.port())
                        return true;
            return false;
        }, 30s)) << tracker.log();
        // Everything went out over UDP to the tracker.
        auto const sent = host.sent();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(tracker.port(), sent[0].to.port());

        EXPECT_TRUE(lists(probe(), "127.0.0.1", our_port));

        host.stop(ih);
        auto const stop_end = std::chrono::steady_clock::now() + 20s;
        bool still_listed = true;
        while (still_listed && std::chrono::steady_clock::now() < stop_end) {
            still_listed = lists(probe(), "127.0.0.1", our_port);
            if (still_listed) std::this_thread::sleep_for(50ms);
        }
        EXPECT_FALSE(still_listed);
    }
    bt::net_io::set_listen_port_source({});
}
