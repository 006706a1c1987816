// Whole uploads to leechers on loopback that keep more requests in flight than the
// response queue takes: an active BitTorrent peer over network I/O's TCP connection,
// ticked every 20 ms as the scheduler does, dials the leecher and serves the scripted
// task's content. The leecher must get every block, byte for byte, without waiting out
// a request time-out:
//  - a Python stand-in (tests/support/python/pipelining_leecher.py) that keeps 100
//    requests in flight whatever the engine states, and reads "reqq" from the engine's
//    extended handshake;
//  - a transmission-daemon leecher (which takes connections from 127.x but never dials
//    them) with a 4 MiB torrent; a leecher that is missing or does not start fails.
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"

#include "../peer/doubles/bt_dial.hpp"
#include "peer_test_support.hpp"
#include "support/BtSeeders.hpp"
#include "support/PythonStandIn.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace libvelmora::peer::testing {
namespace {

// The "key value" lines of the stand-in's result file (empty until it is written).
std::map<std::string, std::string> result_lines(std::string const& path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string key, value;
    while (in >> key >> value) out[key] = value;
    return out;
}

TEST(peer_upload_pipelining_live, LeecherThatPipelinesAHundredRequestsGetsEveryBlockAndSeesReqq) {
    support::TempHome home;
    constexpr int pieces = 8;
    constexpr std::uint32_t piece_len = 262144;  // 128 blocks
    std::string content(pieces * piece_len, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
    scripted_task task(pieces, std::string(20, '\x5a'), piece_len);
    task.serve(content);
    task.have_all();
    support::PythonStandIn leecher("pipelining_leecher.py");
    std::string const result = leecher.file("result");
    ASSERT_NO_THROW(leecher.start({std::to_string(pieces), std::to_string(piece_len), std::to_string(piece_len),
                                   "100", result}));
    static std::uint8_t const mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x37};
    global_info::get_instance()->build_peerid(mac, 6, 4327, 1, 2, 0, 0, false);

    reactor_run run;
    // Generous: the content takes a few seconds at one block per pass; requests past the
    // queue that went unanswered would leave the stand-in waiting for ever.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    std::string why;
    auto conn = dial_bt("127.0.0.1", leecher.port(), deadline, why);
    ASSERT_TRUE(conn) << why;
    peer_ptr<bt_peer> peer(new bt_peer(peer_mode_active, conn, &task, bt_node("127.0.0.1", leecher.port())));
    peer->set_piece_len(piece_len);
    while (!std::filesystem::exists(result) && std::chrono::steady_clock::now() < deadline) {
        task.fill_all_buckets();
        fill_tokens(peer_link_peer::get_upload_bucket(*peer));
        if (peer->do_run(nullptr, 0) < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto r = result_lines(result);
    ASSERT_EQ(r["blocks"], "128") << "sent " << task.bytes_out << " bytes; last error " << peer->get_last_error()
                                  << "\n" << leecher.log();
    EXPECT_EQ(r["reqq"], "17");
    utility::hasher h(content.data(), static_cast<int>(content.size()));
    EXPECT_EQ(r["sha1"], utility::to_hex(h.final().to_string()));
    EXPECT_NE(r["chokes"], "0") << "the overrun was answered";
    // The first unchoke answers its interest; each choke of an overrun has its own.
    EXPECT_EQ(std::stoi(r["unchokes"]), std::stoi(r["chokes"]) + 1);
    std::printf("stand-in leecher: %s requests, %s pieces received, %s chokes\n", r["requests"].c_str(),
                r["pieces_received"].c_str(), r["chokes"].c_str());
}

TEST(peer_upload_pipelining_live, TransmissionLeecherGetsTheWholeFile) {
    support::TempHome home;
    support::TestTorrent::Options o;
    o.bytes = 4u << 20;  // 16 pieces of 256 KiB: 256 blocks
    o.pieceLengthExponent = 18;
    o.seed = 5;
    support::TestTorrent torrent(o);
    boost::system::error_code ec;
    utility::torrent_info const info(torrent.torrentPath(), ec);
    ASSERT_TRUE(info.is_valid()) << ec.message();
    std::unique_ptr<support::TransmissionLeecher> leecher;
    try {
        leecher = std::make_unique<support::TransmissionLeecher>(torrent, "127.0.0.4");
    } catch (std::exception const& ex) {
        FAIL() << "the leecher did not start (scripts/setup.sh installs it): " << ex.what();
    }
    static std::uint8_t const mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x36};
    global_info::get_instance()->build_peerid(mac, 6, 4325, 1, 2, 0, 0, false);

    reactor_run run;
    scripted_task task(info);
    task.serve(torrent.content());
    task.have_all();
    // Generous: transmission asks for its first block some 18 s after the connection;
    // the file then takes seconds at one block per pass, and some 400 s when requests
    // past the queue go unanswered.
    auto const start = std::chrono::steady_clock::now();
    auto const deadline = start + std::chrono::seconds(180);
    std::string why;
    auto conn = dial_bt(leecher->address(), leecher->port(), deadline, why);
    ASSERT_TRUE(conn) << why;
    peer_ptr<bt_peer> peer(new bt_peer(peer_mode_active, conn, &task, bt_node(leecher->address(), leecher->port())));
    peer->set_piece_len(static_cast<std::uint32_t>(info.piece_length()));
    bool whole = false;
    auto next_look = start;
    while (!whole && std::chrono::steady_clock::now() < deadline) {
        task.fill_all_buckets();
        fill_tokens(peer_link_peer::get_upload_bucket(*peer));
        if (peer->do_run(nullptr, 0) < 0) {
            // transmission ends the link once it holds everything.
            whole = leecher->complete();
            break;
        }
        if (task.bytes_out >= torrent.content().size() && std::chrono::steady_clock::now() >= next_look) {
            // Every block went out at least once: look at what transmission holds.
            whole = leecher->complete();
            next_look = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(whole) << "sent " << task.bytes_out << " of " << torrent.content().size() << " bytes in "
                       << seconds << " s; peer state " << peer_link_peer::get_download_state(*peer)
                       << ", last error " << peer->get_last_error() << "\n"
                       << leecher->torrentInfo() << leecher->log();
    std::printf("transmission leecher: %.1f s from the dial, %llu bytes sent\n", seconds,
                static_cast<unsigned long long>(task.bytes_out));
    EXPECT_TRUE(leecher->fileBytes() == torrent.content()) << "the downloaded file differs from the content";
}

}  // namespace
}  // namespace libvelmora::peer::testing
