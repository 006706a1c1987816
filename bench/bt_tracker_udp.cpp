// UDP tracker announces against a real opentracker on 127.0.0.1: 1,000 info-hashes
// announced through the tests' BitTorrent host double in waves of 100, once cold (no
// connection id cached: the first wave sends a connect each) and once warm (within the
// cached id's 60 s), against a raw Python BEP 15
// client (tests/support/python/udp_tracker_client.py: one connect, then the 1,000
// announces one after another) doing the same work. Counters: datagrams sent and the
// ideal (one connect per tracker address per 60 s plus one announce per info-hash),
// microseconds per announce for the engine and for the Python client.
// bench/bt_tracker_udp.sh runs it once and prints the comparison.
#include "libvelmora/bt_tracker/tracker_manager.hpp"
#include "libvelmora/bt_tracker/udp_tracker_connection.hpp"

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
constexpr int wave = 100;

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
            // Waves of `wave` announces, each answered before the next goes out: the host
            // double's one socket drops replies past its receive buffer when a thousand
            // arrive at once (the engine's own socket is sized for that; the double is not).
            std::vector<bt_test::recording_requester::report> reports;
            for (int first = 0; first < hashes; first += wave) {
            host.call([&] {
                for (int i = first; i < std::min(hashes, first + wave); ++i) {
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
            reports = requester->wait_for(done_before + std::size_t(std::min(hashes, first + wave)),
                                          std::chrono::seconds(120));
            }
            auto const t1 = std::chrono::steady_clock::now();
            int responses = 0;
            std::string first_other;
            for (auto const& rep : reports) {
                responses += rep.kind == "response";
                if (rep.kind != "response" && first_other.empty())
                    first_other = rep.kind + " " + rep.ec.message() + " " + rep.msg;
            }
            if (int(reports.size()) < int(done_before) + hashes || responses < int(done_before) + hashes) {
                // The message says how many came and the first report that was no answer.
                static std::string text;
                text = "not every announce was answered: " + std::to_string(responses) + " answers of " +
                       std::to_string(int(done_before) + hashes) + " (" + std::to_string(reports.size()) +
                       " reports" + (first_other.empty() ? std::string() : "; first other: " + first_other) + ")";
                state.SkipWithError(text.c_str());
            }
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
