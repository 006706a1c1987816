// Speed of the engine's file and network-fact helpers:
// - file::readv of 16 buffers of 16 KiB, coalesced into one call against one call
//   per buffer (the file sits in the page cache);
// - one enum_routes and one enum_net_interfaces call;
// - copying one file with both copy functions and with cp (also cp followed by
//   fdatasync, as the helpers' copy flushes to disk), when COPY_FILE_SOURCE names the
//   file (bench/copy_file.sh makes a 200 MB one and prints the ratios).
#include "libvelmora/utility/address.hpp"
#include "libvelmora/utility/file.hpp"
#include "libvelmora/utility/file_helpers.hpp"
#include "libvelmora/utility/path.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace u = libvelmora::utility;

constexpr int k_buffers = 16;
constexpr std::size_t k_buffer_size = 16 * 1024;

// A 256 KiB file in a temporary folder, made on first use and removed at exit.
struct readv_data {
    readv_data() {
        char pattern[] = "/tmp/velmora-bench-XXXXXX";
        dir = ::mkdtemp(pattern);
        path = dir + "/data";
        std::vector<char> bytes(k_buffers * k_buffer_size);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
        boost::system::error_code ec;
        u::file f(path, u::file::read_write, ec);
        const iovec whole{bytes.data(), bytes.size()};
        f.writev(0, &whole, 1, ec);
    }
    ~readv_data() {
        boost::system::error_code ec;
        u::remove_all(dir, ec);
    }
    std::string dir, path;
};

std::string const& readv_file() {
    static const readv_data data;
    return data.path;
}

void BM_FileReadv(benchmark::State& state) {
    const int flags = state.range(0) ? u::file::coalesce_buffers : 0;
    boost::system::error_code ec;
    u::file f(readv_file(), u::file::read_only, ec);
    std::vector<std::vector<char>> storage(k_buffers, std::vector<char>(k_buffer_size));
    std::vector<iovec> bufs;
    for (auto& b : storage) bufs.push_back({b.data(), b.size()});
    for (auto _ : state) {
        const std::int64_t n = f.readv(0, bufs.data(), k_buffers, ec, flags);
        if (n != static_cast<std::int64_t>(k_buffers * k_buffer_size)) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(storage[k_buffers - 1][0]);
    }
    state.SetBytesProcessed(state.iterations() * k_buffers * static_cast<std::int64_t>(k_buffer_size));
    state.SetLabel(flags ? "coalesced" : "plain");
}
BENCHMARK(BM_FileReadv)->Arg(0)->Arg(1);

void BM_EnumRoutes(benchmark::State& state) {
    boost::asio::io_context io;
    for (auto _ : state) {
        boost::system::error_code ec;
        benchmark::DoNotOptimize(u::enum_routes(io, ec));
    }
}
BENCHMARK(BM_EnumRoutes);

void BM_EnumNetInterfaces(benchmark::State& state) {
    boost::asio::io_context io;
    for (auto _ : state) {
        boost::system::error_code ec;
        benchmark::DoNotOptimize(u::enum_net_interfaces(io, ec));
    }
}
BENCHMARK(BM_EnumNetInterfaces);

// ---- Copying one large file -----------------------------------------------------------

enum class copier { path_layer, helpers, cp, cp_fdatasync };

// Runs cp; true when it succeeded.
bool run_cp(std::string from, std::string to) {
    std::string cp = "cp";
    char* argv[] = {cp.data(), from.data(), to.data(), nullptr};
    pid_t pid;
    int status = 0;
    return ::posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) == 0 && ::waitpid(pid, &status, 0) == pid &&
           WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_CopyFile(benchmark::State& state, copier how) {
    const char* source = std::getenv("COPY_FILE_SOURCE");
    if (!source) {
        state.SkipWithError("COPY_FILE_SOURCE is not set (run bench/copy_file.sh)");
        return;
    }
    const std::string from = source;
    const std::string to = from + ".copy";
    for (auto _ : state) {
        bool ok = false;
        switch (how) {
            case copier::path_layer: {
                boost::system::error_code ec;
                u::copy_file(from, to, ec);
                ok = !ec;
                break;
            }
            case copier::helpers: ok = u::copy_file(from, to) == 0; break;
            case copier::cp: ok = run_cp(from, to); break;
            case copier::cp_fdatasync: {
                // cp, then the same flush to disk the helpers' copy makes.
                ok = run_cp(from, to);
                const int fd = ::open(to.c_str(), O_WRONLY);
                ok = ok && fd >= 0 && ::fdatasync(fd) == 0;
                if (fd >= 0) ::close(fd);
                break;
            }
        }
        if (!ok) {
            state.SkipWithError("copy failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * u::file_size(from));
    ::unlink(to.c_str());
}
BENCHMARK_CAPTURE(BM_CopyFile, path_layer, copier::path_layer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CopyFile, helpers, copier::helpers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CopyFile, cp, copier::cp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CopyFile, cp_fdatasync, copier::cp_fdatasync)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
