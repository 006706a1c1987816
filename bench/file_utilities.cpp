// Speed of two file utilities against the programs that do the same work:
// - directorySizeAtPath over a tree of 100,000 files against du -sb;
// - compressFileToZip of a 50 MB file against zip -6 (the same deflate level).
// The tree and the file are made once in a temporary folder (FILE_UTILITIES_DIR, when
// set, names a folder to use instead). bench/file_utilities.sh prints the ratios (the
// goal is at most 1.5 for each).
#include "Corbelle/common/KXUtility_File.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
constexpr std::size_t kZipBytes = 50u * 1000 * 1000;

struct Data {
    Data() {
        if (const char* given = std::getenv("FILE_UTILITIES_DIR")) {
            dir = given;
        } else {
            char pattern[] = "/tmp/velmora-bench-XXXXXX";
            dir = ::mkdtemp(pattern);
            owned = true;
        }
        tree = dir + "/tree";
        if (!fs::exists(tree)) {
            for (int f = 0; f < kFolders; ++f) {
                const std::string folder = tree + "/folder-" + std::to_string(f);
                fs::create_directories(folder);
                for (int i = 0; i < kFilesPerFolder; ++i) {
                    std::ofstream(folder + "/file-" + std::to_string(i)) << std::string(static_cast<std::size_t>(i % 97), 'x');
                }
            }
        }
        log = dir + "/big.log";
        if (!fs::exists(log)) {
            // Log-like text: compressible, but not trivially.
            std::mt19937 random(7);
            std::ofstream out(log);
            std::string line;
            std::size_t written = 0;
            while (written < kZipBytes) {
                line = "2024-05-0" + std::to_string(random() % 9 + 1) + " thread " + std::to_string(random() % 64) +
                       " event " + std::to_string(random()) + " value " + std::to_string(random() % 100000) + "\n";
                out << line;
                written += line.size();
            }
        }
    }
    ~Data() {
        if (owned) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }
    std::string dir, tree, log;
    bool owned = false;
};

Data& data() {
    static Data d;
    return d;
}

// Runs a program with its output thrown away; true when it exits with 0.
bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = 0;
    const bool ok = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                    ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return ok;
}

void BM_DirectorySize(benchmark::State& state) {
    const std::string tree = data().tree;
    for (auto _ : state) benchmark::DoNotOptimize(corbelle::KXUtility_File::directorySizeAtPath(tree.c_str()));
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}

void BM_DuSb(benchmark::State& state) {
    const std::string tree = data().tree;
    for (auto _ : state)
        if (!run({"du", "-sb", tree})) state.SkipWithError("du failed");
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}

void BM_CompressFileToZip(benchmark::State& state) {
    const std::string log = data().log;
    for (auto _ : state)
        if (!corbelle::KXUtility_File::compressFileToZip(log)) state.SkipWithError("zip failed");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kZipBytes));
}

void BM_Zip6(benchmark::State& state) {
    const std::string log = data().log;
    const std::string archive = data().dir + "/cli.zip";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(archive);
        state.ResumeTiming();
        if (!run({"zip", "-6", "-q", "-j", archive, log})) state.SkipWithError("zip failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kZipBytes));
}

} // namespace

BENCHMARK(BM_DirectorySize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DuSb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompressFileToZip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zip6)->Unit(benchmark::kMillisecond)->UseRealTime();
