// Benchmarks of the DHT's hot paths: inserting into and searching a routing table of
// 10,000 random nodes (target: `find_node` under 2 us), CRC-32C of one word by the
// SSE4.2 instruction against the table (target: the instruction at least 5 x the
// table), and checking a get_peers query against the node's key tables.
#include "libvelmora/bt_dht/msg.hpp"
#include "libvelmora/bt_dht/node_id.hpp"
#include "libvelmora/bt_dht/routing_table.hpp"
#include "libvelmora/utility/platform_info.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace libvelmora;
using namespace libvelmora::bt;

// Uses one generator draw per byte and keeps its low 8 bits, so a fixed seed reproduces the same
// ids.
node_id random_id(std::mt19937& rng) {
    node_id id;
    for (auto& b : id) b = static_cast<unsigned char>(rng());
    return id;
}

boost::asio::ip::udp::endpoint random_ep(std::mt19937& rng) {
    // The OR sets the lowest bit of the first octet, so an address never begins with 0: 0x0A000001
    // becomes 11.0.0.1. Ports run from 1024 to 61023.
    return {boost::asio::ip::address_v4(rng() | 0x01000000u), static_cast<unsigned short>(1024 + rng() % 60000)};
}

// A table fed with 10,000 random answering nodes.
struct filled_table {
    filled_table() {
        std::mt19937 rng(7);
        for (int i = 0; i < 10000; ++i) table.node_seen(random_id(rng), random_ep(rng), int(rng() % 500));
    }
    // Has to stay declared before table: members are initialised in declaration order, and table's
    // initialiser uses settings.
    dht_settings settings;
    routing_table table{node_id(), 8, settings};
};

filled_table& shared_table() {
    static filled_table t;
    return t;
}

void BM_RoutingTableAddNode(benchmark::State& state) {
    dht_settings settings;
    std::mt19937 rng(11);
    // Ids and endpoints are drawn ahead of the loop, so the timing holds table work and no random
    // number generation.
    std::vector<std::pair<node_id, boost::asio::ip::udp::endpoint>> nodes;
    for (int i = 0; i < 10000; ++i) nodes.emplace_back(random_id(rng), random_ep(rng));
    for (auto _ : state) {
        // A new table per iteration makes each round insert into an empty one; a reused table
        // would already know these nodes from the second round on. Its construction and
        // destruction are therefore timed too.
        routing_table t(node_id(), 8, settings);
        for (auto const& [id, ep] : nodes) t.node_seen(id, ep, 50);
        benchmark::DoNotOptimize(t.num_active_buckets());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(nodes.size()));
}
BENCHMARK(BM_RoutingTableAddNode)->Unit(benchmark::kMillisecond);

void BM_RoutingTableFindNode(benchmark::State& state) {
    routing_table& t = shared_table().table;
    std::mt19937 rng(13);
    std::vector<node_id> targets;
    for (int i = 0; i < 1024; ++i) targets.push_back(random_id(rng));
    std::vector<node_entry> out;
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask works because 1,024 is a power of two: index 1,024 wraps to 0. Varying the
        // target keeps the searches from repeating one lookup.
        t.find_node(targets[i++ & 1023], out, 0, 0);
        benchmark::DoNotOptimize(out.data());
    }
    // Takes the count from the table itself, since how many nodes it holds can differ from the
    // 10,000 fed to it.
    state.counters["nodes"] = double(std::get<0>(t.size()));
}
BENCHMARK(BM_RoutingTableFindNode);

// CRC-32C of one word, each result fed into the next.
template <std::uint32_t (*crc)(std::uint32_t)>
void BM_Crc32c(benchmark::State& state) {
    // Running the instruction on a processor without SSE4.2 would raise an illegal-instruction
    // fault, so that variant stops here. The table variant goes on with any processor.
    if (crc == dht_detail::crc32c_32_instruction && !utility::sse42_support) {
        state.SkipWithError("no SSE4.2");
        return;
    }
    std::uint32_t v = 0x12345678u;
    for (auto _ : state) {
        // Chaining makes each call wait for the one before, so the figure is latency, and the
        // compiler cannot compute the value once and reuse it.
        v = crc(v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_Crc32c<dht_detail::crc32c_32_instruction>)->Name("BM_Crc32cInstruction");
BENCHMARK(BM_Crc32c<dht_detail::crc32c_32_table>)->Name("BM_Crc32cTable");

void BM_VerifyGetPeersQuery(benchmark::State& state) {
    std::string const text =
        "d1:ad2:id20:abcdefghij01234567899:info_hash20:mnopqrstuvwxyz1234566:noseedi1e4:wantl2:n4ee"
        "1:q9:get_peers1:t2:aa1:v4:LT011:y1:qe";
    // The query is decoded once, outside the loop, so only the key checks are timed.
    utility::bdecode_node root;
    boost::system::error_code ec;
    utility::bdecode(text.data(), text.data() + text.size(), root, ec, nullptr, 10, 500);
    for (auto _ : state) {
        utility::bdecode_node top[4], args[4];
        char error[200];
        bool ok = dht_detail::verify_message(root, dht_detail::query_desc, top, error);
        // top[2] has to be the query's "a" dictionary, so this index depends on the key order in
        // query_desc. The && skips this check when the outer one failed and top may not be filled.
        ok = ok && dht_detail::verify_message(top[2], dht_detail::get_peers_desc, args, error);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_VerifyGetPeersQuery);

}  // namespace
