// The download task over a recording peers pool, manager and services: its states
// and the moves the task layer may ask for, the piece maps of a sub-file choice, the
// rate accounting and token buckets, the traffic record and the strategy front.
#include "libvelmora/downloader_scheduler/downloader_task.hpp"

#include "../downloader/doubles/fake_peer.hpp"
#include "../downloader/doubles/fake_peers_pool.hpp"
#include "../downloader/doubles/recording_services.hpp"
#include "scheduler_test_support.hpp"

#include "libvelmora/downloader/downloader_factory.hpp"
#include "libvelmora/downloader_scheduler/downloader_bit.hpp"
#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"
#include "libvelmora/downloader_scheduler/strategy_context.hpp"
#include "libvelmora/downloader_scheduler/strategy_facade.hpp"
#include "libvelmora/downloader_scheduler/strategy_stm.hpp"
#include "libvelmora/downloader_scheduler/strategy_zel.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/peer/bt_protocol.hpp"
#include "libvelmora/utility_torrent/announce_entry.hpp"
#include "support/LineRecorder.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace libvelmora::downloader::testing {
namespace {

std::string const task_ih("\x0a\xbc\x12\x34\x56\x78\x9a\xbc\xde\xf0\x01\x23\x45\x67\x89\xab\xcd\xef\x00\x11", 20);

// A piece map of n bits with the given bits set.
std::shared_ptr<utility::bitfield const> piece_map(int n, std::vector<int> const& set) {
    auto b = std::make_shared<utility::bitfield>(n);
    for (int i : set) b->set_bit(i);
    return b;
}
std::shared_ptr<utility::bitfield const> full_piece_map(int n) {
    auto b = std::make_shared<utility::bitfield>(n);
    for (int i = 0; i < n; ++i) b->set_bit(i);
    return b;
}

class downloader_task_fixture : public scheduler_test {
protected:
    downloader_task_fixture() { global_info::get_instance()->update_net_type(2); }
    ~downloader_task_fixture() override { global_info::get_instance()->update_net_type(2); }

    std::unique_ptr<downloader_task> make(int type = 10) { return std::make_unique<downloader_task>(task_ih, type); }
    static fake_peers_pool& pool(downloader_task& t) { return fake_pool_installer::of(t); }
    // A task of `size` bytes and `piece` bytes per piece with one chosen sub-file over all
    // of it, holding the pieces in `held`.
    std::unique_ptr<downloader_task> ready_task(std::uint64_t size, std::uint32_t piece, std::vector<int> held = {}) {
        auto t = make();
        t->init_task_param(size, piece, 100);
        int const n = int((size + piece - 1) / piece);
        t->update_task_item({download_info(0, 1281, 0, size, piece_map(n, held))});
        return t;
    }

    recording_manager manager_;
    recording_connectors connectors_;
    recording_bt_service bt_;
    fake_pool_installer pools_;
};

// ---- states --------------------------------------------------------------------------------

TEST_F(downloader_task_fixture, MagnetLifeFromMetadataToSeeding) {
    auto t = make(5);
    EXPECT_EQ(manager_.registered.size(), 1u);
    EXPECT_EQ(t->get_slide_window_start(), 0);
    EXPECT_EQ(t->download_torrent(L"http://127.0.0.1/x.torrent"), 0);
    EXPECT_EQ(t->get_state(), state_torrent);
    EXPECT_EQ(pool(*t).torrent_urls.size(), 1u);
    EXPECT_TRUE(t->if_join_new_peer());
    EXPECT_EQ(t->download_torrent(L"again"), state_torrent);  // only while idle
    EXPECT_EQ(pool(*t).torrent_urls.size(), 1u);

    // The metadata arrives (the task layer has no such task here and answers -1).
    EXPECT_EQ(t->on_downloaded_torrent("d", 1, "", "url", 1, task::torrent_dld_type(0)), -1);
    EXPECT_EQ(t->get_state(), state_idle);
    t->init_task_param(100, 64, 50);
    EXPECT_EQ(t->get_state(), state_inited);
    ASSERT_EQ(pool(*t).task_params.size(), 1u);
    EXPECT_EQ(pool(*t).task_params[0], std::make_pair(64u, 50u));
    t->update_task_item({download_info(0, 1281, 0, 100, piece_map(2, {}))});
    EXPECT_EQ(t->get_state(), state_ready);
    EXPECT_EQ(t->get_slide_window_start(), 16);
    t->manage(manage_start);
    EXPECT_EQ(t->get_state(), state_downloading);
    EXPECT_EQ(pool(*t).dispatch_starts.size(), 2u);  // the metadata fetch, then the content
    t->manage(manage_stop);
    EXPECT_EQ(t->get_state(), state_ready);
    EXPECT_EQ(connectors_.stops.size(), 1u);  // stopped unfinished: trackers told
    EXPECT_EQ(bt_.stops.size(), 1u);
    t.reset();
    EXPECT_EQ(manager_.unregistered.size(), 1u);
}

TEST_F(downloader_task_fixture, RequestsInTheWrongStateChangeNothing) {
    auto t = make();
    // Metadata results outside state 1 answer 0.
    EXPECT_EQ(t->on_downloaded_torrent("d", 1, "", "u", 1, task::torrent_dld_type(0)), 0);
    EXPECT_EQ(t->on_torrent_fail(1, 0, "", "u", 0), 0);
    // A zero piece length (or size, or metadata size) stays idle.
    t->init_task_param(100, 0, 10);
    t->init_task_param(0, 64, 10);
    t->init_task_param(100, 64, 0);
    EXPECT_EQ(t->get_state(), state_idle);
    // A choice before the task is inited is ignored; a write before downloading is -1.
    t->update_task_item({download_info(0, 1281, 0, 100, piece_map(2, {}))});
    EXPECT_EQ(t->get_piece_choosen(), 0);
    fake_peer p(2);
    char block[16] = {};
    EXPECT_EQ(t->write(&p, block, 0, 0, 16), -1);

    t->init_task_param(100, 64, 10);
    ASSERT_EQ(t->get_state(), state_inited);
    int const dispatches = manager_.dispatch_requests;
    t->manage(manage_start);  // state 2: only a dispatch request
    EXPECT_EQ(t->get_state(), state_inited);
    EXPECT_EQ(manager_.dispatch_requests, dispatches + 1);
    t->manage(manage_cmd_t(2));  // ignored, no dispatch
    EXPECT_EQ(manager_.dispatch_requests, dispatches + 1);
    EXPECT_TRUE(pool(*t).dispatch_starts.empty());
    t->init_task_param(200, 32, 10);  // not idle any more
    EXPECT_EQ(t->get_piece_len(), 64u);
}

TEST_F(downloader_task_fixture, StopWhileFetchingMetadataStopsThePoolAndGoesIdle) {
    auto t = make(5);
    t->download_torrent(L"http://127.0.0.1/x.torrent");
    t->manage(manage_stop);
    EXPECT_EQ(pool(*t).stop_tasks, 1);
    EXPECT_EQ(t->get_state(), state_idle);
    EXPECT_FALSE(t->if_join_new_peer());
}

TEST_F(downloader_task_fixture, RepeatedAnnounceUrlWidensItsFlags) {
    auto t = make();
    utility::announce_entry a("http://127.0.0.1:1/announce");
    a.origin = utility::announce_entry::source_torrent;
    utility::announce_entry b("udp://127.0.0.1:2");
    t->set_announce_entry({});
    EXPECT_TRUE(t->get_announce_entry().empty());
    t->set_announce_entry({a});
    utility::announce_entry a2("http://127.0.0.1:1/announce");
    a2.origin = utility::announce_entry::source_magnet_link;
    t->set_announce_entry({a2, b});
    auto const list = t->get_announce_entry();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].origin, utility::announce_entry::source_torrent | utility::announce_entry::source_magnet_link);
    EXPECT_EQ(list[1].url, "udp://127.0.0.1:2");
}

TEST_F(downloader_task_fixture, CompleteTaskSeedsAndMoreFilesGoBackToDownloading) {
    // 100 bytes in pieces of 64: the chosen first sub-file is piece 0, held.
    auto t = make();
    t->init_task_param(100, 64, 10);
    t->update_task_item({download_info(0, 1281, 0, 64, full_piece_map(1)), download_info(1, 0, 64, 36, piece_map(1, {}))});
    EXPECT_EQ(t->get_download_progress(), 1000);
    t->manage(manage_start);
    EXPECT_EQ(t->get_state(), state_completed);  // nothing left to fetch
    std::uint64_t down = 9, up = 9, left = 9;
    ASSERT_TRUE(t->get_task_stats(down, up, left));
    EXPECT_EQ(left, 36u);  // piece 1, the last, counts at its own length
    // Peer exchange adds nothing to a completed task.
    t->add_bt_pex_peer({{0x7F000002u, 6881}});
    EXPECT_TRUE(pool(*t).tmp_peers.empty());
    // More files chosen: back to downloading, started again.
    t->update_task_item({download_info(0, 1281, 0, 64, full_piece_map(1)), download_info(1, 1281, 64, 36, piece_map(1, {}))});
    EXPECT_EQ(t->get_state(), state_downloading);
    EXPECT_LT(t->get_download_progress(), 1000);
    t->add_bt_pex_peer({{0x7F000002u, 6881}});
    ASSERT_EQ(pool(*t).tmp_peers.size(), 1u);
    EXPECT_EQ(pool(*t).tmp_peers[0].first.public_ip_, 0x7F000002u);
    EXPECT_EQ(pool(*t).tmp_peers[0].second, utility::peer_link_node::source_pex);
}

TEST_F(downloader_task_fixture, WholeTaskHeldReportsNothingLeft) {
    auto t = ready_task(100, 64, {0, 1});
    std::uint64_t down = 0, up = 0, left = 7;
    ASSERT_TRUE(t->get_task_stats(down, up, left));
    EXPECT_EQ(left, 0u);
    auto fresh = make();
    left = 7;
    ASSERT_TRUE(fresh->get_task_stats(down, up, left));
    EXPECT_EQ(left, 7u);  // size unknown: not written
}

TEST_F(downloader_task_fixture, BitTorrentLinksTakeTheBitfieldOfTheTasksPieceCountWhileItLives) {
    using peer::bt_protocol;
    auto t = make();
    EXPECT_EQ(bt_protocol::bitfield_frame_limit(task_ih.data()), bt_protocol::max_frame) << "size not known yet";
    // 200,000 pieces and a shorter last one: 25,000 bitfield bytes behind a 5-byte head.
    t->init_task_param(std::uint64_t(199999) * 16384 + 100, 16384, 100);
    EXPECT_EQ(t->get_state(), state_inited);
    EXPECT_EQ(bt_protocol::bitfield_frame_limit(task_ih.data()), 25005u);
    t.reset();
    EXPECT_EQ(bt_protocol::bitfield_frame_limit(task_ih.data()), bt_protocol::max_frame);
}

// ---- maps ------------------------------------------------------------------------------------

struct map_case {
    char const* name;
    std::uint64_t size;
    std::vector<download_info> items;
    std::vector<int> have;
    std::vector<int> to_dld;
};

TEST_F(downloader_task_fixture, ChoiceBuildsHaveAndToDownloadMaps) {
    std::vector<map_case> const cases = {
        {"both parts of shared piece 1 held", 128,
         {download_info(0, 1281, 0, 100, full_piece_map(2)), download_info(1, 1281, 100, 28, full_piece_map(1))}, {0, 1}, {}},
        {"one part of shared piece 1 held", 128,
         {download_info(0, 1281, 0, 100, full_piece_map(2)), download_info(1, 1281, 100, 28, piece_map(1, {}))}, {0}, {1}},
        {"sub-file inside one piece, alone", 64, {download_info(0, 1281, 10, 54, full_piece_map(1))}, {}, {}},
        {"inside one piece, whole piece with its neighbour", 64,
         {download_info(0, 0, 0, 10, full_piece_map(1)), download_info(1, 1281, 10, 54, full_piece_map(1))}, {0}, {}},
        {"over pieces 2-4 held: own bit of piece 3 only", 448, {download_info(0, 1281, 150, 150, full_piece_map(3))},
         {3}, {}},
        {"over pieces 2-4 missing", 448, {download_info(0, 1281, 150, 150, piece_map(3, {}))}, {}, {2, 3, 4}},
        {"past the pieces: skipped", 128, {download_info(0, 1281, 100, 100, piece_map(2, {}))}, {}, {}},
    };
    for (map_case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = make();
        t->init_task_param(c.size, 64, 10);
        t->update_task_item(c.items);
        std::vector<int> have, to_dld;
        for (int i = 0; i < t->get_bit_total(); ++i) {
            if (t->get_bitfield().get_bit(i)) have.push_back(i);
            if (t->get_bf_to_dld().get_bit(i)) to_dld.push_back(i);
        }
        EXPECT_EQ(have, c.have);
        EXPECT_EQ(to_dld, c.to_dld);
        EXPECT_EQ(t->get_piece_choosen(), int(c.to_dld.size()));
    }
}

TEST_F(downloader_task_fixture, NothingChosenIsWholeAndDerivedValuesFollowTheMaps) {
    auto t = make();
    t->init_task_param(130, 64, 10);
    t->update_task_item({download_info(0, 0, 0, 130, piece_map(3, {0}))});
    EXPECT_EQ(t->get_piece_choosen(), 0);
    EXPECT_EQ(t->get_download_progress(), 1000);
    EXPECT_EQ(t->get_first_chosen_piece(), 3u);
    EXPECT_EQ(t->get_piece_count(), 3);
    EXPECT_EQ(t->get_piece_len(2u), 2u);
    EXPECT_EQ(t->get_piece_len(1u), 64u);
    EXPECT_EQ(t->get_percent_of_whole_file(), 333);
    EXPECT_FALSE(t->if_have_bit(3));
    EXPECT_TRUE(t->is_the_last_piece(2));

    t->update_task_item({download_info(0, 1281, 0, 130, piece_map(3, {0}))});
    EXPECT_EQ(t->get_first_chosen_piece(), 1u);
    EXPECT_EQ(t->get_next_piece_to_dld(0, 0), 1u);
    EXPECT_EQ(t->get_next_piece_to_dld(3, 0), 3u);
    EXPECT_EQ(t->get_next_piece_to_dld(0, 1), 1u);
    EXPECT_FALSE(t->if_piece_need_download(3));
    EXPECT_EQ(t->get_download_progress(), 0);

    // A long map with one piece to fetch: the scan skips clear words and bytes.
    auto big = make();
    big->init_task_param(300 * 64, 64, 10);
    big->update_task_item({download_info(0, 1281, 257 * 64 + 5, 10, nullptr)});
    EXPECT_EQ(big->get_next_piece_to_dld(0, 0), 257u);
    EXPECT_EQ(big->get_next_piece_to_dld(250, 0), 257u);
    EXPECT_EQ(big->get_next_piece_to_dld(257, 258), 257u);
    EXPECT_EQ(big->get_next_piece_to_dld(258, 0), 300u);
    EXPECT_EQ(big->get_next_piece_to_dld(0, 200), 200u);
    EXPECT_EQ(big->get_first_chosen_piece(), 257u);
}

// ---- rates, buckets, counts ---------------------------------------------------------------------

TEST_F(downloader_task_fixture, BlocksCountUnitsAndSplitAcrossChosenSubFiles) {
    auto t = make();
    t->init_task_param(200000, 65536, 10);
    // File 0 chosen [0, 50000), file 1 not chosen [50000, 100000), file 2 chosen [100000, 200000).
    t->update_task_item({download_info(0, 1281, 0, 50000, piece_map(1, {})), download_info(1, 0, 50000, 50000, piece_map(2, {})),
                         download_info(2, 1281, 100000, 100000, piece_map(3, {}))});
    t->download_rate_add(40000, 20000, 2);  // 10000 bytes in file 0, 10000 in file 1
    EXPECT_EQ(t->get_stat().get_normal_flux(), 2);
    EXPECT_EQ(t->get_sub_stat(0)->get_download_bytes(0), 10000u);
    EXPECT_EQ(t->get_sub_stat(1), nullptr);
    t->download_rate_add(95000, 16384, 1);  // 5000 in file 1, 11384 in file 2
    EXPECT_EQ(t->get_stat().get_ms_flux(), 1);
    EXPECT_EQ(t->get_sub_stat(2)->get_download_bytes(0), 11384u);
    EXPECT_EQ(t->get_sub_stat(0)->get_download_bytes(0), 10000u);
    EXPECT_EQ(t->get_stat().get_download_bytes(0), 36384u);
    EXPECT_EQ(t->get_download_rate(1), 0);
    // Out of order lists take the slow walk with the same result.
    auto u = make();
    u->init_task_param(200000, 65536, 10);
    u->update_task_item({download_info(2, 1281, 100000, 100000, piece_map(3, {})), download_info(0, 1281, 0, 50000, piece_map(1, {}))});
    u->download_rate_add(45000, 60000, 2);
    EXPECT_EQ(u->get_sub_stat(0)->get_download_bytes(0), 5000u);
    EXPECT_EQ(u->get_sub_stat(2)->get_download_bytes(0), 5000u);
}

TEST_F(downloader_task_fixture, HaltedTaskHandsOutTheHaltedBucketThenComesBack) {
    auto t = ready_task(1 << 20, 65536);
    t->manage(manage_start);
    ASSERT_EQ(t->get_state(), state_downloading);
    fake_peer p(16);
    p.have_all();
    utility::token_bucket* const normal = &t->get_token_bucket(token_task_download);
    EXPECT_EQ(t->get_task_max_download_token(), downloader_task::default_download_limit);

    libvelmora::logger::testing::line_recorder recorder;
    global_info::get_instance()->update_net_type(3);
    EXPECT_TRUE(t->is_downloading_halted());
    EXPECT_EQ(t->get_task_max_download_token(), 0u);
    utility::token_bucket& halted = t->get_token_bucket(token_task_download);
    EXPECT_NE(&halted, normal);
    EXPECT_EQ(halted.get_token_generate_rate(), 0u);
    EXPECT_EQ(t->alloc_requests_to_peer(&p, 8), 0);
    EXPECT_TRUE(p.add_reqs.empty());
    EXPECT_FALSE(t->if_upload(&p));
    // The diagnostic lines name the network, not the cache, as the reason.
    std::vector<std::string> halt_lines;
    for (auto const& [module, text] : recorder.lines())
        if (text.find("when ") != std::string::npos || text.find("halted") != std::string::npos)
            halt_lines.push_back(text);
    ASSERT_EQ(halt_lines.size(), 2u) << ::testing::PrintToString(recorder.lines());
    EXPECT_EQ(halt_lines[0].rfind("[downloader]get_task_download_token_bucket when network down|ih=", 0), 0u)
        << halt_lines[0];
    EXPECT_NE(halt_lines[1].find("downloading halted|"), std::string::npos) << halt_lines[1];
    EXPECT_NE(halt_lines[1].find("|reason=network down|"), std::string::npos) << halt_lines[1];

    global_info::get_instance()->update_net_type(2);
    EXPECT_EQ(&t->get_token_bucket(token_task_download), normal);
    EXPECT_GT(t->alloc_requests_to_peer(&p, 8), 0);
    EXPECT_FALSE(p.add_reqs.empty());
    EXPECT_EQ(&t->get_token_bucket(token_media_download), &t->get_ms_download_token_bucket());
    EXPECT_EQ(&t->get_token_bucket(token_task_upload), &t->get_task_upload_token_bucket());
}

// A pass asks a halted task for its bucket and its requests many times a second: each
// halt line is written once when the network goes down, not at every ask, and once
// more when it goes down again after being up.
TEST_F(downloader_task_fixture, HaltLinesAreWrittenOncePerNetworkDown) {
    auto t = ready_task(1 << 20, 65536);
    t->manage(manage_start);
    ASSERT_EQ(t->get_state(), state_downloading);
    fake_peer p(16);
    p.have_all();
    libvelmora::logger::testing::line_recorder recorder;
    auto count = [&recorder](char const* start) {
        int n = 0;
        for (auto const& [module, text] : recorder.lines()) n += text.rfind(start, 0) == 0 ? 1 : 0;
        return n;
    };
    char const* const bucket_line = "[downloader]get_task_download_token_bucket when network down|";
    char const* const alloc_line = "[downloader]alloc_requests_to_peer fail for downloading halted|";
    auto ask = [&] {
        for (int i = 0; i < 50; ++i) {
            t->get_token_bucket(token_task_download);
            t->alloc_requests_to_peer(&p, 8);
        }
    };
    for (int down = 1; down <= 2; ++down) {
        SCOPED_TRACE(down);
        global_info::get_instance()->update_net_type(3);
        ask();
        EXPECT_EQ(count(bucket_line), down) << ::testing::PrintToString(recorder.lines());
        EXPECT_EQ(count(alloc_line), down);
        global_info::get_instance()->update_net_type(2);
        ask();
        EXPECT_EQ(count(bucket_line), down);
        EXPECT_EQ(count(alloc_line), down);
    }
}

TEST_F(downloader_task_fixture, LimitsSectionsCountsAndTraffic) {
    auto t = make();
    t->set_task_download_token(0);
    EXPECT_EQ(t->get_task_max_download_token(), 0u);
    t->set_task_max_download_token(0);
    EXPECT_EQ(t->get_task_max_download_token(), 104857600u);
    t->set_task_max_download_token(5000);
    EXPECT_EQ(t->get_task_max_download_token(), 5000u);
    t->set_task_max_upload_token(0);
    EXPECT_EQ(t->get_task_upload_limit(), 2147483647u);

    advance_ms(250);
    t->record_task_section_cost_time(1);
    advance_ms(500);
    t->record_task_section_cost_time(1);
    t->record_task_section_cost_time(4);
    EXPECT_EQ(t->get_section_cost_time(1), 250);
    EXPECT_EQ(t->get_section_cost_time(2), -1);

    std::uint32_t const before = global_info::get_instance()->get_current_upload_peer_count();
    t->change_peer_count(true, 2);
    t->change_peer_count(false, 3);
    t->change_peer_count(true, -1);
    EXPECT_EQ(t->get_upload_peer_count(), 1);
    EXPECT_EQ(t->get_download_peer_count(), 3);
    EXPECT_EQ(global_info::get_instance()->get_current_upload_peer_count(), before + 1);
    t->change_peer_count(true, -1);

    EXPECT_EQ(t->get_spare_upload_peer_count(), -1);
    pool(*t).upload_allowed = true;
    EXPECT_GE(t->get_spare_upload_peer_count(), 0);

    fake_peer p;
    p.link.public_ip_ = 0x0A000005u;
    p.link.location = 7;
    p.link.transport = 1;
    t->update_peer_flux(&p, 100, 16385);
    t->update_peer_flux(&p, 50, 0);
    auto const& traffic = t->peer_traffic();
    ASSERT_EQ(traffic.size(), 1u);
    auto const entry = traffic.begin()->second;
    EXPECT_EQ(traffic.begin()->first, (std::int64_t(0x0A000005) << 32) + 7);
    EXPECT_EQ(entry.first, 16385);
    EXPECT_EQ(entry.second, 150);
    EXPECT_EQ(t->get_stat().get_upload_flux(), 2);
    t->record_ms_info(42);
    t->record_ms_info(42);
    EXPECT_EQ(t->media_servers().size(), 1u);
}

TEST_F(downloader_task_fixture, TickCopiesThePeersFiguresOnceReady) {
    auto t = ready_task(1 << 20, 65536);
    downloader_task_status s;
    for (int k = 0; k < 32; ++k) s.counters[std::size_t(k)] = 1;
    s.counters[17] = 3;  // 3 peers with 2 requests sent
    s.counters[24] = 2;
    t->change_peer_count(false, 4);
    t->do_run(s);
    auto const& block = t->task_status_block();
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[2], 4);       // the task's own count
    EXPECT_EQ(block[7], 0);       // not copied
    EXPECT_EQ(block[12], 2 + 254);  // received: 2*1 + 1*(2+4+...+128)
    EXPECT_EQ(block[13], 1 + 6 + 252);
}

// ---- the traffic record --------------------------------------------------------------------------

// The rate getters only read; the task's pass brings the meters up to date, so an idle
// record's rate decays second by second as a meter read every second does.
// The rate a query reads (the chosen sub-files' meters): the first block read a
// millisecond after it came counts over a whole second, not over that millisecond (it
// read 16,384,000); a task that finishes or is stopped reads 0 at once, not a rate
// decaying by a fifth a second for a minute.
TEST_F(downloader_task_fixture, TaskRateStartsFromWhatCameAndIsZeroOnceFinishedOrStopped) {
    std::uint64_t const size = 1 << 20;
    for (bool const finish : {true, false}) {
        SCOPED_TRACE(finish ? "finished" : "stopped");
        auto t = ready_task(size, 65536);
        t->manage(manage_start);
        ASSERT_EQ(t->get_state(), state_downloading);
        t->download_rate_add(0, 16384, 2);
        advance_ms(1);
        EXPECT_EQ(t->get_download_rate(), 16000);
        EXPECT_EQ(t->get_download_rate(0), 16000);
        // A steady 1,000,000 bytes a second, the pool refreshing the meters each pass.
        for (int pass = 0; pass < 30; ++pass) {
            t->download_rate_add(std::uint64_t(pass % 9) * 100000, 100000, 2);
            advance_ms(100);
            t->refresh_rates();
        }
        EXPECT_GT(t->get_download_rate(), 900000);
        if (finish)
            t->update_task_item({download_info(0, 1281, 0, size, full_piece_map(16))});
        else
            t->manage(manage_stop);
        EXPECT_EQ(t->get_state(), finish ? state_completed : state_ready);
        EXPECT_EQ(t->get_download_rate(), 0);
        EXPECT_EQ(t->get_download_rate(0), 0);
        EXPECT_EQ(t->get_peers_download_rate(), 0);
        for (int second = 0; second < 3; ++second) {
            advance_ms(1000);
            t->refresh_rates();
            EXPECT_EQ(t->get_download_rate(), 0) << second;
        }
    }
}

TEST_F(downloader_task_fixture, StatisticRatesAreReadsAndTheRefreshDecaysThem) {
    downloader_statistic s;
    libvelmora::utility::flux_statist each_second;
    s.download_rate_add(400'000, 2);
    s.upload_rate_add(100'000, 2);
    each_second.add(400'000, 2);
    advance_ms(1000);
    std::uint32_t const down = s.get_downrate();
    std::uint32_t const up = s.get_uprate();
    EXPECT_EQ(down, 400'000u);
    EXPECT_EQ(up, 100'000u);
    advance_ms(1000);
    // The reads a second ago closed no interval: both intervals span the two seconds.
    EXPECT_EQ(s.get_downrate(), 200'000u);
    EXPECT_EQ(s.get_uprate(), 50'000u);
    for (int second = 0; second < 6; ++second) {
        EXPECT_EQ(s.get_downrate(), each_second.get_average_flux()) << second;
        s.refresh_rates();
        advance_ms(1000);
    }
    EXPECT_LT(s.get_downrate(), down / 4);
    EXPECT_LT(s.get_uprate(), up / 4);
}

TEST_F(downloader_task_fixture, StatisticCountsUnitsAndKeepsTotalsAcrossResets) {
    downloader_statistic s;
    downloader_flux_info fresh;
    EXPECT_FALSE(s.query_task_flux_info(fresh));
    EXPECT_EQ(fresh.download + fresh.ms_download + fresh.normal_download + fresh.upload, 0u);

    s.download_rate_add(16384, 1);
    s.download_rate_add(1, 2);
    s.upload_rate_add(16385, 2);
    downloader_flux_info info;
    EXPECT_TRUE(s.query_task_flux_info(info));
    EXPECT_EQ(info.download, 2u);
    EXPECT_EQ(info.ms_download, 1u);
    EXPECT_EQ(info.normal_download, 1u);
    EXPECT_EQ(info.upload, 2u);

    EXPECT_EQ(s.get_download_bytes(1), 16384u);
    EXPECT_EQ(s.get_download_bytes(1), 0u);  // the per-kind read clears it
    EXPECT_EQ(s.get_download_bytes(0), 16385u);
    EXPECT_EQ(s.get_download_bytes(0), 16385u);
    EXPECT_EQ(s.get_inc_downbytes(), 16385u);
    EXPECT_EQ(s.get_inc_downbytes(), 0u);

    advance_ms(1500);
    s.download_rate_add(1000, 2);
    std::uint32_t const rate = s.get_downrate();
    EXPECT_GT(rate, 0u);
    s.reset_flux();
    EXPECT_EQ(s.get_download_subpiece(), 0);
    EXPECT_EQ(s.get_upload_flux(), 0);
    EXPECT_EQ(s.get_downrate(), rate);
    s.reset();
    EXPECT_EQ(s.get_downrate(), 0u);
    EXPECT_EQ(s.get_download_bytes(0), 17385u);
    EXPECT_EQ(s.get_inc_downbytes(), 17385u);
    EXPECT_EQ(s.flux_type_statistics(3, 5), 0);
    s.flux_type_statistics(9, 5);
    EXPECT_EQ(s.get_upload_flux(), 5);
}

// ---- the strategy front, the factory and the helpers ----------------------------------------------

TEST_F(downloader_task_fixture, FacadeOwnsOneOfEachKindWhateverTheType) {
    fake_peers_pool* p = nullptr;
    auto t = ready_task(1 << 20, 65536);
    p = &pool(*t);
    for (int type : {0, 7}) {
        strategy_facade f(p, t.get(), type);
        EXPECT_NE(dynamic_cast<strategy_stm*>(f.distribute()), nullptr);
        EXPECT_NE(dynamic_cast<strategy_zel*>(f.choose_peer()), nullptr);
        ASSERT_NE(f.context(), nullptr);
        EXPECT_EQ(f.context()->peer_interface(), p);
        EXPECT_EQ(f.context()->task_interface(), t.get());
        EXPECT_GT(f.get_slide_window_len(), 0u);
    }
    EXPECT_EQ(&strategy_factory::instance(), &strategy_factory::instance());
    // The request distribution keeps the base answers for what it does not decide.
    strategy_stm stm;
    EXPECT_EQ(stm.build_peers(nullptr), -1);
    EXPECT_FALSE(stm.if_upload(nullptr, nullptr));
    EXPECT_FALSE(stm.if_join_new_peer(nullptr));
    EXPECT_EQ(stm.get_dynamic_max_download_peer_count(nullptr), 0);

    EXPECT_EQ(short_ih("", 4), "");
    EXPECT_EQ(short_ih(task_ih, 4), "0ABC");
    EXPECT_EQ(offset_to_piece_idx(16383, 16384), 0u);
    EXPECT_EQ(offset_to_piece_idx(16384, 16384), 1u);
}

TEST_F(downloader_task_fixture, MakerBehindInitDownloaderMakesTasks) {
    auto previous = set_downloader_maker(make_downloader_task);
    std::unique_ptr<downloader_interface_for_task> t(init_downloader(task_ih, 10));
    set_downloader_maker(previous);
    ASSERT_NE(t, nullptr);
    auto* task = dynamic_cast<downloader_task*>(t.get());
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->get_task_type(), 10);
    EXPECT_EQ(task->get_infohash(), task_ih);
    EXPECT_EQ(pools_.made(), 1u);
}


TEST_F(downloader_task_fixture, FirstLadderRateIsForgottenWithTheKeptSettings) {
    // The +5 rule of the dynamic download-peer count keeps the need-more rate of its
    // first run; forgetting the kept settings forgets it too, so each test (or task set
    // up afresh) starts from the setting as it stands.
    auto t = ready_task(1 << 20, 65536);
    set_setting(1, 0, 2097152);
    int const without_bonus = t->facade()->get_dynamic_max_download_peer_count();
    set_setting(1, 1000000, 2097152);
    strategy_facade fresh(&pool(*t), t.get(), 0);
    EXPECT_EQ(fresh.get_dynamic_max_download_peer_count(), without_bonus + 5);
}

}  // namespace
}  // namespace libvelmora::downloader::testing
