// The play road's speed: "/play?" of a complete file through the local web server, the
// message pipe and the real thread pool (one 256 KiB chunk per pool pass), and the
// time to the first body byte after a seek. The task layer is stood in for by pipe
// bridges that read the file named by FIRST_ROAD_FILE (a complete task: every byte is
// there), so the figures are the play path's own. bench/first_road.sh runs it beside
// nginx serving the same file and prints the ratios.
//
// Counters: BM_PlayWholeFile bytes_per_second; BM_SeekFirstByte p50_ms and p99_ms.
#include "libvelmora/global_info/thread_pool.hpp"
#include "libvelmora/msg_pipe/message_pipe.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/web_server/web_server_interface.hpp"
#include "libvelmora/web_server/web_server_mgmt.hpp"

#include "lib/play_fetch.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace msg_pipe = libvelmora::msg_pipe;
namespace ws = libvelmora::web_server;

constexpr char hash_hex[] = "0123456789ABCDEF0123456789ABCDEF01234567";

struct served_file {
    int fd = -1;
    std::int64_t size = 0;
    std::uint16_t port = 0;
};

served_file const& start_engine_side() {
    static served_file const file = [] {
        served_file f;
        char const* path = std::getenv("FIRST_ROAD_FILE");
        if (path == nullptr) return f;
        f.fd = ::open(path, O_RDONLY);
        struct stat st {};
        if (f.fd < 0 || ::fstat(f.fd, &st) != 0) return f;
        f.size = st.st_size;
        char pattern[] = "/tmp/velmora-bench-play-XXXXXX";
        if (char* dir = ::mkdtemp(pattern)) ::setenv("HOME", dir, 1);

        std::string const key = libvelmora::utility::string2id(hash_hex);
        int const fd = f.fd;
        std::int64_t const size = f.size;
        msg_pipe::task_bridges bridges;
        bridges.get_subfile_size = [key, size](std::string const& hash, std::wstring const&) -> std::int64_t {
            return hash == key ? size : -1;
        };
        bridges.read = [key, fd](std::string const& hash, std::wstring const&, std::uint64_t offset,
                                 std::uint32_t length, char* buffer) -> int {
            if (hash != key) return -2;
            return ::pread(fd, buffer, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length) ? 0 : -2;
        };
        bridges.set_play_status = [](std::string const&, std::wstring const&, bool) {};
        msg_pipe::message_pipe::instance()->set_task_bridges(std::move(bridges));

        auto* pool = libvelmora::thread_pool::instance();
        pool->register_obj(msg_pipe::message_pipe::instance(), libvelmora::thread_priority_normal);
        pool->start();
        ws::web_server_init();
        while (ws::web_server_mgmt::instance()->port() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        f.port = ws::web_server_mgmt::instance()->port();
        return f;
    }();
    return file;
}

// Sends one GET and reads the answer to its end; returns the bytes received and sets
// `first_body_ms` to the time until the first body byte.
std::uint64_t fetch(std::uint16_t port, std::string const& range, double& first_body_ms) {
    std::string const request = "GET /play?infohash=" + std::string(hash_hex) +
                                "&file_name=movie.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                (range.empty() ? "" : "Range: bytes=" + range + "\r\n") +
                                "Connection: close\r\n\r\n";
    play_fetch::answer_figures const figures = play_fetch::fetch_answer(port, request);
    first_body_ms = figures.first_body_ms;
    return figures.received;
}

void BM_PlayWholeFile(benchmark::State& state) {
    served_file const& f = start_engine_side();
    if (f.port == 0) {
        state.SkipWithError("FIRST_ROAD_FILE is not set or not readable");
        return;
    }
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        double ignored = 0;
        bytes += fetch(f.port, "", ignored);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PlayWholeFile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SeekFirstByte(benchmark::State& state) {
    served_file const& f = start_engine_side();
    if (f.port == 0) {
        state.SkipWithError("FIRST_ROAD_FILE is not set or not readable");
        return;
    }
    std::mt19937_64 rng(7);
    std::vector<double> ms;
    for (auto _ : state) {
        std::int64_t const at = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(f.size));
        // A short range: the player's probe after a seek.
        std::string const range = std::to_string(at) + "-" + std::to_string(std::min(f.size - 1, at + 65535));
        double first = 0;
        fetch(f.port, range, first);
        if (first >= 0) ms.push_back(first);
    }
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}
BENCHMARK(BM_SeekFirstByte)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
