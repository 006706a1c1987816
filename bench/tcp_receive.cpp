// The receive path of a BitTorrent TCP connection: 16 KiB piece messages from a loopback
// socket through the socket half's read and the transmit's framing to the owner, whose
// blocks go into the piece cache (file_io::cache) of a loaded one-piece task. The reactor's
// pacing is left out: the bench thread calls the read itself (on a blocking socket, so
// waiting for the writer costs no CPU) and drains after each read. A second thread
// writes the stream. The figures are the bench thread's CPU per MiB of blocks (counter
// cpu_us_per_MiB: user and system time, the kernel's socket receive included) and its
// user-mode part (user_us_per_MiB: what the engine's own code spends), with the socket
// reads each MiB took (reads_per_MiB: each is one system call, the kernel's fixed cost),
// for two paths in one run:
//   BM_ReceivePieces/after   the engine's path (poco_tcp_handler): a block's rest is
//                            read straight into its message's payload, and the payload
//                            is handed to the cache, which keeps it as the subpiece's
//                            bytes (no copy)
//   BM_ReceivePieces/before  the path as it was, rebuilt here over the same codec: a
//                            read into a fixed read area, copied into a received event
//                            (the area zeroed after), appended to a string buffer, each
//                            frame copied into its payload by the codec and erased from
//                            the buffer's front; the payload is lent to the cache, which
//                            copies it (as its piece image did)
//   BM_ReceivePieces/floor_copy  no framing at all: reads of 49 KiB copied whole into
//                            an image, the kernel's receive and one copy of the bytes,
//                            the floor of a path that copies blocks into the cache
//   BM_ReceivePieces/floor   reads of 49 KiB alone: the kernel's receive, the floor of
//                            a path that keeps the bytes where the read put them
// After and before end each MiB by removing the task's piece from the cache (freeing
// its blocks). Each runs 9 times, interleaved at random (the machine's load drifts);
// the last lines print after/before of the medians and both floors.
// Run: taskset -c 2-7 build-rel/bench/bench_tcp_receive
#include "libvelmora/file_io/cache.hpp"
#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/file_io/subfile_info.hpp"
#include "libvelmora/net_io/codec_factory.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/net_io/poco_tcp_handler.hpp"

#include <Poco/AutoPtr.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include "lib/bt_handshake.hpp"

#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>

#include <arpa/inet.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace libvelmora::net_io;

constexpr std::uint32_t block_size = 16384;
constexpr int blocks_per_mib = (1 << 20) / block_size;

std::string be32(std::uint32_t v) {
    const std::uint32_t n = htonl(v);
    return std::string(reinterpret_cast<char const*>(&n), 4);
}

// One MiB of blocks: the pieces of one 1 MiB piece, in order.
std::string mib_of_pieces() {
    std::string out;
    std::string block(block_size, '\0');
    for (std::uint32_t i = 0; i < block_size; ++i) block[i] = static_cast<char>(i * 31 + 7);
    for (int i = 0; i < blocks_per_mib; ++i)
        out += be32(9 + block_size) + '\x07' + be32(0) + be32(static_cast<std::uint32_t>(i) * block_size) + block;
    return out;
}

// A loaded task of one 1 MiB piece (its sub-file in a temporary folder), whose piece
// the blocks fill; the cache may hold far more than that.
struct cache_task {
    std::string ih = std::string(20, '\x5a');
    std::string dir;
    cache_task() {
        std::string tmpl = "/var/tmp/tcp_receive_bench.XXXXXX";
        char* made = ::mkdtemp(tmpl.data());
        dir = made ? made : "/tmp";
        namespace fio = libvelmora::file_io;
        fio::subfile_info info;
        info.index = 0;
        info.offset = 0;
        info.length = std::uint64_t{1} << 20;
        info.bitfield.resize(1);
        info.name = libvelmora::utility::string2wstring("piece");
        fio::load(ih, {info}, L"bench", libvelmora::utility::string2wstring(dir), 1u << 20, info.length);
        fio::update_free_memory(std::uint64_t{1} << 40);
    }
    ~cache_task() {
        libvelmora::file_io::remove(ih, true);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// The calling thread's CPU time so far: user and system, and user alone.
struct cpu_seconds {
    double total = 0;
    double user = 0;
};
cpu_seconds thread_cpu() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    const auto seconds = [](timeval const& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
    };
    return {seconds(ru.ru_utime) + seconds(ru.ru_stime), seconds(ru.ru_utime)};
}

// The earlier receive path, as the transmit and its socket half ran it.
class earlier_receive {
public:
    explicit earlier_receive(Poco::Net::StreamSocket socket)
        : socket_(std::move(socket)), codec_(create_codec(libvelmora::peer::protocol_bt)) {}

    // One read and its decoding; the decoded packets go to `out`. False when the link failed.
    bool read(std::list<net_io_packet*>& out) {
        const int count = socket_.receiveBytes(read_area_, static_cast<int>(sizeof read_area_));
        if (count <= 0) return false;
        auto* ev = new net_io_data;
        ev->io_type = net_io_data::io_received;
        ev->data_len = static_cast<std::uint32_t>(count);
        ev->data.assign(read_area_, static_cast<std::size_t>(count));
        std::memset(read_area_, 0, static_cast<std::size_t>(count));
        handle_io(ev);
        out.splice(out.end(), queue_);
        return true;
    }

private:
    void handle_io(net_io_data* event) {
        std::unique_ptr<net_io_data> owned(event);
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        buffer_.append(event->data.data(), event->data_len);
        if (!handshake_done_) {
            if (buffer_.size() < 68) return;
            auto pkt = std::make_unique<net_io_packet>();
            codec_->decode_protocol(pkt->msg, buffer_.data(), 68);
            buffer_.erase(0, 68);
            queue_.push_back(pkt.release());
            handshake_done_ = true;
        }
        while (!buffer_.empty()) {
            libvelmora::peer::peer_node msg;
            const int r = codec_->decode_protocol(msg, buffer_.data(), static_cast<unsigned>(buffer_.size()));
            if (r <= 0) return;
            auto pkt = std::make_unique<net_io_packet>(std::move(msg));
            pkt->length = static_cast<std::uint64_t>(std::max(pkt->msg.payload_len, 0));
            buffer_.erase(0, static_cast<std::size_t>(r));
            queue_.push_back(pkt.release());
        }
    }

    Poco::Net::StreamSocket socket_;
    std::unique_ptr<libvelmora::peer::protocol_interface> codec_;
    char read_area_[tcp_read_area_size];
    std::recursive_mutex mutex_;
    std::string buffer_;
    bool handshake_done_ = false;
    std::list<net_io_packet*> queue_;
};

// A loopback link whose writer thread sends the handshake, then MiB after MiB of
// pieces until the link ends.
struct piece_stream {
    Poco::Net::ServerSocket server{Poco::Net::SocketAddress("127.0.0.1", 0)};
    Poco::Net::StreamSocket writer_socket;
    Poco::Net::StreamSocket accepted;
    std::atomic<bool> stop{false};
    std::thread writer;

    piece_stream() {
        writer_socket.connect(server.address());
        accepted = server.acceptConnection();
        accepted.setBlocking(true);
        const int fd = writer_socket.impl()->sockfd();
        writer = std::thread([this, fd] {
            const std::string hs = bench_support::bt_handshake();
            const std::string mib = mib_of_pieces();
            if (::send(fd, hs.data(), hs.size(), MSG_NOSIGNAL) < 0) return;
            while (!stop.load()) {
                std::size_t at = 0;
                while (at < mib.size()) {
                    const ssize_t n = ::send(fd, mib.data() + at, mib.size() - at, MSG_NOSIGNAL);
                    if (n <= 0) return;
                    at += static_cast<std::size_t>(n);
                }
            }
        });
    }
    // `close_reader` ends the reading side, so that the writer's next send fails.
    void finish(std::function<void()> const& close_reader) {
        stop.store(true);
        close_reader();
        writer.join();
        writer_socket.close();
    }
};

// Times `read` (one read and its decoding into `pkts`; false: the link failed) until
// each iteration has put one MiB of blocks into the cache: handed over (`hand_over`) or
// lent to be copied.
void run_reads(benchmark::State& state, bool hand_over,
               std::function<bool(std::list<net_io_packet*>&)> const& read) {
    using libvelmora::file_io::cache;
    cache_task task;
    cache& pieces = cache::instance();
    double cpu = 0, user = 0;
    std::int64_t blocks = 0, reads = 0;
    for (auto _ : state) {
        const cpu_seconds c0 = thread_cpu();
        int got = 0;
        while (got < blocks_per_mib) {
            std::list<net_io_packet*> pkts;
            const bool ok = read(pkts);
            ++reads;
            for (auto* p : pkts) {
                auto& msg = p->msg;
                if (msg.type == libvelmora::peer::msg_type::piece && msg.payload && msg.payload_len > 0) {
                    const auto begin = static_cast<std::int32_t>(msg.begin());
                    const std::int32_t len = msg.payload_len;
                    const int r = hand_over ? pieces.add_file_cache(task.ih, msg.take_payload(), msg.index(), begin, len)
                                            : pieces.add_file_cache(task.ih, msg.payload, msg.index(), begin, len);
                    if (r == 0) ++got;
                }
                delete p;
            }
            if (!ok) {
                state.SkipWithError("the link failed");
                break;
            }
        }
        pieces.delete_file_cache(task.ih);   // frees the piece's blocks for the next MiB
        const cpu_seconds c1 = thread_cpu();
        cpu += c1.total - c0.total;
        user += c1.user - c0.user;
        blocks += got;
    }
    const double mib = static_cast<double>(blocks) / blocks_per_mib;
    state.SetBytesProcessed(blocks * block_size);
    if (mib > 0) {
        state.counters["cpu_us_per_MiB"] = 1e6 * cpu / mib;
        state.counters["user_us_per_MiB"] = 1e6 * user / mib;
        state.counters["reads_per_MiB"] = static_cast<double>(reads) / mib;
    }
}

void BM_ReceivePiecesAfter(benchmark::State& state) {
    piece_stream stream;
    auto handler = boost::make_shared<poco_tcp_handler>(transmit_bt, stream.accepted);
    handler->get_socket().setBlocking(true);
    // One notification for every read, as the reactor keeps one per kind and hands it
    // out with a reference added (the handler releases it).
    Poco::AutoPtr<Poco::Net::ReadableNotification> readable(new Poco::Net::ReadableNotification(nullptr));
    run_reads(state, true, [&](std::list<net_io_packet*>& pkts) {
        readable->duplicate();
        handler->on_readable(readable.get());
        handler->recv_pkt(pkts);
        return handler->status() != -1;
    });
    stream.finish([&] { handler->release(); });
}

void BM_ReceivePiecesBefore(benchmark::State& state) {
    piece_stream stream;
    earlier_receive earlier(stream.accepted);
    run_reads(state, false, [&](std::list<net_io_packet*>& pkts) { return earlier.read(pkts); });
    stream.finish([&] { stream.accepted.close(); });
}

// Reads of 49 KiB, each copied into a 1 MiB image (copy_into_image) or left where the
// read put them.
void run_floor(benchmark::State& state, bool copy_into_image) {
    piece_stream stream;
    std::vector<char> area(49 * 1024);
    std::vector<char> image(std::size_t{1} << 20);
    std::size_t at = 0;
    const std::size_t frame = 13 + block_size;
    double cpu = 0, user = 0;
    std::int64_t reads = 0;
    for (auto _ : state) {
        const cpu_seconds c0 = thread_cpu();
        std::size_t got = 0;
        while (got < blocks_per_mib * frame) {
            const int n = stream.accepted.receiveBytes(area.data(), static_cast<int>(area.size()));
            if (n <= 0) {
                state.SkipWithError("the link failed");
                break;
            }
            for (std::size_t done = 0; copy_into_image && done < static_cast<std::size_t>(n);) {
                const std::size_t part = std::min(static_cast<std::size_t>(n) - done, image.size() - at);
                std::memcpy(image.data() + at, area.data() + done, part);
                done += part;
                at = (at + part) % image.size();
            }
            got += static_cast<std::size_t>(n);
            ++reads;
        }
        const cpu_seconds c1 = thread_cpu();
        cpu += c1.total - c0.total;
        user += c1.user - c0.user;
        benchmark::DoNotOptimize(image.data());
    }
    const double mib = static_cast<double>(state.iterations());
    state.counters["cpu_us_per_MiB"] = 1e6 * cpu / mib;
    state.counters["user_us_per_MiB"] = 1e6 * user / mib;
    state.counters["reads_per_MiB"] = static_cast<double>(reads) / mib;
    stream.finish([&] { stream.accepted.close(); });
}

void BM_ReceivePiecesFloor(benchmark::State& state) { run_floor(state, false); }
void BM_ReceivePiecesFloorCopy(benchmark::State& state) { run_floor(state, true); }

BENCHMARK(BM_ReceivePiecesFloorCopy)
    ->Name("BM_ReceivePieces/floor_copy")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(256)
    ->Repetitions(9);
BENCHMARK(BM_ReceivePiecesFloor)
    ->Name("BM_ReceivePieces/floor")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(256)
    ->Repetitions(9);
BENCHMARK(BM_ReceivePiecesBefore)
    ->Name("BM_ReceivePieces/before")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(256)
    ->Repetitions(9);
BENCHMARK(BM_ReceivePiecesAfter)
    ->Name("BM_ReceivePieces/after")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(256)
    ->Repetitions(9);

// Keeps the medians' counters of the two paths.
class median_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> before, after, floor, floor_copy;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.aggregate_name != "median") continue;
            const std::string name = r.benchmark_name();
            auto& into = name.find("/before") != std::string::npos       ? before
                         : name.find("/floor_copy") != std::string::npos ? floor_copy
                         : name.find("/floor") != std::string::npos      ? floor
                                                                         : after;
            for (auto const& [name, counter] : r.counters) into[name] = counter.value;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Before and after take turns, so drifting load falls on both.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    median_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (char const* name : {"cpu_us_per_MiB", "user_us_per_MiB", "reads_per_MiB"}) {
        const double b = reporter.before[name], a = reporter.after[name], f = reporter.floor[name],
                     fc = reporter.floor_copy[name];
        const int digits = std::strcmp(name, "reads_per_MiB") == 0 ? 1 : 0;
        if (b > 0 && a > 0)
            std::printf("receive path %s, medians: before %.*f, after %.*f, after/before %.2f; floor (read alone) "
                        "%.*f, floor with one copy %.*f; above the floor after/before %.2f\n",
                        name, digits, b, digits, a, a / b, digits, f, digits, fc, b > f ? (a - f) / (b - f) : 0.0);
    }
    return 0;
}
