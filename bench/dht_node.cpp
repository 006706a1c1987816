// Benchmarks of the DHT node's message path: messages per second through
// `node::incoming` for a ping, a get_peers whose info-hash has 100 stored peers, and a
// reply that matches a pending transaction (sending the query included), against a
// target of 100,000 messages per second (far above the 8000 B/s reply quota); and an
// observer block from the RPC manager's pool against `new`.
#include "libvelmora/bt_dht/node.hpp"
#include "libvelmora/utility_torrent/bdecode.hpp"
#include "libvelmora/utility_torrent/bencode.hpp"
#include "libvelmora/utility_torrent/entry.hpp"

#include <benchmark/benchmark.h>

#include <iterator>
#include <memory>
#include <string>

namespace {

using namespace libvelmora;
using namespace libvelmora::bt;
using udp = boost::asio::ip::udp;

struct null_socket final : udp_socket_interface {
    bool has_quota() override { return true; }
    bool send_packet(utility::entry& e, udp::endpoint const&) override {
        if (utility::entry const* t = e.find_key("t")) last_t = t->string();
        return true;
    }
    std::string last_t;
};

struct bench_node {
    null_socket sock;
    dht_settings settings;
    node dht{&sock, settings, node_id()};
};

std::string encode(utility::entry const& e) {
    std::string out;
    utility::bencode(std::back_inserter(out), e);
    return out;
}

// Decodes and hands one message to the node, as the host does.
void deliver(node& n, std::string const& bytes, udp::endpoint const& from) {
    utility::bdecode_node root;
    boost::system::error_code ec;
    utility::bdecode(bytes.data(), bytes.data() + bytes.size(), root, ec, nullptr, 10, 500);
    n.incoming(msg(root, from));
}

utility::entry query(char const* name) {
    utility::entry q;
    q["t"] = "aa";
    q["y"] = "q";
    q["q"] = name;
    q["a"]["id"] = std::string(20, 'A');
    return q;
}

void BM_NodeIncomingPing(benchmark::State& state) {
    bench_node b;
    std::string const bytes = encode(query("ping"));
    udp::endpoint const from(boost::asio::ip::make_address_v4("1.2.3.4"), 6881);
    for (auto _ : state) deliver(b.dht, bytes, from);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NodeIncomingPing);

void BM_NodeIncomingGetPeers100(benchmark::State& state) {
    bench_node b;
    node_id const ih(std::string(20, 'B'));
    for (std::uint32_t i = 0; i < 100; ++i)
        b.dht.storage().announce_peer(
            ih, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4(0x0a000001u + i), 6881), "", false);
    utility::entry q = query("get_peers");
    q["a"]["info_hash"] = ih.to_string();
    std::string const bytes = encode(q);
    udp::endpoint const from(boost::asio::ip::make_address_v4("1.2.3.4"), 6881);
    for (auto _ : state) deliver(b.dht, bytes, from);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NodeIncomingGetPeers100);

void BM_NodeQueryAndMatchingReply(benchmark::State& state) {
    bench_node b;
    udp::endpoint const to(boost::asio::ip::make_address_v4("20.0.0.1"), 6881);
    utility::entry reply;
    reply["y"] = "r";
    reply["r"]["id"] = std::string(20, 'C');
    for (auto _ : state) {
        b.dht.add_node(to);
        reply["t"] = b.sock.last_t;
        deliver(b.dht, encode(reply), to);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NodeQueryAndMatchingReply);

void BM_ObserverFromPool(benchmark::State& state) {
    bench_node b;
    for (auto _ : state) {
        void* p = b.dht.rpc().allocate_observer();
        benchmark::DoNotOptimize(p);
        b.dht.rpc().free_observer(p);
    }
}
BENCHMARK(BM_ObserverFromPool);

void BM_ObserverFromNew(benchmark::State& state) {
    std::size_t const size = rpc_manager::m_observer_storage_size;
    for (auto _ : state) {
        char* p = new char[size];
        benchmark::DoNotOptimize(p);
        delete[] p;
    }
}
BENCHMARK(BM_ObserverFromNew);

}  // namespace
