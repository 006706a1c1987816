// An active BitTorrent peer over network I/O's TCP connection, ticked every 20 ms as
// the scheduler does, against real seeders on loopback (aria2c, transmission-daemon):
// it handshakes, takes the seeder's bitfield, declares interest and is unchoked.
#include "../doubles/bt_dial.hpp"
#include "peer_test_support.hpp"
#include "support/BtSeeders.hpp"

#include <thread>

namespace libvelmora::peer::testing {
namespace {

// Connects, then ticks the peer until it downloads (true) or `limit` passes.
bool download_from(std::string const& address, int port, support::TestTorrent const& torrent, scripted_task& task,
                   std::string& why) {
    static std::uint8_t const mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
    global_info::get_instance()->build_peerid(mac, 6, 4321, 1, 2, 0, 0, false);

    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto conn = dial_bt(address, port, deadline, why);
    if (!conn) return false;
    peer_ptr<bt_peer> peer(new bt_peer(peer_mode_active, conn, &task, bt_node(address, port)));
    while (peer->get_download_state() != dl_downloading && std::chrono::steady_clock::now() < deadline) {
        if (peer->do_run(nullptr, 0) < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool const ok = peer->get_download_state() == dl_downloading;
    if (!ok)
        why = "state " + std::to_string(peer->get_download_state()) + ", last error " +
              std::to_string(peer->get_last_error()) + ", remote pieces " +
              std::to_string(peer->get_bitfield().count());
    EXPECT_EQ(peer->get_bitfield().count(), static_cast<int>(torrent.pieceCount()));
    EXPECT_EQ(task.downloading_peers, ok ? 1 : 0);
    return ok;
}

// Starts the seeder on `address` and has one active peer unchoked by it.
template <class Seeder>
void unchoked_by_seeder(char const* address) {
    support::TempHome home;
    support::TestTorrent torrent;
    std::unique_ptr<Seeder> seeder;
    try {
        seeder = std::make_unique<Seeder>(torrent, address);
    } catch (std::exception const& e) {
        FAIL() << "the seeder did not start (scripts/setup.sh installs it): " << e.what();
    }
    reactor_run run;
    scripted_task task(static_cast<int>(torrent.pieceCount()), torrent.infoHash());
    std::string why;
    EXPECT_TRUE(download_from(seeder->address(), seeder->port(), torrent, task, why)) << why << "\n" << seeder->log();
    EXPECT_EQ(task.downloading_peers, 0);  // released
}

TEST(peer_live_test, ActiveBtPeerIsUnchokedByAria2Seeder) { unchoked_by_seeder<support::Aria2Seeder>("127.0.0.2"); }

TEST(peer_live_test, ActiveBtPeerIsUnchokedByTransmissionSeeder) {
    unchoked_by_seeder<support::TransmissionSeeder>("127.0.0.3");
}

}  // namespace
}  // namespace libvelmora::peer::testing
