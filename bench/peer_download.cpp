// The download side of a peer: add_req's duplicate scan and handle_msg_piece's match with
// 256 requests queued (a media server, 4 MiB pieces: one piece's sub-pieces), and one
// whole leech of a torrent from a real seeder at the scheduler's pace (a bt_peer over
// network I/O's TCP transmit, one pass every 20 ms), which bench/bt_leech.sh runs
// beside aria2c. The leech reads BT_LEECH_TORRENT (the .torrent path) and
// BT_LEECH_SEEDER (address:port); without them it is skipped.
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/peer_link/bt_peer.hpp"
#include "libvelmora/peer_link/zel_peer.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"

#include "lib/bt_live_run.hpp"

#include "../tests/Dransel/peer/doubles/bt_dial.hpp"
#include "../tests/Dransel/peer/doubles/link_pair.hpp"
#include "../tests/Dransel/peer/doubles/scripted_task.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace libvelmora::peer;
using libvelmora::peer::testing::link_pair;
using libvelmora::peer::testing::scripted_task;

constexpr std::uint32_t piece_4m = 4u << 20;
constexpr std::uint32_t subs = piece_4m / 16384;  // 256

struct media_server_with_queue {
    media_server_with_queue() : task(1, std::string(20, '\x22'), piece_4m), link(protocol_p2p) {
        libvelmora::utility::peer_link_node node;
        node.peer_type = libvelmora::utility::peer_link_node::type_media_server;
        node.set_peer_super_node(true);
        peer = new zel_peer(peer_mode_passive, link.a, &task, node);
        peer->set_piece_len(piece_4m);
        for (std::uint32_t i = 0; i < subs; ++i) peer->add_req(0, i * 16384, 16384);
    }
    ~media_server_with_queue() { peer->release(); }
    scripted_task task;
    link_pair link;
    zel_peer* peer;
};

void BM_AddReqDuplicateScan(benchmark::State& state) {
    media_server_with_queue m;
    std::uint32_t const last = (subs - 1) * 16384;
    for (auto _ : state) benchmark::DoNotOptimize(m.peer->add_req(0, last, 16384));  // -1 after a full scan
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddReqDuplicateScan);

// The last queued request is answered (a full scan), then queued again (add_req's scan).
void BM_PieceMatchAndRequeue(benchmark::State& state) {
    media_server_with_queue m;
    std::uint32_t const last = (subs - 1) * 16384;
    char* block = new char[16384];
    std::memset(block, 'b', 16384);
    peer_node piece(7);
    piece.set_index(0);
    piece.set_begin(last);
    piece.attach_payload(block, 16384);
    for (auto _ : state) {
        m.peer->handle_msg_piece(piece);
        m.peer->add_req(0, last, 16384);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PieceMatchAndRequeue);

// A block no request asks for: the whole queue is scanned and the block dropped.
void BM_PieceUnmatched(benchmark::State& state) {
    media_server_with_queue m;
    char* block = new char[16384];
    std::memset(block, 'b', 16384);
    peer_node piece(7);
    piece.set_index(1);
    piece.set_begin(0);
    piece.attach_payload(block, 16384);
    for (auto _ : state) m.peer->handle_msg_piece(piece);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PieceUnmatched);

// One whole download from the seeder the script started, one pass every 20 ms.
void BM_BtLeech(benchmark::State& state) {
    bench_support::bt_live_inputs in;
    if (!bench_support::read_bt_live_inputs(state, std::getenv("BT_LEECH_TORRENT"), std::getenv("BT_LEECH_SEEDER"),
                                            "BT_LEECH_TORRENT and BT_LEECH_SEEDER (address:port) are not set", in))
        return;
    std::string const& address = in.address;
    int const port = in.port;
    libvelmora::utility::torrent_info const& info = *in.info;
    static std::uint8_t const mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x32};
    libvelmora::global_info::get_instance()->build_peerid(mac, 6, 4323, 1, 2, 0, 0, false);
    libvelmora::peer::testing::reactor_run reactor;
    for (auto _ : state) {
        scripted_task task(info);
        task.fill_all_buckets();
        auto const start = std::chrono::steady_clock::now();
        auto const deadline = start + std::chrono::seconds(600);
        std::string why;
        auto conn = libvelmora::peer::testing::dial_bt(address, port, deadline, why);
        if (!conn) {
            state.SkipWithError(why.c_str());
            break;
        }
        bt_peer* peer = new bt_peer(peer_mode_active, conn, &task, libvelmora::peer::testing::bt_node(address, port));
        std::uint64_t passes = 0;
        while (!task.complete() && std::chrono::steady_clock::now() < deadline) {
            ++passes;
            if (peer->do_run(nullptr, 0) < 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bool const complete = task.complete();
        peer->release();
        if (!complete) {
            state.SkipWithError("the download did not complete");
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["passes_per_second"] = static_cast<double>(passes) / seconds;
        state.counters["hash_failures"] = task.hash_failures;
        state.SetBytesProcessed(static_cast<std::int64_t>(info.total_size()));
    }
}
BENCHMARK(BM_BtLeech)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
