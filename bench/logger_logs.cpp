// Benchmarks of the engine's two logs:
//   Dump          - the caller's cost of one diagnostic line: formatting, the echo to
//                   standard output (sent to /dev/null here) and the queue append
//   IfUpload      - one upload_log::if_upload test (a table lookup)
//   RecordLog     - one upload_log::record_log of a record the log keeps (formatting,
//                   count, level test, queue append)
//   FileWrites    - lines a second through one log file (Poco Logger + FileChannel with
//                   its flush per line), against the diagnostic writer's need of
//                   10,000 lines a second
// Everything runs under a temporary HOME (on /dev/shm when writable).
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/logger_imp.hpp"
#include "libvelmora/logger/upload_log.hpp"
#include "libvelmora/utility/conversions.hpp"

#include <benchmark/benchmark.h>
#include <boost/format.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace logger = libvelmora::logger;

// A temporary HOME whose settings switch on module 7 and admit every upload record.
class BenchHome {
public:
    BenchHome() {
        char const* tmp = std::getenv("TMPDIR");
        std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
        std::string pattern = base + "/velmora-logbench-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) std::abort();
        path_ = buf.data();
        ::setenv("HOME", path_.c_str(), 1);
        std::filesystem::create_directories(path_ + "/Documents");
        std::ofstream(path_ + "/Documents/kxkernel.ini")
            << "[participation]\nenable_kernel_dump=1\nupload_log_priority=8\n";
        logger::log_init();
        logger::upload_log::upload_log_init();
    }
    ~BenchHome() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string const& path() const { return path_; }

private:
    std::string path_;
};

BenchHome& home() {
    static BenchHome h;
    return h;
}

// Points standard output at /dev/null for one scope.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = ::dup(1);
        int const null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }

private:
    int saved_ = -1;
};

void Dump(benchmark::State& state) {
    home();
    QuietStdout quiet;
    int i = 0;
    for (auto _ : state) {
        if (logger::if_dump(7)) logger::dump(7, boost::format("[downloader]register_task|ih=%1%|n=%2%|") %
                                                    "0123456789ABCDEF0123456789ABCDEF01234567" % ++i);
    }
}
BENCHMARK(Dump);

void IfUpload(benchmark::State& state) {
    home();
    int id = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(logger::upload_log::if_upload(id));
        id = (id + 7) % 1558;
    }
}
BENCHMARK(IfUpload);

void RecordLog(benchmark::State& state) {
    home();
    int i = 0;
    for (auto _ : state) logger::upload_log::record_log(702, boost::format("peer=%1%|n=%2%") % "1.2.3.4" % ++i);
}
BENCHMARK(RecordLog);

void FileWrites(benchmark::State& state) {
    logger::logger_imp file(libvelmora::utility::string2wstring(home().path() + "/Documents/bench.log"), "benchdump");
    std::string const line = "[kernel component]:[downloader]register_task|ih=0123456789ABCDEF|time=5000|";
    for (auto _ : state) file.dump_log(line, Poco::Message::PRIO_DEBUG);
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(FileWrites);

}  // namespace
