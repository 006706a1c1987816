// Benchmarks of the engine settings:
//   LvalueOf / SvalueOf - one config::lvalue_of / svalue_of read (the Poco base's lock,
//                         the map lookup and the wide/narrow conversions included)
//   SaveAllKeys         - one save of the store with all 210 keys set (one write
//                         before each save so that it really writes, fdatasync included)
//   CheckIfNeedUpdate   - the revision check over a 4 KB remote "temp_config.ini"
// Everything runs under a temporary HOME on the memory file system when /dev/shm is
// writable.
#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/config_imp.hpp"
#include "libvelmora/logger/profile.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace config = libvelmora::logger::config;

// A temporary HOME with every setting written once, made before the first benchmark.
class BenchHome {
public:
    BenchHome() {
        char const* tmp = std::getenv("TMPDIR");
        std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
        std::string pattern = base + "/velmora-bench-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) std::abort();
        path_ = buf.data();
        ::setenv("HOME", path_.c_str(), 1);
        std::filesystem::create_directories(path_ + "/Documents");

        for (int id = 0; id < config::config_count; ++id) {
            if (id % 3 == 0)
                config::svalue(id, L"value of setting " + std::to_wstring(id));
            else
                config::lvalue(id, id * 1000 + 7);
        }
        std::ofstream remote(path_ + "/Documents/temp_config.ini", std::ios::trunc);
        remote << "[common]\nrevision=1\n";
        for (int i = 0; remote.tellp() < 4096; ++i)
            remote << "remote_key_" << i << "=some remote value " << i << "\n";
    }
    ~BenchHome() {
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

void LvalueOf(benchmark::State& state) {
    home();
    int id = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(config::lvalue_of(id, 0));
        id = id % 200 + 1;
    }
}
BENCHMARK(LvalueOf);

void SvalueOf(benchmark::State& state) {
    home();
    std::wstring out;
    int id = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(config::svalue_of(id, L"", out));
        id = (id + 3) % 209;
    }
}
BENCHMARK(SvalueOf);

void SaveAllKeys(benchmark::State& state) {
    home();
    int n = 0;
    for (auto _ : state) {
        config::lvalue(config::velmora_running_count, ++n);
        libvelmora::logger::profile::save_inifile();
    }
}
BENCHMARK(SaveAllKeys)->Unit(benchmark::kMicrosecond);

void CheckIfNeedUpdate(benchmark::State& state) {
    home();
    auto* settings = libvelmora::logger::config_imp::instance();
    for (auto _ : state) benchmark::DoNotOptimize(settings->check_if_need_update());
}
BENCHMARK(CheckIfNeedUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
