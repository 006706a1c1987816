// An active BitTorrent peer over network I/O's TCP connection, ticked every 20 ms as
// the scheduler does, against real seeders on loopback (aria2c, transmission-daemon):
// it handshakes, takes the seeder's bitfield, declares interest and is unchoked. Also
// a scripted peer (tests/support/python/bt_bitfield_peer.py) whose bitfield is longer
// than the common frame bound, as a torrent of more than 163,800 pieces has.
#include "libvelmora/peer/bt_protocol.hpp"

#include "../peer/doubles/bt_dial.hpp"
#include "peer_test_support.hpp"
#include "support/BtSeeders.hpp"
#include "support/PythonStandIn.hpp"

#include <fstream>
#include <sstream>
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
    while (peer_link_peer::get_download_state(*peer) != dl_downloading && std::chrono::steady_clock::now() < deadline) {
        if (peer->do_run(nullptr, 0) < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool const ok = peer_link_peer::get_download_state(*peer) == dl_downloading;
    if (!ok)
        why = "state " + std::to_string(peer_link_peer::get_download_state(*peer)) + ", last error " +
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

std::string file_text(std::string const& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A task of 200,000 pieces has a 25,000-byte bitfield (a 25,005-byte frame), above the
// common 20,480-byte bound. Its links take that bitfield, as the task's metainfo sizes
// it, and request its pieces; a bitfield one byte longer is still refused and ends the
// link.
TEST(peer_live_test, BitfieldOfAPieceCountAboveTheCommonFrameBoundIsTakenOneByteMoreIsRefused) {
    static std::uint8_t const mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x32};
    global_info::get_instance()->build_peerid(mac, 6, 4323, 1, 2, 0, 0, false);
    support::TempHome home;
    reactor_run run;
    constexpr int pieces = 200000;
    std::string const ih(20, '\x5a');
    // What the scheduler's task registers once the metainfo gives its size and piece length.
    bt_protocol::set_task_pieces(ih, pieces);
    struct row {
        char const* name;
        int bitfield_bytes;
        bool taken;
    };
    for (row const r : {row{"the task's own bitfield", 25000, true}, row{"one byte longer", 25001, false}}) {
        SCOPED_TRACE(r.name);
        support::PythonStandIn remote("bt_bitfield_peer.py");
        std::string const record = remote.file("record");
        ASSERT_NO_THROW(remote.start({std::to_string(r.bitfield_bytes), record}));
        // 16-byte pieces keep the scripted task's content small; requests name 16 bytes.
        scripted_task task(pieces, ih, 16);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string why;
        auto conn = dial_bt("127.0.0.1", remote.port(), deadline, why);
        ASSERT_TRUE(conn) << why;
        peer_ptr<bt_peer> peer(new bt_peer(peer_mode_active, conn, &task, bt_node("127.0.0.1", remote.port())));
        // Ticked as the scheduler does, until the remote records a request or the link ends.
        while (std::chrono::steady_clock::now() < deadline) {
            if (peer->do_run(nullptr, 0) < 0 || conn->status() < 0) break;
            if (file_text(record).find("6 ") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::string const seen = file_text(record);
        if (r.taken) {
            EXPECT_EQ(peer_link_peer::get_download_state(*peer), dl_downloading) << "last error " << peer->get_last_error();
            EXPECT_EQ(peer->get_bitfield().count(), pieces);
            EXPECT_NE(seen.find("2\n"), std::string::npos) << "interested: " << seen;
            EXPECT_NE(seen.find("6 0 0 "), std::string::npos) << "the first piece requested: " << seen;
        } else {
            EXPECT_EQ(conn->status(), -1) << "the link ends on the refused frame";
            EXPECT_NE(peer_link_peer::get_download_state(*peer), dl_downloading);
            EXPECT_EQ(peer->get_bitfield().count(), 0);
            EXPECT_EQ(seen.find("6 "), std::string::npos) << seen;
        }
    }
    bt_protocol::forget_task(ih);
}

}  // namespace
}  // namespace libvelmora::peer::testing
