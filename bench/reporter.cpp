// Benchmarks of the statistics reporter as its callers see it:
//   Report       - the caller's cost of reporter::report: one job made (path copy and
//                  its HTTP client object) and a locked append; never waits on the
//                  network (target: under 5 µs). The worker runs meanwhile against a
//                  closed loopback port, so it competes for the queue lock as it does
//                  in the engine.
//   ReportQuery  - building one 200-byte-record report path (global facts read and
//                  every value percent-encoded).
//   AllocAppendBaseline - the floor on this machine: one heap copy of the same path
//                  appended to a list under a recursive mutex; Report should stay
//                  within a small multiple of it.
// Everything runs under a temporary HOME whose settings name 127.0.0.1 and a port that
// nothing listens on.
#include "libvelmora/reporter/report.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace reporter = libvelmora::reporter;

// A loopback port that was free a moment ago (bound, then closed again).
int closed_port() {
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        std::abort();
    ::close(fd);
    return ntohs(sa.sin_port);
}

class BenchHome {
public:
    BenchHome() {
        char const* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-reportbench-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) std::abort();
        path_ = buf.data();
        ::setenv("HOME", path_.c_str(), 1);
        std::filesystem::create_directories(path_ + "/Documents");
        std::ofstream(path_ + "/Documents/kxkernel.ini")
            << "[deployment]\nstatistics_host=127.0.0.1\nstatistics_port=" << closed_port() << "\n";
        reporter::report_init();
    }
    ~BenchHome() {
        reporter::report_release();
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

private:
    std::string path_;
};

BenchHome& home() {
    static BenchHome h;
    return h;
}

std::string const record =
    "2|0123456789ABCDEF0123456789ABCDEF01234567|1048576|524288|12|7|3|0|1|2|3|4|5|6|7|8|9|"
    "10|11|12|13|14|15|16|17|18|19|20|21|22|23|24|25|26|27|28|29|30|31|32|33|34|35|36|37|38";

void Report(benchmark::State& state) {
    home();
    std::string const path = reporter::report_query("task_flux", record, reporter::report_buffer_medium);
    for (auto _ : state) reporter::report(path.c_str());
    state.counters["reports_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// A fixed count keeps the queue the worker has to drain at the end bounded.
BENCHMARK(Report)->Iterations(100000);

void AllocAppendBaseline(benchmark::State& state) {
    std::string const path(reporter::report_query("task_flux", record, reporter::report_buffer_medium).size(), 'a');
    std::list<std::unique_ptr<std::string>> queue;
    std::recursive_mutex mutex;
    for (auto _ : state) {
        auto copy = std::make_unique<std::string>(path);
        std::lock_guard<std::recursive_mutex> lock(mutex);
        queue.push_back(std::move(copy));
    }
}
BENCHMARK(AllocAppendBaseline)->Iterations(100000);

void ReportQuery(benchmark::State& state) {
    home();
    for (auto _ : state)
        benchmark::DoNotOptimize(reporter::report_query("task_flux", record, reporter::report_buffer_medium));
}
BENCHMARK(ReportQuery);

}  // namespace
