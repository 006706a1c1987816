// Start-up load of saved task records: the task container's load of 1,000 and 10,000
// records (half HTTP, half torrent-URL tasks) against reading and parsing the same
// record files alone. Goal: under 1 s for 1,000 records.
#include "libvelmora/task/persist_imp.hpp"
#include "libvelmora/task/task_container.hpp"
#include "libvelmora/task/task_types.hpp"
#include "libvelmora/utility/conversions.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace libvelmora::task;

// A temporary HOME holding one control folder per record count, made on first use and
// removed at exit.
class record_folders {
public:
    record_folders() {
        char pattern[] = "/tmp/bench_task_load.XXXXXX";
        // mkdtemp replaces the X's inside pattern and returns a pointer to that local array, so
        // the name is copied into root_.
        if (char* made = ::mkdtemp(pattern)) root_ = made;
        ::setenv("HOME", root_.c_str(), 1);
    }
    // Runs at program exit, as the object is a function static. The error_code overload reports a
    // failure through ec instead of throwing out of the destructor.
    ~record_folders() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Writes the records for a count once and then answers from the map. The returned reference
    // stays valid when other counts are added, since std::map does not move its elements. The path
    // ends in a slash because file names are appended to it directly.
    std::string const& folder(int count) {
        auto found = folders_.find(count);
        if (found != folders_.end()) return found->second;
        std::string const dir = root_ + "/control-" + std::to_string(count) + "/";
        fs::create_directories(dir);
        for (int i = 1; i <= count; ++i) {
            char hash[41];
            // Forty upper-case hex digits and the terminator fill the 41 bytes: i = 1000 gives 37
            // zeros and "3E8". Each i has its own hash, so no file overwrites another.
            std::snprintf(hash, sizeof hash, "%040X", i);
            // Even numbers become HTTP tasks, so 1000 records split into 500 of each kind.
            bool const http = i % 2 == 0;
            std::string const json =
                std::string("{\"hash\":\"") + hash + "\",\"m_path\":\"" + root_ +
                "/Documents/velmoraVideo/films\",\"state\":1282,\"type\":" +
                (http ? std::to_string(task_type_http) : std::to_string(task_type_torrent_url)) +
                ",\"url\":\"http://127.0.0.1:1/" + hash + (http ? ".bin" : ".torrent") + "\"}";
            // The temporary stream is flushed and closed at the end of this statement, so the
            // record is complete on disk before the next one starts.
            std::ofstream(dir + hash + ".dat", std::ios::binary) << json;
        }
        return folders_.emplace(count, dir).first->second;
    }

private:
    std::string root_ = "/tmp";
    std::map<int, std::string> folders_;
};

// Made on first use, which also sets HOME; the load benchmark calls this before it asks for the
// container.
record_folders& folders() {
    static record_folders made;
    return made;
}

// The records are written before the loop, so only the load is timed. Releasing the container
// falls in the pause, and each round fetches the instance again rather than keeping a pointer
// across the release.
void BM_load_saved_tasks(benchmark::State& state) {
    std::wstring const dir = libvelmora::utility::string2wstring(folders().folder(int(state.range(0))));
    for (auto _ : state) {
        task_container* container = task_container::instance();
        container->load_task(dir);
        state.PauseTiming();
        task_container::release();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Wall-clock time, so waiting for the file system counts and not only the CPU.
BENCHMARK(BM_load_saved_tasks)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same files read and parsed as records, nothing more.
void BM_read_and_parse_records(benchmark::State& state) {
    std::string const dir = folders().folder(int(state.range(0)));
    for (auto _ : state) {
        int read = 0;
        for (auto const& entry : fs::directory_iterator(dir)) {
            auto record = std::make_unique<persist_imp>(libvelmora::utility::string2wstring(entry.path().string()));
            // Counting the records with a non-zero type gives the parse a result that is used.
            // Each record is freed within the timed loop.
            read += record->get_task_type() != 0;
        }
        benchmark::DoNotOptimize(read);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The same sizes, unit and clock as the load benchmark, so the two can be compared row by row.
BENCHMARK(BM_read_and_parse_records)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
