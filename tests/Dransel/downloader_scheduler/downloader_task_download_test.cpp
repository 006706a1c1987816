// A whole download through the download task: a local-torrent task of the task layer
// over real piece storage makes its download task through init_downloader (over a
// recording peers pool), 30 scripted peers deliver the blocks the request allocation
// gives them, one corrupt block's piece fails its check and is fetched again, and the
// finished task seeds and sends one "task_flux" report to a loopback recorder. Also the
// flux report's own rules, each in a fresh process (the deployment settings are read
// once per process).
#include "libvelmora/downloader_scheduler/downloader_task.hpp"

#include "../logger/fresh_process.hpp"
#include "../task/bt_torrent_fixture.hpp"
#include "../downloader/doubles/fake_peer.hpp"
#include "../downloader/doubles/fake_peers_pool.hpp"
#include "../downloader/doubles/recording_services.hpp"

#include "base/Clock.hpp"
#include "libvelmora/downloader/downloader_factory.hpp"
#include "libvelmora/file_io/cache.hpp"
#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/task/bt_task.hpp"
#include "libvelmora/task/bt_task_factory.hpp"
#include "libvelmora/task/persist_imp.hpp"
#include "libvelmora/task/task_container.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"
#include "libvelmora/utility/url.hpp"
#include "support/P2pNatDouble.hpp"
#include "support/RequestRecorder.hpp"
#include "support/TempDir.hpp"
#include "support/task_peer.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace libvelmora::downloader::testing {
namespace {

using namespace std::chrono_literals;
namespace fio = libvelmora::file_io;

std::string sha1sum(std::string const& path) {
    std::string out;
    std::string const cmd = "sha1sum '" + path + "' 2>/dev/null";
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out.substr(0, out.find(' '));
}

// The decoded "value" of a report target.
std::string decoded_value(std::string const& target) {
    auto const at = target.find("&value=");
    return at == std::string::npos ? std::string() : utility::url_decode(target.substr(at + 7));
}

std::vector<std::string> split(std::string const& s, char sep) {
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == sep) out.emplace_back();
        else out.back() += c;
    }
    return out;
}


// A local-torrent task of the task layer over real piece storage, in the container: two
// files of odd sizes whose boundary lies inside a piece.
struct local_torrent {
    explicit local_torrent(std::size_t a_size, std::size_t b_size) {
        std::filesystem::create_directories(ctrl());
        a = bt_test::random_bytes(a_size, 21);
        b = bt_test::random_bytes(b_size, 22);
        made = bt_test::make_torrent(dir.path() + "/src", "Top", {{"a.bin", a}, {"sub/b.bin", b}},
                                     dir.path() + "/two.torrent");
        utility::torrent_info const torrent(utility::UTF8toWSTRING(dir.path() + "/two.torrent"));
        made = made && torrent.is_valid();
        ih = torrent.info_hash().to_string();
        hex = utility::id2string(ih);
        piece_len = std::uint32_t(torrent.piece_length());
        content = a + b;
    }
    std::string ctrl() const { return dir.path() + "/ctrl/"; }
    std::string media() const { return dir.path() + "/media"; }
    std::string dat() const { return ctrl() + hex + ".dat"; }
    // Builds the task from a new record, gives it the torrent and puts it in the container.
    task::bt_task* add() {
        std::string const copy = ctrl() + hex + ".torrent";
        std::filesystem::copy_file(dir.path() + "/two.torrent", copy,
                                   std::filesystem::copy_options::overwrite_existing);
        auto* record = new task::persist_imp(task::task_type_local_torrent,
                                             utility::UTF8toWSTRING(dir.path() + "/two.torrent"),
                                             utility::UTF8toWSTRING(hex), utility::UTF8toWSTRING(dat()), L"",
                                             task::task_state_stopped, 3, "", L"");
        auto* bt = static_cast<task::bt_task*>(task::bt_task_factory::instance()->create_task(record));
        if (bt->set_torrent(utility::UTF8toWSTRING(copy), true) != 0 ||
            task::task_container::instance()->add_task(bt) != 0)
            return nullptr;
        return bt;
    }
    task::bt_task* find() const {
        return static_cast<task::bt_task*>(task::task_container::instance()->get_task(ih));
    }

    support::TempDir dir;
    std::string a, b, ih, hex, content;
    std::uint32_t piece_len = 0;
    bool made = false;
};

// Scripted peers holding everything: each pass the pool runs, every peer is given
// requests up to its window and delivers its oldest one.
struct peer_swarm {
    peer_swarm(downloader_task& t, int count) : task(t) {
        for (int i = 0; i < count; ++i) {
            peers.push_back(std::make_unique<fake_peer>(t.get_bit_total(), 4));
            peers.back()->have_all();
            peers.back()->link.public_ip_ = 0x7F000010u + std::uint32_t(i);
            fake_pool_installer::of(t).peers.push_back(peers.back().get());
        }
    }
    // Requests, then one delivery per peer (the block at `corrupt` spoilt once).
    void exchange(std::string const& content, std::uint32_t piece_len) {
        for (auto& p : peers) {
            int const free_slots = p->get_peer_properties(peer::property_free_req_slots);
            if (free_slots > 0) task.alloc_requests_to_peer(p.get(), std::uint32_t(free_slots));
        }
        for (auto& p : peers) {
            auto const next = std::find_if(p->outstanding.begin(), p->outstanding.end(),
                                           [&](block_request const& r) { return r.piece != held_back; });
            if (next == p->outstanding.end()) continue;
            block_request const r = *next;
            if (r.piece == watched) ++watched_written;
            p->drop(r);
            std::string block = content.substr(std::size_t(r.piece) * piece_len + r.offset, r.length);
            if (r == corrupt && !corrupted) {
                block[100] ^= 0x5A;
                corrupted = true;
            }
            ++delivered;
            if (task.write(p.get(), block.data(), r.piece, r.offset, r.length) < 0) ++failed_writes;
        }
    }
    std::size_t requested() const {
        std::size_t n = 0;
        for (auto const& p : peers) n += p->add_reqs.size();
        return n;
    }

    downloader_task& task;
    std::vector<std::unique_ptr<fake_peer>> peers;
    block_request corrupt{0xFFFFFFFFu, 0, 0};
    std::uint32_t held_back = 0xFFFFFFFFu;  // blocks of this piece stay with the peers
    std::uint32_t watched = 0xFFFFFFFFu;    // blocks of this piece written so far are counted
    int watched_written = 0;
    bool corrupted = false;
    int delivered = 0;
    int failed_writes = 0;
};

bool exists(std::string const& path) { return std::filesystem::exists(path); }

// The process's world: a temporary HOME whose settings name the recorder as the
// statistics server, a virtual clock, a running reporter and the recording services.
class downloader_task_report : public ::testing::Test {
protected:
    void start(std::string const& extra_ini = "") {
        recorder = std::make_unique<support::RequestRecorder>(200);
        std::string const documents = std::string(std::getenv("HOME")) + "/Documents";
        std::filesystem::create_directories(documents);
        std::ofstream(documents + "/kxkernel.ini")
            << "[deployment]\nstatistics_host=127.0.0.1\nstatistics_port=" << recorder->port() << "\n"
            << extra_ini;
        clock = new platform::VirtualClock();  // outlives every thread that sleeps on it
        platform::setClock(clock);
        utility::run_time();
        clock->advance(10s);
        reporter::report_init();
        clock->waitForSleepers(1);
        global_info::get_instance()->update_net_type(2);
        manager_ = std::make_unique<recording_manager>();
        connectors_ = std::make_unique<recording_connectors>();
        bt_ = std::make_unique<recording_bt_service>();
        pools_ = std::make_unique<fake_pool_installer>();
    }
    void TearDown() override {
        if (clock == nullptr) return;
        auto done = std::async(std::launch::async, [] { reporter::report_release(); });
        while (done.wait_for(1ms) != std::future_status::ready) clock->advance(100ms);
    }
    // Lets the reporter run through `ms` of engine time.
    void run_for(int ms) {
        for (int t = 0; t < ms; t += 100) {
            clock->advance(100ms);
            clock->waitForSleepers(1);
        }
    }
    // The report targets received once the reporter has had time to send `n`.
    std::vector<std::string> targets(std::size_t n) {
        run_for(300);
        std::vector<std::string> out;
        for (auto const& r : recorder->waitForRequests(n, n == 0 ? 300ms : 10s))
            out.push_back(support::requestTarget(r));
        return out;
    }

    support::TempHome home;
    std::unique_ptr<support::RequestRecorder> recorder;
    platform::VirtualClock* clock = nullptr;
    std::unique_ptr<recording_manager> manager_;
    std::unique_ptr<recording_connectors> connectors_;
    std::unique_ptr<recording_bt_service> bt_;
    std::unique_ptr<fake_pool_installer> pools_;

    // The download task of the n-th pool made.
    downloader_task& download_task(std::size_t n) {
        return static_cast<fake_peers_pool*>(manager_->registered.at(n))->task;
    }
    // Passes of the pool, the swarm and storage's checks until the task is in `state`.
    void drive(downloader_task& t, peer_swarm& swarm, std::string const& content, std::uint32_t piece_len,
               int state = state_completed) {
        for (int round = 0; round < 600 && t.get_state() != state; ++round) {
            fio::cache::instance().do_run();
            fake_pool_installer::of(t).pass();
            swarm.exchange(content, piece_len);
            clock->advance(250ms);
            clock->waitForSleepers(1);
        }
    }
};

TEST_F(downloader_task_report, LocalTorrentDownloadsFromThirtyPeersAndReportsOnce) {
    RUN_IN_FRESH_PROCESS();
    start();
    support::ScopedNat nat(3, htonl(0x0A000001));
    support::TempDir dir;
    std::filesystem::create_directories(dir.path() + "/ctrl");
    std::string const a = bt_test::random_bytes(1000003, 21);
    std::string const b = bt_test::random_bytes(600017, 22);
    ASSERT_TRUE(bt_test::make_torrent(dir.path() + "/src", "Top", {{"a.bin", a}, {"sub/b.bin", b}},
                                      dir.path() + "/two.torrent"));
    utility::torrent_info const torrent(utility::UTF8toWSTRING(dir.path() + "/two.torrent"));
    ASSERT_TRUE(torrent.is_valid());
    std::string const ih = torrent.info_hash().to_string();
    std::string const hex = utility::id2string(ih);
    std::uint32_t const piece_len = std::uint32_t(torrent.piece_length());
    std::string const content = a + b;

    auto previous_maker = set_downloader_maker(make_downloader_task);
    std::string const copy = dir.path() + "/ctrl/" + hex + ".torrent";
    std::filesystem::copy_file(dir.path() + "/two.torrent", copy);
    auto* record = new task::persist_imp(task::task_type_local_torrent, utility::UTF8toWSTRING(dir.path() + "/two.torrent"),
                                         utility::UTF8toWSTRING(hex),
                                         utility::UTF8toWSTRING(dir.path() + "/ctrl/" + hex + ".dat"), L"",
                                         task::task_state_stopped, 3, "", L"");
    auto* bt = static_cast<task::bt_task*>(task::bt_task_factory::instance()->create_task(record));
    ASSERT_EQ(bt->set_torrent(utility::UTF8toWSTRING(copy), true), 0);
    ASSERT_EQ(task::task_container::instance()->add_task(bt), 0);
    std::string const media = dir.path() + "/media";
    ASSERT_EQ(bt->set_subfiles({L"a.bin", L"sub//b.bin"}, utility::UTF8toWSTRING(media)), 0);
    ASSERT_EQ(bt->start({}, true), 0);

    ASSERT_EQ(pools_->made(), 1u);
    ASSERT_EQ(manager_->registered.size(), 1u);
    downloader_task* const dl = &static_cast<fake_peers_pool*>(manager_->registered[0])->task;
    ASSERT_NE(dl, nullptr);
    fake_peers_pool& pool = fake_pool_installer::of(*dl);
    ASSERT_EQ(dl->get_state(), state_downloading);
    ASSERT_EQ(pool.dispatch_status, dispatch_running);

    int const pieces = dl->get_bit_total();
    fio::update_free_memory(1ull << 30);
    peer_swarm swarm(*dl, 30);
    swarm.corrupt = block_request{3, 16384, 16384};
    drive(*dl, swarm, content, piece_len);
    ASSERT_EQ(dl->get_state(), state_completed);
    EXPECT_TRUE(swarm.corrupted);
    EXPECT_EQ(swarm.failed_writes, 0);
    EXPECT_EQ(dl->get_download_progress(), 1000);
    EXPECT_EQ(bt->get_download_progress(), 1000);
    EXPECT_EQ(int(pool.haves.size()), pieces);
    EXPECT_EQ(sha1sum(media + "/a.bin"), sha1sum(dir.path() + "/src/Top/a.bin"));
    EXPECT_EQ(sha1sum(media + "/sub/b.bin"), sha1sum(dir.path() + "/src/Top/sub/b.bin"));
    EXPECT_FALSE(sha1sum(media + "/a.bin").empty());
    EXPECT_EQ(connectors_->stops, std::vector<std::string>{ih});
    EXPECT_EQ(bt_->stops, std::vector<std::string>{ih});

    // Removing the task destroys the download task: nothing moved since the report.
    EXPECT_EQ(task::task_container::instance()->release_and_erase_task(ih, false), 0);
    EXPECT_EQ(manager_->unregistered.size(), 1u);
    set_downloader_maker(previous_maker);

    auto const sent = targets(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind("/vnoV/task_flux?rprotocol=1&", 0), 0u) << sent[0];
    auto const fields = split(decoded_value(sent[0]), '|');
    ASSERT_EQ(fields.size(), 16u) << sent[0];
    EXPECT_EQ(fields[0], "2");
    EXPECT_EQ(fields[1], "10.0.0.1");
    EXPECT_EQ(fields[2], hex);
    EXPECT_EQ(fields[3], "10");
    EXPECT_EQ(fields[4], std::to_string(piece_len));
    EXPECT_GE(std::stoul(fields[6]), (content.size() + 16383) / 16384);  // ordinary units, one refetch
    EXPECT_EQ(fields[14], "0");  // completed, no longer downloading
    EXPECT_EQ(fields[15], "2");  // finished
    EXPECT_EQ(targets(2).size(), 1u);  // and nothing more
}


TEST_F(downloader_task_report, FluxReportNeedsTrafficAndAWholeSecondAndEncodesItsValues) {
    RUN_IN_FRESH_PROCESS();
    start();
    std::string const ui = "1.0 beta&x=1";
    global_info::get_instance()->set_ui_version(ui.data(), ui.size());
    std::string const ih(20, '\x42');
    {
        // Nothing moved: no report, even when the task is destroyed.
        downloader_task idle(ih, 5);
        idle.init_task_param(1 << 20, 65536, 10);
        idle.update_task_item({download_info(0, 1281, 0, 1 << 20, nullptr)});
        idle.manage(manage_start);
        clock->advance(5s);
        idle.record_task_flux(flux_event_periodic);
    }
    EXPECT_TRUE(targets(0).empty());

    downloader_task t(ih, 5);
    t.init_task_param(1 << 20, 65536, 10);
    t.update_task_item({download_info(0, 1281, 0, 1 << 20, nullptr)});
    t.manage(manage_start);
    // Under a second since the start: the counters are cleared, nothing is sent.
    t.download_rate_add(0, 20000, 2);
    clock->advance(500ms);
    t.record_task_flux(flux_event_periodic);
    EXPECT_EQ(t.get_stat().get_normal_flux(), 0);
    EXPECT_TRUE(targets(0).empty());
    // The timer restarted there: two whole seconds later one block's units are sent.
    t.download_rate_add(16384, 16384, 2);
    t.download_rate_add(32768, 1, 1);
    t.upload_rate_add(100, 2);
    clock->advance(2s);
    t.record_task_flux(flux_event_paused);
    auto const sent = targets(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("&ver=1.0+beta%26x%3D1&"), std::string::npos) << sent[0];
    auto const fields = split(decoded_value(sent[0]), '|');
    ASSERT_EQ(fields.size(), 16u) << sent[0];
    EXPECT_EQ(fields[1], "0.0.0.0");          // no NAT address known
    EXPECT_EQ(fields[3], "5");
    EXPECT_EQ(fields[5], "1");                // media-server units
    EXPECT_EQ(fields[6], "1");                // ordinary units
    EXPECT_EQ(fields[7], "1");                // upload units
    EXPECT_EQ(fields[8], std::to_string(2 * 16384 / 2));
    EXPECT_EQ(fields[9], std::to_string(16384 / 2));
    EXPECT_EQ(fields[14], "1");
    EXPECT_EQ(fields[15], "0");
    EXPECT_EQ(fake_pool_installer::of(t).conn_reports, 1);
}


TEST_F(downloader_task_report, PieceSharedWithAnUnchosenFileCompletesTheChosenOneAndARestartFetchesNothing) {
    RUN_IN_FRESH_PROCESS();
    start();
    fio::update_free_memory(1ull << 30);
    local_torrent lt(100003, 70001);  // pieces of 32 KiB: piece 3 holds a's end and b's start
    ASSERT_TRUE(lt.made);
    ASSERT_EQ(lt.piece_len, 32768u);
    auto previous_maker = set_downloader_maker(make_downloader_task);
    task::bt_task* bt = lt.add();
    ASSERT_NE(bt, nullptr);
    ASSERT_EQ(bt->set_subfiles({L"a.bin"}, utility::UTF8toWSTRING(lt.media())), 0);
    ASSERT_EQ(bt->start({}, true), 0);
    downloader_task& dl = download_task(0);
    {
        peer_swarm swarm(dl, 5);
        drive(dl, swarm, lt.content, lt.piece_len);
    }
    ASSERT_EQ(dl.get_state(), state_completed);
    // Piece 3 came back with status 1: finished for the scheduler, not held, yet the
    // task layer was told and its record marks the chosen file whole.
    EXPECT_FALSE(dl.if_have_bit(3));
    EXPECT_FALSE(dl.if_piece_need_download(3));
    EXPECT_TRUE(dl.if_have_bit(2));
    EXPECT_EQ(fake_pool_installer::of(dl).haves, (std::vector<std::uint32_t>{0, 1, 2}));
    ASSERT_FALSE(task::task_peer::get_torrent_files(*bt).empty());
    auto const& a_bits = *task::task_peer::get_torrent_files(*bt)[0].bits;
    EXPECT_EQ(a_bits.count(), a_bits.size());
    EXPECT_EQ(sha1sum(lt.media() + "/a.bin"), sha1sum(lt.dir.path() + "/src/Top/a.bin"));
    EXPECT_FALSE(exists(lt.media() + "/a.bin.qv!"));

    // A restart from the record: the chosen file is complete under its final name and
    // the new download task fetches nothing.
    task::task_container::release();
    fio::remove(lt.ih, false);
    task::task_container::instance()->load_task(utility::UTF8toWSTRING(lt.ctrl()));
    ASSERT_EQ(manager_->registered.size(), 2u);
    downloader_task& again = download_task(1);
    EXPECT_EQ(again.get_state(), state_completed);
    fake_peer p(again.get_bit_total());
    p.have_all();
    EXPECT_EQ(again.alloc_requests_to_peer(&p, 8), 0);
    EXPECT_TRUE(p.add_reqs.empty());
    EXPECT_EQ(sha1sum(lt.media() + "/a.bin"), sha1sum(lt.dir.path() + "/src/Top/a.bin"));
    EXPECT_FALSE(exists(lt.media() + "/a.bin.qv!"));
    task::task_container::release();
    fio::remove(lt.ih, false);
    set_downloader_maker(previous_maker);
}

// A peer that spoils every block makes three pieces fail and is refused; a block of it
// still in flight then lands in a piece an honest peer finishes. That piece fails too,
// but the refused peer explains it: the honest one is counted for nothing (it used to
// take a failure for each such piece, and the third refused it).
TEST_F(downloader_task_report, APieceSpoiltByARefusedPeerCountsNotAgainstTheHonestPeerThatFinishesIt) {
    RUN_IN_FRESH_PROCESS();
    start();
    fio::update_free_memory(1ull << 30);
    local_torrent lt(100003, 70001);  // pieces of two 16 KiB blocks
    ASSERT_TRUE(lt.made);
    auto previous_maker = set_downloader_maker(make_downloader_task);
    task::bt_task* bt = lt.add();
    ASSERT_NE(bt, nullptr);
    ASSERT_EQ(bt->set_subfiles({L"a.bin", L"sub//b.bin"}, utility::UTF8toWSTRING(lt.media())), 0);
    ASSERT_EQ(bt->start({}, true), 0);
    downloader_task& dl = download_task(0);
    fake_peers_pool& pool = fake_pool_installer::of(dl);

    fake_peer liar(dl.get_bit_total(), 4);
    liar.have_all();
    liar.link.public_ip_ = 0x7F000004u;
    pool.peers.push_back(&liar);
    // By value: the request is dropped from the liar's list before it is written.
    auto spoilt = [&](block_request const r) {
        std::string block = lt.content.substr(std::size_t(r.piece) * lt.piece_len + r.offset, r.length);
        block[0] ^= 0x5A;
        liar.drop(r);
        return dl.write(&liar, block.data(), r.piece, r.offset, r.length);
    };
    // The liar alone, one spoilt block a pass, until three pieces failed.
    for (int round = 0; round < 600 && dl.get_failed_piece_count(liar.link.public_ip_) <
                                           downloader_task::failed_pieces_refused;
         ++round) {
        int const free_slots = liar.get_peer_properties(peer::property_free_req_slots);
        if (free_slots > 0) dl.alloc_requests_to_peer(&liar, std::uint32_t(free_slots));
        if (!liar.outstanding.empty()) ASSERT_GE(spoilt(liar.outstanding.front()), 0);
        fio::cache::instance().do_run();
        pool.pass();
        clock->advance(250ms);
        clock->waitForSleepers(1);
    }
    ASSERT_EQ(dl.get_failed_piece_count(liar.link.public_ip_), downloader_task::failed_pieces_refused);
    // Its link closes: the first block of a piece, in flight, is written; the other
    // requests come back.
    auto const in_flight = std::find_if(liar.outstanding.begin(), liar.outstanding.end(),
                                        [](block_request const& r) { return r.offset == 0; });
    ASSERT_NE(in_flight, liar.outstanding.end());
    std::uint32_t const spoilt_piece = in_flight->piece;
    ASSERT_GE(spoilt(*in_flight), 0);
    for (block_request const& r : std::vector<block_request>(liar.outstanding)) {
        liar.drop(r);
        dl.return_request(&liar, r.piece, r.offset, r.length);
    }
    pool.peers.erase(std::remove(pool.peers.begin(), pool.peers.end(), &liar), pool.peers.end());

    peer_swarm honest(dl, 1);
    drive(dl, honest, lt.content, lt.piece_len);
    ASSERT_EQ(dl.get_state(), state_completed) << "the honest peer alone fetches again every piece that failed";
    fake_peer const& peer = *honest.peers[0];
    EXPECT_NE(std::find(peer.add_reqs.begin(), peer.add_reqs.end(), block_request{spoilt_piece, 16384, 16384}),
              peer.add_reqs.end())
        << "the honest peer finished the spoilt piece";
    EXPECT_NE(std::find(peer.add_reqs.begin(), peer.add_reqs.end(), block_request{spoilt_piece, 0, 16384}),
              peer.add_reqs.end())
        << "the spoilt piece failed its check and was fetched again whole";
    EXPECT_EQ(dl.get_failed_piece_count(peer.link.public_ip_), 0);
    task::task_container::release();
    fio::remove(lt.ih, false);
    set_downloader_maker(previous_maker);
}

TEST_F(downloader_task_report, FileRecoveredAfterAKillKeepsItsFinalNameThroughRestartAndChoice) {
    RUN_IN_FRESH_PROCESS();
    start();
    fio::update_free_memory(1ull << 30);
    local_torrent lt(100003, 70001);
    ASSERT_TRUE(lt.made);
    auto previous_maker = set_downloader_maker(make_downloader_task);
    task::bt_task* bt = lt.add();
    ASSERT_NE(bt, nullptr);
    ASSERT_EQ(bt->set_subfiles({L"a.bin"}, utility::UTF8toWSTRING(lt.media())), 0);
    ASSERT_EQ(bt->start({}, true), 0);
    downloader_task& dl = download_task(0);
    std::string const record_copy = lt.dir.path() + "/record.snapshot";
    {
        // Pieces 1 to 3 are written, checked and recorded; then piece 0's blocks reach
        // storage, which checks it and names a.bin final, and its verdict never reaches
        // the task: what the record holds then is what a process killed there leaves.
        peer_swarm swarm(dl, 5);
        swarm.held_back = 0;
        for (int round = 0; round < 600 && !(dl.if_have_bit(1) && dl.if_have_bit(2) && !dl.if_piece_need_download(3));
             ++round) {
            fio::cache::instance().do_run();
            fake_pool_installer::of(dl).pass();
            swarm.exchange(lt.content, lt.piece_len);
            clock->advance(250ms);
            clock->waitForSleepers(1);
        }
        ASSERT_TRUE(dl.if_piece_need_download(0));
        swarm.held_back = 0xFFFFFFFFu;
        swarm.watched = 0;
        for (int round = 0; round < 100 && swarm.watched_written < 2; ++round) swarm.exchange(lt.content, lt.piece_len);
        ASSERT_EQ(swarm.watched_written, 2);
        for (int i = 0; i < 5; ++i) fio::cache::instance().do_run();
        ASSERT_NE(dl.get_state(), state_completed);
    }
    ASSERT_TRUE(exists(lt.media() + "/a.bin"));
    std::filesystem::copy_file(lt.dat(), record_copy);

    // The kill: nothing more is recorded; the pending verdicts and the other file go.
    task::task_container::release();
    fio::cache::instance().delete_file_cache(lt.ih);
    fio::remove(lt.ih, false);
    std::filesystem::copy_file(record_copy, lt.dat(), std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(lt.dat() + ".bak");
    std::filesystem::remove(lt.media() + "/sub/b.bin.qv!");
    std::filesystem::remove(lt.media() + "/sub/b.bin");

    // The restart finds a.bin complete under its final name; a file choice follows.
    task::task_container::instance()->load_task(utility::UTF8toWSTRING(lt.ctrl()));
    task::bt_task* again = lt.find();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(exists(lt.media() + "/a.bin"));
    ASSERT_EQ(again->set_subfiles({L"a.bin", L"sub//b.bin"}, utility::UTF8toWSTRING(lt.media())), 0);
    ASSERT_EQ(again->start({}, true), 0);
    ASSERT_EQ(manager_->registered.size(), 2u);
    downloader_task& dl2 = download_task(1);
    {
        peer_swarm swarm(dl2, 5);
        drive(dl2, swarm, lt.content, lt.piece_len);
    }
    EXPECT_EQ(dl2.get_state(), state_completed);
    EXPECT_EQ(sha1sum(lt.media() + "/a.bin"), sha1sum(lt.dir.path() + "/src/Top/a.bin"));
    EXPECT_EQ(sha1sum(lt.media() + "/sub/b.bin"), sha1sum(lt.dir.path() + "/src/Top/sub/b.bin"));
    EXPECT_FALSE(exists(lt.media() + "/a.bin.qv!"));
    EXPECT_FALSE(exists(lt.media() + "/a.1.bin"));
    task::task_container::release();
    fio::remove(lt.ih, false);
    set_downloader_maker(previous_maker);
}

}  // namespace
}  // namespace libvelmora::downloader::testing
