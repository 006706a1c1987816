// Network I/O over loopback: 16 KiB BitTorrent pieces from one transmit to another
// (outgoing connection to the engine's own listener), driven as fast as the owner can
// call do_run, and the reactor's CPU with 200 idle established connections.
// bench/net_io_tcp.sh runs it beside socat and prints the ratios.
#include "libvelmora/net_io/poco_socket_reactor.hpp"
#include "libvelmora/net_io/poco_tcp_listen.hpp"
#include "libvelmora/net_io/tcp_factory.hpp"

#include "lib/bt_handshake.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <time.h>

#include <chrono>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace libvelmora::net_io;

// Sets up real loopback connections inside one process and measures piece transfer over one of
// them and CPU use while 200 sit idle. The constructor starts the reactor and a listener, then
// dials one connection at a time, sends a handshake on it and waits for the listener's callback to
// add the accepted end. The two ends of a link therefore share an index in the two vectors. The
// callback and the constructor's wait both take the mutex to reach the accepted list.
struct link_pair {
    std::mutex mutex;
    std::vector<boost::shared_ptr<net_io_connection_handler>> accepted;
    boost::shared_ptr<poco_tcp_listen> listen;
    std::vector<boost::shared_ptr<net_io_connection_handler>> outgoing;

    explicit link_pair(int count) {
        poco_socket_reactor::startup();
        listen = poco_tcp_listen::create([this](connectio_handle_msg* m) {
            std::lock_guard<std::mutex> lock(mutex);
            accepted.push_back(m->connection);
            // The message is the callback's to free; the shared pointer copied above keeps the
            // connection alive after it.
            delete m;
        });
        std::uint16_t port = 0;
        listen->start_listen(port);
        for (int i = 0; i < count; ++i) {
            auto c = interface_create_bt_tcp_transmit();
            auto* p = new net_io_packet;
            p->addr.sin_family = AF_INET;
            p->addr.sin_port = htons(port);
            p->addr.sin_addr.s_addr = htonl(0x7F000001);
            c->build_connection(p);
            outgoing.push_back(c);
            // One accept per reactor cycle: wait for each before the next.
            while (c->status() == -2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const std::string hs = bench_support::bt_handshake();
            libvelmora::peer::peer_node n(10);
            char* b = new char[hs.size()];
            std::memcpy(b, hs.data(), hs.size());
            n.attach_payload(b, static_cast<int>(hs.size()));
            c->send_pkt(new net_io_packet(std::move(n)));
            c->do_run();
            for (;;) {
                {
                    // The lock is dropped before the sleep so that the callback can append.
                    // Waiting for i + 1 entries before the next dial keeps accepted[i] the far end
                    // of outgoing[i].
                    std::lock_guard<std::mutex> lock(mutex);
                    if (accepted.size() == static_cast<std::size_t>(i + 1)) break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    ~link_pair() {
        // Both ends are released while the listener and reactor still run; the reactor goes last
        // because the others were started on top of it.
        for (auto& c : outgoing) c->release();
        for (auto& c : accepted) c->release();
        listen->stop();
        poco_socket_reactor::release();
    }
};

double process_cpu_seconds() {
    // This clock adds up the CPU time of all threads in the process, so the reactor's share is
    // included wherever it runs.
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void BM_PiecesBetweenTwoTransmits(benchmark::State& state) {
    link_pair links(1);
    auto sender = links.outgoing[0];
    auto receiver = links.accepted[0];
    const std::string block(16384, 'x');
    std::int64_t pieces = 0;
    for (auto _ : state) {
        // One iteration moves 64 pieces of 16384 bytes, 1 MiB, with begin offsets from 0 to
        // 1032192.
        constexpr int batch = 64;
        for (int i = 0; i < batch; ++i) {
            libvelmora::peer::peer_node piece(7);
            piece.set_index(0);
            piece.set_begin(static_cast<std::uint32_t>(i) * 16384);
            char* b = new char[block.size()];
            std::memcpy(b, block.data(), block.size());
            piece.attach_payload(b, static_cast<int>(block.size()));
            sender->send_pkt(new net_io_packet(std::move(piece)));
        }
        int got = 0;
        while (got < batch) {
            // Sending and receiving alternate on this thread. At one message per call a batch
            // needs at least 64 passes, so the 200 µs sleeps alone take 12.8 ms of it.
            sender->do_run();  // one message per call, as the owner's pass does
            std::list<net_io_packet*> pkts;
            receiver->recv_pkt(pkts);
            for (auto* p : pkts) {
                // The comparison adds 1 for a piece and 0 for any other message, which is still
                // deleted but does not end the wait early.
                got += p->msg.type == 7;
                delete p;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        pieces += batch;
    }
    state.SetBytesProcessed(pieces * 16384);
}
BENCHMARK(BM_PiecesBetweenTwoTransmits)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_ReactorIdleWith200Connections(benchmark::State& state) {
    link_pair links(200);
    for (auto _ : state) {
        const double c0 = process_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The main thread sleeps through the interval, so the CPU used is nearly all from other
        // threads: 0.02 s over 2 s of wall time gives 1 percent.
        state.counters["reactor_cpu_percent"] = 100.0 * (process_cpu_seconds() - c0) / wall;
    }
}
BENCHMARK(BM_ReactorIdleWith200Connections)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
