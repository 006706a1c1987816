// Announcing to a real opentracker on 127.0.0.1 where an aria2c seeder (127.0.0.2)
// and a transmission-daemon seeder (127.0.0.3) announced the same torrent: the host
// double receives both as tracker peers, and after our "stopped" the tracker no
// longer lists us.
#include "libvelmora/bt_tracker/tracker_manager.hpp"

#include "bt_host_double.hpp"

#include "libvelmora/bt_tracker/listen_port.hpp"
#include "libvelmora/utility/sha1_hash.hpp"
#include "libvelmora/utility_torrent/bdecode.hpp"

#include "support/BtSeeders.hpp"
#include "support/LoopbackServer.hpp"
#include "support/OpenTracker.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace bt = libvelmora::bt;
using bt_test::bt_host_double;
using namespace std::chrono_literals;

namespace {

using peer_list = std::vector<std::pair<std::string, int>>;

// The compact "peers" of an announce reply, as address text and port.
peer_list compact_peers(std::string const& body) {
    peer_list out;
    libvelmora::utility::bdecode_node root;
    boost::system::error_code ec;
    if (libvelmora::utility::bdecode(body.data(), body.data() + body.size(), root, ec) != 0) return out;
    if (root.type() != libvelmora::utility::bdecode_node::dict_t) return out;
    auto const peers = root.dict_find_string("peers");
    if (!peers) return out;
    auto const* p = reinterpret_cast<unsigned char const*>(peers.string_ptr());
    for (int i = 0; i + 6 <= peers.string_length(); i += 6)
        out.emplace_back(std::to_string(p[i]) + "." + std::to_string(p[i + 1]) + "." + std::to_string(p[i + 2]) +
                             "." + std::to_string(p[i + 3]),
                         (p[i + 4] << 8) | p[i + 5]);
    return out;
}

bool lists(peer_list const& peers, std::string const& address, int port) {
    for (auto const& [a, p] : peers)
        if (a == address && p == port) return true;
    return false;
}

}  // namespace

TEST(BtTrackerReal, OpentrackerGivesTheSeedersAndForgetsUsAfterStopped) {
    support::TempHome home;
    support::OpenTracker tracker;
    // The seeders get the tracker from their launchers (transmission refuses to add a
    // tracker the torrent already names).
    support::TestTorrent torrent;
    tracker.allow(torrent.infoHashHex());

    support::Aria2Seeder aria(torrent, "127.0.0.2", {tracker.announceUrl(), 2});
    support::TransmissionSeeder transmission(torrent, "127.0.0.3", {tracker.announceUrl(), 2});

    // An independent announce (another peer id, leaving again at once) until the
    // tracker lists both seeders.
    std::string const probe = "&peer_id=-PY0001-000000000001&port=9&uploaded=0&downloaded=0&left=1"
                              "&compact=1&numwant=50";
    auto probe_peers = [&] {
        auto const peers = compact_peers(tracker.rawAnnounce(torrent.infoHashHex(), probe));
        tracker.rawAnnounce(torrent.infoHashHex(), probe + "&event=stopped");
        return peers;
    };
    auto seeders_listed = [&] {
        auto const peers = probe_peers();
        return lists(peers, "127.0.0.2", aria.port()) && lists(peers, "127.0.0.3", transmission.port());
    };
    auto const end = std::chrono::steady_clock::now() + 60s;
    while (!seeders_listed() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(seeders_listed()) << tracker.log() << aria.log() << transmission.log();

    int const our_port = support::freeTcpPort("127.0.0.1");
    bt::net_io::set_listen_port_source([our_port](int kind) { return std::uint16_t(kind == 2 ? our_port : 0); });
    libvelmora::utility::sha1_hash const ih(torrent.infoHash());
    {
        bt_host_double host;
        host.announce(ih, {libvelmora::utility::announce_entry(tracker.announceUrl())});
        auto has = [&](std::vector<bt_host_double::announce_record> const& records, std::string const& address,
                       int port) {
            for (auto const& r : records)
                for (auto const& ep : r.peers)
                    if (r.info_hash == ih.to_string() && r.source == 4 && ep.address().to_string() == address &&
                        ep.port() == port)
                        return true;
            return false;
        };
        EXPECT_TRUE(host.wait_for_returns([&](auto const& records) {
            return has(records, "127.0.0.2", aria.port()) && has(records, "127.0.0.3", transmission.port());
        }, 30s)) << tracker.log();

        // Listed while announcing...
        EXPECT_TRUE(lists(probe_peers(), "127.0.0.1", our_port));

        // ... and forgotten once our "stopped" was answered.
        host.stop(ih);
        auto const stop_end = std::chrono::steady_clock::now() + 20s;
        bool still_listed = true;
        while (still_listed && std::chrono::steady_clock::now() < stop_end) {
            still_listed = lists(probe_peers(), "127.0.0.1", our_port);
            if (still_listed) std::this_thread::sleep_for(50ms);
        }
        EXPECT_FALSE(still_listed);
    }
    bt::net_io::set_listen_port_source({});
}
