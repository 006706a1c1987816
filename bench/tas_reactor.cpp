// The task tracker client's hot paths.
//  BM_ReactorTick: one reactor tick with 1000 announced info-hashes on two task
//  tracker stand-ins (tests/support/python/tas_tracker_standin.py on 127.0.0.2 and
//  127.0.0.3, named by the "deployment" keys), once every exchange has settled after
//  its race (2000 announce exchanges waiting for their next announce). Target: under
//  5 ms of the 20 ms tick.
//  BM_ReactorTickInFlight: the ticks of the race itself, from the tick that opens the
//  4000 UDP and TCP exchanges until every one has settled (time per tick, as a mean).
//  BM_FrontPass: the task tracker front's pass (do_run) with 10000 pending announce
//  stamps, paced (three handed on per 1 s window): a pass in a fresh window, and
//  BM_FrontPassWithStops the same with 10000 stop stamps, all handed on in the pass.
// The engine clock is a virtual one that never moves while measuring, so the
// reactor's own thread stays parked after its first tick and every tick measured is
// the benchmark's.
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/p2p/tas_reactor.hpp"
#include "libvelmora/p2p/task_tracker_proxy.hpp"
#include "libvelmora/p2p/tas_util.hpp"

#include "tas_fixture.hpp"

#include "base/Clock.hpp"
#include "support/TempDir.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

using namespace libvelmora;

namespace {

constexpr int announced = 1000;
constexpr int pending_stamps = 10000;

std::string hash_of(int i, char tag) {
    std::string h(20, tag);
    std::memcpy(h.data(), &i, sizeof i);
    return h;
}

// Answers every announce over either transport with a list of five peers.
std::string standin_script() {
    const std::string peers = tas_test::answer({tas_test::peers_reply(5, R"(,"plain_ids":true)")});
    return tas_test::script({peers}, {peers});
}

// The two stand-ins, the keys naming them, and a reactor started on them under a
// virtual clock with every info-hash handed in (not yet ticked).
struct reactor_setup {
    support::TempHome home;
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    tas_test::tracker_standin one{standin_script(), "127.0.0.2"};
    tas_test::tracker_standin two{standin_script(), "127.0.0.3"};
    tas_test::tracker_keys keys{"127.0.0.2", one.port(), "127.0.0.3", two.port()};
    tas_test::recording_receiver receiver;
    tas_test::scripted_queryer queryer;
    p2p::reactor reactor;

    reactor_setup() {
        p2p::reactor::set_url_parse_interval(120);
        reactor.initialize(&receiver, &queryer);
        // The thread's first tick makes the two trackers; it then waits on the clock.
        for (int i = 0; i < 10000 && reactor.tracker_endpoints().size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < announced; ++i) reactor.add_temp_task(hash_of(i, 'r'), 0);
    }
    ~reactor_setup() { reactor.stop(); }

    // Exchanges still racing or waiting on their answer.
    bool settled() {
        bool all = true;
        reactor.for_each_tracker([&](p2p::tas_maps& m) {
            if (!m.announce_tcp_contexts().empty() || m.announce_contexts().size() != announced) all = false;
            for (auto const& [h, c] : m.announce_contexts())
                if (c->get_state()->get_type() != p2p::fsm_wait) all = false;
        });
        return all;
    }
    // Ticks until every exchange has settled (bounded); the ticks run.
    int settle(int limit = 100000) {
        int ticks = 0;
        while (!settled() && ticks < limit) {
            reactor.execute(p2p::tas_now_s());
            ++ticks;
            if (ticks % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return ticks;
    }
};

void BM_ReactorTick(benchmark::State& state) {
    reactor_setup setup;
    const int ticks = setup.settle();
    if (!setup.settled()) {
        state.SkipWithError(("the exchanges did not settle: " + setup.one.log() + setup.two.log()).c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(setup.reactor.execute(p2p::tas_now_s()));
    state.counters["settle_ticks"] = ticks;
    state.counters["peer_lists"] = static_cast<double>(setup.receiver.peer_lists.size());
    state.counters["share_of_20ms_tick"] =
        benchmark::Counter(state.iterations() * 0.020, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReactorTick)->Unit(benchmark::kMicrosecond);

void BM_ReactorTickInFlight(benchmark::State& state) {
    long ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto setup = std::make_unique<reactor_setup>();
        state.ResumeTiming();
        const int n = setup->settle();
        state.PauseTiming();
        ticks += n;
        const bool ok = setup->settled();
        setup.reset();
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("the exchanges did not settle");
            return;
        }
    }
    state.counters["ticks"] = benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kAvgIterations);
    state.counters["per_tick"] = benchmark::Counter(static_cast<double>(ticks),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReactorTickInFlight)->Iterations(3)->Unit(benchmark::kMillisecond);

// The front installed as the engine's service starts it (its reactor finds no
// tracker: the keys are empty), on a virtual clock moved only between passes.
struct front_setup {
    support::TempHome home;
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    tas_test::tracker_keys keys{"", 0};
    p2p::task_tracker_proxy front;

    front_setup() { front.init(); }
    ~front_setup() { front.destroy(); }

    void fill(bool stops) {
        for (int i = 0; i < pending_stamps; ++i) front.tas_announce_task(hash_of(i, 'f'));
        if (stops)
            for (int i = 0; i < pending_stamps; ++i) front.tas_stop_task(hash_of(i, 's'));
        // A fresh pacing window.
        clock.advance(std::chrono::milliseconds(1100));
    }
};

void front_pass(benchmark::State& state, bool stops) {
    front_setup setup;
    for (auto _ : state) {
        state.PauseTiming();
        setup.fill(stops);
        state.ResumeTiming();
        setup.front.do_run();
    }
    state.counters["share_of_20ms_pass"] =
        benchmark::Counter(state.iterations() * 0.020, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FrontPass(benchmark::State& state) { front_pass(state, false); }
BENCHMARK(BM_FrontPass)->Unit(benchmark::kMicrosecond);

void BM_FrontPassWithStops(benchmark::State& state) { front_pass(state, true); }
BENCHMARK(BM_FrontPassWithStops)->Unit(benchmark::kMicrosecond);

}  // namespace
