// A whole download from a real seeder on loopback: an active BitTorrent peer over
// network I/O's TCP connection, ticked every 20 ms as the scheduler does, downloads a
// torrent of two files (256 KiB pieces, a piece across the file border) into the scripted
// task: 20 MiB from aria2c, and 4 MiB from transmission-daemon (which answers requests in
// batches about every half second: with three requests in flight about 0.1 MiB/s, so the
// smaller torrent keeps the same checks to well under a minute). Every piece must pass
// its SHA-1 check, both files written from the blocks must equal the source files by
// sha1sum, and every request the task handed out must have ended exactly one way.
// A seeder that is missing or does not start fails the test.
#include "libvelmora/utility_torrent/torrent_info.hpp"

#include "../peer/doubles/bt_dial.hpp"
#include "peer_test_support.hpp"
#include "support/BtSeeders.hpp"

#include <filesystem>
#include <fstream>
#include <thread>

namespace libvelmora::peer::testing {
namespace {

// The two files' sizes; neither first size is a multiple of the 256 KiB piece.
struct torrent_sizes {
    std::size_t first_file;
    std::size_t whole;
};
constexpr torrent_sizes twenty_mib{12000000, 20u << 20};
constexpr torrent_sizes four_mib{2400000, 4u << 20};

support::TestTorrent::Options two_files(torrent_sizes sizes) {
    support::TestTorrent::Options o;
    o.name = "two";
    o.pieceLengthExponent = 18;
    o.files = {{"part1.bin", sizes.first_file}, {"part2.bin", sizes.whole - sizes.first_file}};
    o.seed = 7;
    return o;
}

std::string sha1sum_of(std::string const& path) {
    int rc = 0;
    std::string const out = support::runCommand("sha1sum '" + path + "' 2>&1", &rc);
    return rc == 0 ? out.substr(0, 40) : "sha1sum failed: " + out;
}

struct leech_result {
    bool complete = false;
    std::string why;
    double seconds = 0;
};

// Dials the seeder and ticks one bt_peer every 20 ms until the task holds every piece.
leech_result leech(std::string const& address, int port, scripted_task& task, std::chrono::seconds limit,
                   std::uint64_t ends[peer_common::request_end_kinds]) {
    static std::uint8_t const mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x31};
    global_info::get_instance()->build_peerid(mac, 6, 4322, 1, 2, 0, 0, false);
    leech_result res;
    auto const start = std::chrono::steady_clock::now();
    auto const deadline = start + limit;
    auto conn = dial_bt(address, port, deadline, res.why);
    if (!conn) return res;
    peer_ptr<bt_peer> peer(new bt_peer(peer_mode_active, conn, &task, bt_node(address, port)));
    while (!task.complete() && std::chrono::steady_clock::now() < deadline) {
        if (peer->do_run(nullptr, 0) < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    res.complete = task.complete();
    if (!res.complete)
        res.why = "state " + std::to_string(peer_link_peer::get_download_state(*peer)) + ", last error " +
                  std::to_string(peer->get_last_error()) + ", pieces " + std::to_string(task.verified());
    peer->release_req_queue(-1);
    for (int w = 0; w < peer_common::request_end_kinds; ++w)
        ends[w] = peer_link_peer::request_end_count(*peer, static_cast<peer_common::request_end>(w));
    return res;
}

// The files as the blocks lay them out, written under `dir`, against the source files.
void expect_files_equal_source(utility::torrent_info const& info, scripted_task const& task,
                               support::TestTorrent const& torrent, torrent_sizes sizes, std::string const& dir) {
    utility::file_storage const& fs = info.files();
    ASSERT_EQ(fs.num_files(), 2);
    std::uint64_t at = 0;
    for (int i = 0; i < fs.num_files(); ++i) {
        std::string const name = i == 0 ? "part1.bin" : "part2.bin";
        auto const size = static_cast<std::size_t>(fs.file_size(i));
        ASSERT_EQ(size, i == 0 ? sizes.first_file : sizes.whole - sizes.first_file);
        std::string const out = dir + "/" + name;
        std::ofstream(out, std::ios::binary).write(task.data().data() + at, static_cast<std::streamsize>(size));
        EXPECT_EQ(sha1sum_of(out), sha1sum_of(torrent.contentPath() + "/" + name)) << name;
        at += size;
    }
}

void expect_every_request_ended_once(scripted_task const& task, std::uint64_t const ends[]) {
    using e = peer_common;
    EXPECT_EQ(task.ledger_faults, 0);
    EXPECT_EQ(task.open_count(), 0u);
    std::uint64_t total = 0;
    for (int w = 0; w < e::request_end_kinds; ++w) total += ends[w];
    EXPECT_EQ(total, task.ledger.size());
    EXPECT_EQ(ends[e::end_answered], task.count(scripted_task::closed_by::written));
    EXPECT_EQ(ends[e::end_cancelled], task.count(scripted_task::closed_by::cancelled));
    EXPECT_EQ(ends[e::end_overtaken] + ends[e::end_late] + ends[e::end_window_time_out] + ends[e::end_released],
              task.count(scripted_task::closed_by::returned));
    std::printf("requests: %zu; answered %llu, overtaken %llu, late %llu, window time-out %llu, cancelled %llu, "
                "released %llu\n",
                task.ledger.size(), static_cast<unsigned long long>(ends[0]), static_cast<unsigned long long>(ends[1]),
                static_cast<unsigned long long>(ends[2]), static_cast<unsigned long long>(ends[3]),
                static_cast<unsigned long long>(ends[4]), static_cast<unsigned long long>(ends[5]));
}

template <class Seeder>
void download_whole_torrent(char const* address, torrent_sizes sizes, std::chrono::seconds limit) {
    support::TempHome home;
    support::TestTorrent torrent(two_files(sizes));
    boost::system::error_code ec;
    utility::torrent_info const info(torrent.torrentPath(), ec);
    ASSERT_TRUE(info.is_valid()) << ec.message();
    ASSERT_TRUE(info.is_multi_file());
    ASSERT_EQ(info.info_hash().to_string(), torrent.infoHash());
    std::unique_ptr<Seeder> seeder;
    try {
        seeder = std::make_unique<Seeder>(torrent, address);
    } catch (std::exception const& ex) {
        FAIL() << "the seeder did not start (scripts/setup.sh installs it): " << ex.what();
    }
    reactor_run run;
    scripted_task task(info);
    task.fill_all_buckets();
    std::uint64_t ends[peer_common::request_end_kinds] = {};
    leech_result const res = leech(seeder->address(), seeder->port(), task, limit, ends);
    ASSERT_TRUE(res.complete) << res.why << "\n" << seeder->log();
    std::printf("%s: %.1f s, %.2f MiB/s\n", address, res.seconds, sizes.whole / res.seconds / (1 << 20));
    EXPECT_EQ(task.hash_failures, 0);
    EXPECT_EQ(task.verified(), info.num_pieces());
    EXPECT_EQ(task.data(), torrent.content());
    support::TempDir out;
    expect_files_equal_source(info, task, torrent, sizes, out.path());
    expect_every_request_ended_once(task, ends);
}

TEST(peer_download_live, WholeTwoFileTorrentFromAria2Seeder) {
    download_whole_torrent<support::Aria2Seeder>("127.0.0.2", twenty_mib, std::chrono::seconds(200));
}

TEST(peer_download_live, WholeTwoFileTorrentFromTransmissionSeeder) {
    download_whole_torrent<support::TransmissionSeeder>("127.0.0.3", four_mib, std::chrono::seconds(240));
}

}  // namespace
}  // namespace libvelmora::peer::testing
