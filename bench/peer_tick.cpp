// Connected-peer hot paths: one scheduler pass (do_run with the status counters) over
// 1,000 idle established BitTorrent peers on in-memory link pairs (goal: under 1 ms a
// pass), and handle_msg of have and bitfield messages on an established peer.
#include "libvelmora/peer/handshake.hpp"
#include "libvelmora/peer_link/bt_peer.hpp"

#include "../tests/Dransel/peer/doubles/link_pair.hpp"
#include "../tests/Dransel/peer/doubles/scripted_task.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace libvelmora::peer;
using libvelmora::peer::testing::link_pair;
using libvelmora::peer::testing::scripted_task;

peer_node handshake_for(std::string const& ih) {
    std::string const id = "-TR3000-benchbenchbe";
    bt_handshake const h(ih.data(), 20, id.data(), 20);
    peer_node n(10);
    char* buf = new char[bt_handshake::size];
    std::memcpy(buf, h.data(), bt_handshake::size);
    n.attach_payload(buf, static_cast<int>(bt_handshake::size));
    return n;
}

struct established {
    explicit established(scripted_task& task) : link(protocol_bt) {
        libvelmora::utility::peer_link_node node;
        node.peer_type = libvelmora::utility::peer_link_node::type_bt_peer;
        node.public_ip_ = 0x7F000009u;
        peer = new bt_peer(peer_mode_passive, link.a, &task, node);
        peer->handle_msg(handshake_for(task.info_hash));
        // Send the answer and bitfield out so the peer is idle.
        for (int i = 0; i < 4; ++i) peer->do_run(nullptr, 0);
    }
    ~established() { peer->release(); }
    link_pair link;
    bt_peer* peer;
};

void BM_do_run_1000_idle_peers(benchmark::State& state) {
    scripted_task task(1000);
    std::vector<std::unique_ptr<established>> peers;
    for (int i = 0; i < 1000; ++i) peers.push_back(std::make_unique<established>(task));
    int counters[32] = {};
    for (auto _ : state) {
        for (auto& p : peers) p->peer->do_run(counters, 32);
        benchmark::DoNotOptimize(counters);
    }
}
BENCHMARK(BM_do_run_1000_idle_peers)->Unit(benchmark::kMicrosecond);

void BM_handle_have(benchmark::State& state) {
    scripted_task task(1000);
    established e(task);
    peer_node have(4);
    std::uint32_t i = 0;
    for (auto _ : state) {
        have.set_index(i++ % 1000);
        benchmark::DoNotOptimize(e.peer->handle_msg(have));
    }
}
BENCHMARK(BM_handle_have);

void BM_handle_bitfield(benchmark::State& state) {
    scripted_task task(static_cast<int>(state.range(0)));
    task.if_download_rc = -3;  // judged, no interest: the peer stays as it is
    established e(task);
    std::string const bits(static_cast<std::size_t>((state.range(0) + 7) / 8), '\x5a');
    for (auto _ : state) {
        peer_node msg(5);
        char* buf = new char[bits.size()];
        std::memcpy(buf, bits.data(), bits.size());
        msg.attach_payload(buf, static_cast<int>(bits.size()));
        benchmark::DoNotOptimize(e.peer->handle_msg(msg));
    }
}
BENCHMARK(BM_handle_bitfield)->Arg(1000)->Arg(20000);

}  // namespace
