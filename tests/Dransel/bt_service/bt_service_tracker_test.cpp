// The BitTorrent service host announcing to a real opentracker on 127.0.0.1, over HTTP
// (no DHT host: the trackers are asked all the same) and over UDP through the
// BitTorrent UDP socket (with a DHT host, which the tracker's replies never reach):
// the peers the tracker lists arrive at the download manager with origin 4 and counts
// 0, and the tracker client asked the manager for the task's byte counts first.
#include "libvelmora/bt_service/bt_service_manager.hpp"

#include "bt_service_fixture.hpp"

#include "libvelmora/bt_tracker/listen_port.hpp"
#include "support/LineRecorder.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility_torrent/announce_entry.hpp"
#include "libvelmora/utility_torrent/bdecode.hpp"

#include "support/OpenTracker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace bt = libvelmora::bt;
using namespace bt_service_test;

namespace {

// Another peer of the swarm, listed by the tracker as 127.0.0.1:<port>.
constexpr int other_peer_port = 7001;

struct tracker_case {
    char const* name;
    bool udp;
    bool with_dht;
};

class tracker_road : public ::testing::TestWithParam<tracker_case> {};

// The compact "peers" of an announce reply: (address, port), host byte order.
std::vector<std::pair<std::uint32_t, std::uint16_t>> compact_peers(std::string const& body) {
    std::vector<std::pair<std::uint32_t, std::uint16_t>> out;
    libvelmora::utility::bdecode_node root;
    boost::system::error_code ec;
    if (libvelmora::utility::bdecode(body.data(), body.data() + body.size(), root, ec) != 0) return out;
    if (root.type() != libvelmora::utility::bdecode_node::dict_t) return out;
    auto const peers = root.dict_find_string("peers");
    if (!peers) return out;
    auto const* p = reinterpret_cast<unsigned char const*>(peers.string_ptr());
    for (int i = 0; i + 6 <= peers.string_length(); i += 6)
        out.emplace_back(std::uint32_t(p[i]) << 24 | std::uint32_t(p[i + 1]) << 16 | std::uint32_t(p[i + 2]) << 8 | p[i + 3],
                         std::uint16_t(p[i + 4] << 8 | p[i + 5]));
    return out;
}

std::string lines_of(libvelmora::logger::testing::line_recorder const& log) {
    std::string out;
    for (auto const& [module, text] : log.lines()) out += std::to_string(module) + " " + text + "\n";
    return out;
}

bool lists_other_peer(libvelmora::announce_return_info const& info) {
    for (auto const& p : info.peer_list)
        if (p.public_ip_ == 0x7F000001 && p.tcpport == other_peer_port) return true;
    return false;
}

}  // namespace

TEST_P(tracker_road, TrackerPeersArriveWithOrigin4AndNoCounts) {
    std::string const ih = info_hash_of('\x11');
    std::string const hex = libvelmora::utility::to_hex(ih);
    support::OpenTracker tracker({hex});
    // The other peer joins once the tracker has read its whitelist (it refuses the
    // hash until then).
    std::string joined;
    for (auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         joined.find("8:interval") == std::string::npos && std::chrono::steady_clock::now() < end;) {
        joined = tracker.rawAnnounce(hex, "&peer_id=-PY0001-000000000001&port=" + std::to_string(other_peer_port) +
                                              "&uploaded=0&downloaded=0&left=1&compact=1");
        if (joined.find("8:interval") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(joined.find("8:interval"), std::string::npos) << joined << tracker.log();

    libvelmora::logger::testing::line_recorder log;
    running_net_io net;
    std::unique_ptr<recording_dht_factory> dht_factory;
    if (GetParam().with_dht) dht_factory = std::make_unique<recording_dht_factory>(true);
    recording_handler handler;
    handler.set_counts(ih, {0, 0, 300000});
    bt::bt_service_manager host;
    host.set_callback_handler(&handler);
    host.start();
    host.announce(ih, {libvelmora::utility::announce_entry(GetParam().udp ? tracker.udpAnnounceUrl()
                                                                           : tracker.announceUrl())});

    ASSERT_TRUE(handler.wait_for([](auto const& infos) {
        for (auto const& i : infos)
            if (lists_other_peer(i)) return true;
        return false;
    }, std::chrono::seconds(30)))
        << tracker.log() << lines_of(log);
    for (auto const& info : handler.seen()) {
        EXPECT_EQ(info.ih, ih);
        EXPECT_EQ(info.origin_, libvelmora::utility::peer_link_node::source_bt_tracker);
        EXPECT_EQ(info.peer_num, 0);
        EXPECT_EQ(info.seed_num_, 0);
    }
    EXPECT_GE(handler.stats_asked(), 1);
    if (dht_factory) {
        auto const dht = dht_factory->last();
        EXPECT_EQ(dht->read([](auto& d) { return d.announces.size(); }), 1u);
        EXPECT_TRUE(dht->read([](auto& d) { return d.packets.empty(); }));  // tracker replies are not the DHT's
    }

    // The tracker lists us under the BitTorrent TCP port network I/O bound.
    std::string const probe = "&peer_id=-PY0001-000000000002&port=9&uploaded=0&downloaded=0&left=1&compact=1"
                              "&numwant=50";
    auto const listed = compact_peers(tracker.rawAnnounce(hex, probe));
    tracker.rawAnnounce(hex, probe + "&event=stopped");
    EXPECT_NE(std::find(listed.begin(), listed.end(),
                        std::make_pair(0x7F000001u, std::uint16_t(libvelmora::net_io::get_listen_port(2)))),
              listed.end())
        << tracker.log();
    host.stop();
    host.release();
    bt::net_io::set_listen_port_source({});
}

INSTANTIATE_TEST_SUITE_P(opentracker, tracker_road,
                         ::testing::Values(tracker_case{"http_no_dht", false, false},
                                           tracker_case{"udp_with_dht", true, true}),
                         [](auto const& info) { return std::string(info.param.name); });
