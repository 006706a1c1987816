// UDP tracker announces against a real opentracker on 127.0.0.1: 1,000 info-hashes
// announced through the tests' BitTorrent host double, once cold (no connection id
// cached) and once warm (within the cached id's 60 s), against a raw Python BEP 15
// client (tests/support/python/udp_tracker_client.py: one connect, then the 1,000
// announces one after another) doing the same work. Counters: datagrams sent and the
// ideal (one connect per tracker address per 60 s plus one announce per info-hash),
// microseconds per announce for the engine and for the Python client.
// bench/bt_tracker_udp.sh runs it once and prints the comparison.
#include "libvelmora/bt/tracker/tracker_manager.hpp"
#include "libvelmora/bt/tracker/udp_tracker_connection.hpp"

#include "bt_host_double.hpp"
#include "recording_requester.hpp"
#include "udp_tracker_standin.hpp"

#include "support/OpenTracker.hpp"
#include "support/PythonStandIn.hpp"
#include "support/TempDir.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace bt = libvelmora::bt;
constexpr int hashes = 1000;

std::string hash_hex(int i) {
    char buf[41];
    std::snprintf(buf, sizeof buf, "%08x%032x", i + 1, 0x5eed);
    return buf;
}

std::string raw(std::string const& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

double python_seconds(support::OpenTracker const& tracker, std::vector<std::string> const& hex) {
    std::string const out = bt_test::run_udp_tracker_client(tracker.port(), 7000, 2, "-PY0001-000000000003", hex);
    auto const pos = out.rfind("elapsed ");
    return pos == std::string::npos ? -1 : std::stod(out.substr(pos + 8));
}

void BM_udp_announce_1000(benchmark::State& state) {
    support::TempHome home;
    std::vector<std::string> hex;
    for (int i = 0; i < hashes; ++i) hex.push_back(hash_hex(i));
    support::OpenTracker tracker(hex);

    for (auto _ : state) {
        bt_test::bt_host_double host;
        auto requester = std::make_shared<bt_test::recording_requester>();
        auto batch = [&](std::size_t done_before) {
            auto const t0 = std::chrono::steady_clock::now();
            host.call([&] {
                for (int i = 0; i < hashes; ++i) {
                    bt::tracker_request r;
                    r.tracker_url = tracker.udpAnnounceUrl();
                    r.info_hash = libvelmora::utility::sha1_hash(raw(hex[std::size_t(i)]));
                    r.event = bt::tracker_request::started;
                    r.num_want = 50;
                    r.port = 7001;
                    r.left = 1;
                    host.manager().queue_request(r, requester);
                }
            });
            auto const reports = requester->wait_for(done_before + hashes, std::chrono::seconds(120));
            auto const t1 = std::chrono::steady_clock::now();
            int responses = 0;
            for (auto const& rep : reports) responses += rep.kind == "response";
            if (int(reports.size()) < int(done_before) + hashes || responses < int(done_before) + hashes)
                state.SkipWithError("not every announce was answered");
            return std::chrono::duration<double>(t1 - t0).count();
        };
        double const cold = batch(0);
        std::size_t const cold_datagrams = host.sent().size();
        double const warm = batch(hashes);
        std::size_t const warm_datagrams = host.sent().size() - cold_datagrams;

        state.counters["cold_datagrams"] = double(cold_datagrams);
        state.counters["warm_datagrams"] = double(warm_datagrams);
        state.counters["ideal_cold"] = 1 + hashes;
        state.counters["ideal_warm"] = hashes;
        state.counters["cold_us_per_announce"] = cold * 1e6 / hashes;
        state.counters["warm_us_per_announce"] = warm * 1e6 / hashes;
    }
    state.counters["python_us_per_announce"] = python_seconds(tracker, hex) * 1e6 / hashes;
}
BENCHMARK(BM_udp_announce_1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
