// The udpt connection set: one pass over 1,000 idle established connections against
// the 20 ms the set's thread sleeps between passes, and control messages per second
// between two connections on a lossless simulated wire beside the stop-and-wait
// ceiling (one message per round trip of three passes, 60 ms of virtual time).
#include "libvelmora/net_io/udpt/udpt_syn.hpp"
#include "libvelmora/net_io/udpt/udpts.hpp"

#include "udpt_wire.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

using namespace libvelmora::net_io;
using udpt_test::udpt_bench;

namespace {

void idle_pass(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    udpt_bench b;
    b.keep_completions = false;
    for (int i = 0; i < n; ++i) {
        const auto a = udpt_test::addr("10.2.0.1", static_cast<std::uint16_t>(2000 + i));
        b.connect(a);
    }
    b.pass();
    // Every connection's SYN went to an address without a mirror: answer each.
    for (int i = 0; i < n; ++i) {
        const auto a = udpt_test::addr("10.2.0.1", static_cast<std::uint16_t>(2000 + i));
        b.wire->inject(a, udpt_cmd_ack, b.conn(a)->get_session()->get_seq());
    }
    b.pass();
    b.pass();
    for (int i = 0; i < n; ++i) {
        const auto a = udpt_test::addr("10.2.0.1", static_cast<std::uint16_t>(2000 + i));
        if (b.conn(a)->get_udpt_state() != udpt_established) {
            state.SkipWithError("connection not established");
            return;
        }
    }
    for (auto _ : state) benchmark::DoNotOptimize(b.set->run_pass());
    state.counters["connections"] = n;
    state.counters["pass_share_of_20ms"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 0.020, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(idle_pass)->Arg(1000)->Unit(benchmark::kMicrosecond);

void control_messages(benchmark::State& state) {
    const auto A = udpt_test::addr("10.0.0.1", 7001);
    const auto B = udpt_test::addr("10.0.0.2", 7002);
    udpt_bench b;
    b.keep_completions = false;
    b.wire->keep_log = false;
    if (!b.open_pair(A, B)) {
        state.SkipWithError("pair not established");
        return;
    }
    std::int64_t sent = 0;
    b.on_completion = [&](udpt_test::completion const& c) {
        if (c.kind == udpt_irp_send) {
            ++sent;
            b.post(A, udpt_test::message(4, "have"), udpt_irp_send);
        } else if (c.kind == udpt_irp_receive || c.kind == udpt_irp_accept) {
            b.post(B, udpt_test::message(-1), udpt_irp_receive);
        }
    };
    b.post(A, udpt_test::message(4, udpt_test::handshake_bytes("hs")), udpt_irp_send);
    b.post(B, udpt_test::message(-1), udpt_irp_receive);
    const std::int64_t t0 = udpt_bench::now();
    for (auto _ : state) b.pass();
    const double virtual_s = static_cast<double>(udpt_bench::now() - t0) / 1000.0;
    state.counters["msgs_per_virtual_s"] = virtual_s > 0 ? static_cast<double>(sent) / virtual_s : 0;
    state.counters["ceiling_per_virtual_s"] = 1000.0 / (3 * udpts::busy_sleep_ms);
    state.counters["msgs_per_cpu_s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
}
BENCHMARK(control_messages)->Iterations(30000)->Unit(benchmark::kMicrosecond);

}  // namespace
