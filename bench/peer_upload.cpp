// The upload side of a peer: process_resp_queue serving one piece with 17 requests
// queued, calculate_marks over 1,000 peers, and one whole seed of a torrent to a real
// leecher at the scheduler's pace (a bt_peer over network I/O's TCP transmit, one pass
// every 20 ms), which bench/bt_seed.sh runs beside an aria2c seeder, and one seed to a
// transmission and an aria2c leecher side by side (bench/bt_seed_pair.sh). The seeds read
// BT_SEED_TORRENT (the .torrent path), BT_SEED_FILES (the content files, ":"-separated,
// in torrent order) and BT_SEED_LEECHER (address:port) or BT_SEED_LEECHERS (two,
// ","-separated); without them they are skipped.
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/peer_link/bt_peer.hpp"
#include "libvelmora/peer_link/zel_peer.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"

#include "lib/bt_live_run.hpp"

#include "../tests/Dransel/peer/doubles/bt_dial.hpp"
#include "../tests/Dransel/peer/doubles/link_pair.hpp"
#include "../tests/Dransel/peer/doubles/scripted_task.hpp"
#include "../tests/Dransel/peer_link/peer_link_peer.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace libvelmora::peer;
using libvelmora::peer::testing::fill_tokens;
using libvelmora::peer::testing::link_pair;
using libvelmora::peer::testing::scripted_task;

peer_node request(std::uint32_t index, std::uint32_t begin) {
    peer_node n(6);
    n.set_index(index);
    n.set_begin(begin);
    n.set_length(16384);
    return n;
}

// Each pass serves the front request (a read and a piece message), then the request is
// queued again and the piece dropped from the send queue, so 17 stay queued.
void BM_ProcessRespQueue17(benchmark::State& state) {
    scripted_task task(32, std::string(20, '\x33'), 262144);
    task.serve(std::string(32u * 262144u, 's'));
    task.have_all();
    link_pair link(protocol_bt);
    libvelmora::utility::peer_link_node node;
    node.peer_type = libvelmora::utility::peer_link_node::type_bt_peer;
    auto* peer = new bt_peer(peer_mode_passive, link.a, &task, node);
    peer->set_piece_len(262144);
    peer->set_ctl_cmd(1, 0);
    for (std::uint32_t i = 0; i < 17; ++i) peer->handle_msg_request(request(i, 0));
    for (auto _ : state) {
        fill_tokens(task.limiter.global_upload);
        fill_tokens(task.get_token_bucket(libvelmora::downloader::token_task_upload));
        fill_tokens(peer_link_peer::get_upload_bucket(*peer));
        peer->process_resp_queue();
        peer->release_req_queue(7);
        peer->handle_msg_request(request(5, 16384));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 16384);
    peer->release();
}
BENCHMARK(BM_ProcessRespQueue17);

// 1,000 BitTorrent peers of one task, a quarter of them unchoked, before their bitfields.
void BM_CalculateMarks1000(benchmark::State& state) {
    scripted_task task(64);
    for (int i = 0; i < 32; ++i) task.bits.set_bit(i);
    std::vector<std::unique_ptr<link_pair>> links;
    std::vector<bt_peer*> peers;
    std::string const all(8, '\xFF');
    for (int i = 0; i < 1000; ++i) {
        links.push_back(std::make_unique<link_pair>(protocol_bt));
        libvelmora::utility::peer_link_node node;
        node.peer_type = libvelmora::utility::peer_link_node::type_bt_peer;
        auto* p = new bt_peer(peer_mode_passive, links.back()->a, &task, node);
        if (i % 4 == 1) p->set_ctl_cmd(1, 0);
        peers.push_back(p);
    }
    for (auto _ : state)
        for (auto* p : peers) benchmark::DoNotOptimize(p->calculate_marks());
    state.SetItemsProcessed(state.iterations() * 1000);
    for (auto* p : peers) p->release();
}
BENCHMARK(BM_CalculateMarks1000);

std::vector<std::string> split_paths(char const* list) {
    std::vector<std::string> out;
    std::string s(list);
    std::size_t from = 0;
    while (from <= s.size()) {
        auto const colon = s.find(':', from);
        out.push_back(s.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    return out;
}

// One whole seed to the leecher the script started, one pass every 20 ms, until the
// leecher closes the link; the time runs to the last piece sent.
void BM_BtSeed(benchmark::State& state) {
    char const* files = std::getenv("BT_SEED_FILES");
    bench_support::bt_live_inputs in;
    if (!bench_support::read_bt_live_inputs(
            state, files ? std::getenv("BT_SEED_TORRENT") : nullptr, std::getenv("BT_SEED_LEECHER"),
            "BT_SEED_TORRENT, BT_SEED_FILES and BT_SEED_LEECHER (address:port) are not set", in))
        return;
    std::string const& address = in.address;
    int const port = in.port;
    libvelmora::utility::torrent_info const& info = *in.info;
    static std::uint8_t const mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x45};
    libvelmora::global_info::get_instance()->build_peerid(mac, 6, 4324, 1, 2, 0, 0, false);
    libvelmora::peer::testing::reactor_run reactor;
    for (auto _ : state) {
        scripted_task task(info);
        task.have_all();
        if (!task.serve_files(split_paths(files))) {
            state.SkipWithError("the content files do not read");
            break;
        }
        auto const start = std::chrono::steady_clock::now();
        auto const deadline = start + std::chrono::seconds(600);
        std::string why;
        auto conn = libvelmora::peer::testing::dial_bt(address, port, deadline, why);
        if (!conn) {
            state.SkipWithError(why.c_str());
            break;
        }
        bt_peer* peer = new bt_peer(peer_mode_active, conn, &task, libvelmora::peer::testing::bt_node(address, port));
        peer->set_piece_len(static_cast<std::uint32_t>(info.piece_length()));
        std::uint64_t passes = 0;
        std::uint64_t last_total = 0;
        auto last_piece = start;
        std::uint64_t passes_at_last_piece = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            ++passes;
            fill_tokens(task.limiter.global_upload);
            fill_tokens(task.get_token_bucket(libvelmora::downloader::token_task_upload));
            fill_tokens(peer_link_peer::get_upload_bucket(*peer));
            if (peer->do_run(nullptr, 0) < 0) break;
            if (task.bytes_out != last_total) {
                last_total = task.bytes_out;
                last_piece = std::chrono::steady_clock::now();
                passes_at_last_piece = passes;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        double const seconds = std::chrono::duration<double>(last_piece - start).count();
        peer->release();
        if (last_total < static_cast<std::uint64_t>(info.total_size()) || seconds <= 0) {
            state.SkipWithError("the leecher did not get the whole content");
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["passes_per_second"] = static_cast<double>(passes_at_last_piece) / seconds;
        state.counters["bytes_sent"] = static_cast<double>(last_total);
        state.SetBytesProcessed(static_cast<std::int64_t>(last_total));
    }
}
BENCHMARK(BM_BtSeed)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// One seed to two leechers side by side (BT_SEED_LEECHERS: "address:port,address:port"),
// one peer each, both ticked in the same pass every 20 ms, until each leecher, whole,
// has closed its link. Each leecher's time runs from the pass its peer sent the first
// block to the last pass it sent one (a transmission leecher asks for its first block
// some 18 s after the connection). Counters: each leecher's rate (bytes_per_second_0,
// _1), the bytes sent to it (bytes_sent_0, _1: more than the content when blocks went
// twice), its wait for the first request (first_block_after_0, _1, seconds) and the
// passes a second.
void BM_BtSeedPair(benchmark::State& state) {
    char const* files = std::getenv("BT_SEED_FILES");
    char const* list = std::getenv("BT_SEED_LEECHERS");
    std::string const endpoints = list ? list : "";
    auto const comma = endpoints.find(',');
    bench_support::bt_live_inputs in[2];
    char const* const unset = "BT_SEED_TORRENT, BT_SEED_FILES and BT_SEED_LEECHERS (two address:port) are not set";
    std::string const first = endpoints.substr(0, comma);
    std::string const second = comma == std::string::npos ? "" : endpoints.substr(comma + 1);
    char const* torrent = files ? std::getenv("BT_SEED_TORRENT") : nullptr;
    if (!bench_support::read_bt_live_inputs(state, torrent, first.c_str(), unset, in[0]) ||
        !bench_support::read_bt_live_inputs(state, torrent, second.c_str(), unset, in[1]))
        return;
    libvelmora::utility::torrent_info const& info = *in[0].info;
    auto const total = static_cast<std::uint64_t>(info.total_size());
    static std::uint8_t const mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x46};
    libvelmora::global_info::get_instance()->build_peerid(mac, 6, 4326, 1, 2, 0, 0, false);
    libvelmora::peer::testing::reactor_run reactor;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        scripted_task task(info);
        task.have_all();
        if (!task.serve_files(split_paths(files))) {
            state.SkipWithError("the content files do not read");
            break;
        }
        auto const start = clock::now();
        auto const deadline = start + std::chrono::seconds(600);
        struct leecher {
            bt_peer* peer = nullptr;
            clock::time_point dialled, first_block, last_block;
            std::uint64_t sent = 0;
            bool closed = false;
        } l[2];
        std::string why;
        for (int i = 0; i < 2 && why.empty(); ++i) {
            auto conn = libvelmora::peer::testing::dial_bt(in[i].address, in[i].port, deadline, why);
            if (!conn) break;
            l[i].dialled = clock::now();
            l[i].peer = new bt_peer(peer_mode_active, conn, &task,
                                    libvelmora::peer::testing::bt_node(in[i].address, in[i].port));
            l[i].peer->set_piece_len(static_cast<std::uint32_t>(info.piece_length()));
        }
        std::uint64_t passes = 0;
        while (why.empty() && !(l[0].closed && l[1].closed) && clock::now() < deadline) {
            ++passes;
            fill_tokens(task.limiter.global_upload);
            fill_tokens(task.get_token_bucket(libvelmora::downloader::token_task_upload));
            for (auto& x : l) {
                if (x.closed) continue;
                fill_tokens(peer_link_peer::get_upload_bucket(*x.peer));
                x.closed = x.peer->do_run(nullptr, 0) < 0;
                std::uint64_t const sent = x.peer->get_upload_bytes();
                if (sent != x.sent) {
                    if (x.sent == 0) x.first_block = clock::now();
                    x.last_block = clock::now();
                    x.sent = sent;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        double const seconds = std::chrono::duration<double>(clock::now() - start).count();
        bool whole = true;
        for (int i = 0; i < 2; ++i) {
            leecher const& x = l[i];
            if (!x.peer || x.sent < total) {
                whole = false;
                continue;
            }
            double const s = std::chrono::duration<double>(x.last_block - x.first_block).count();
            state.counters["bytes_per_second_" + std::to_string(i)] = static_cast<double>(total) / s;
            state.counters["bytes_sent_" + std::to_string(i)] = static_cast<double>(x.sent);
            state.counters["first_block_after_" + std::to_string(i)] =
                std::chrono::duration<double>(x.first_block - x.dialled).count();
        }
        for (auto& x : l)
            if (x.peer) x.peer->release();
        if (!why.empty() || !whole) {
            state.SkipWithError(why.empty() ? "a leecher did not get the whole content" : why.c_str());
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["passes_per_second"] = static_cast<double>(passes) / seconds;
    }
}
BENCHMARK(BM_BtSeedPair)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
