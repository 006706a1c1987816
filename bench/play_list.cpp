// Speed of the play list's path lookup: isExsitPlayList over 10,000 entries (a full
// scan, the asked path being absent) against a plain byte-compare scan of the same
// paths. The manager compares canonical keys it keeps per entry, so the two should be
// close; bench/play_list.sh prints the ratio (the goal is at most 2).
#include "Corbelle/store/KXDataBase.hpp"
#include "Corbelle/store/ZelPlayListManager.hpp"
#include "base/MainQueue.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kEntries = 10000;

std::vector<corbelle::ZelPlayListModel> entries() {
    std::vector<corbelle::ZelPlayListModel> list;
    for (int i = 0; i < kEntries; ++i) {
        corbelle::ZelPlayListModel m;
        m.full_path = "/home/someone/Movies/Séries " + std::to_string(i / 100) + "/episode-" + std::to_string(i) + ".mkv";
        list.push_back(std::move(m));
    }
    return list;
}

// A store on a temporary file (the lookups never touch it) and a manager holding the list.
struct Fixture {
    Fixture() {
        char pattern[] = "/tmp/velmora-bench-XXXXXX";
        dir = ::mkdtemp(pattern);
        store = std::make_unique<corbelle::KXDataBase>(dir + "/kestrel.sqlite");
        manager = corbelle::ZelPlayListManager::create(*store, mainQueue);
        manager->setPlayListArray(entries());
    }
    ~Fixture() {
        manager.reset();
        store.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    platform::MainQueue mainQueue;
    std::unique_ptr<corbelle::KXDataBase> store;
    std::shared_ptr<corbelle::ZelPlayListManager> manager;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

const std::string kAsciiMiss = "/home/someone/Movies/Series 99/episode-missing.mkv";
const std::string kAccentMiss = "/home/someone/Movies/Se\xCC\x81ries 99/episode-missing.mkv"; // decomposed é

void BM_IsExsitPlayList(benchmark::State& state, const std::string* path) {
    auto& manager = *fixture().manager;
    for (auto _ : state) benchmark::DoNotOptimize(manager.isExsitPlayList(*path));
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_ByteCompareScan(benchmark::State& state, const std::string* path) {
    const auto& list = fixture().manager->playListArray();
    for (auto _ : state) {
        bool found = false;
        for (const auto& e : list) {
            if (e.full_path && *e.full_path == *path) {
                found = true;
                break;
            }
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

} // namespace

BENCHMARK_CAPTURE(BM_IsExsitPlayList, ascii, &kAsciiMiss);
BENCHMARK_CAPTURE(BM_ByteCompareScan, ascii, &kAsciiMiss);
BENCHMARK_CAPTURE(BM_IsExsitPlayList, accent, &kAccentMiss);
BENCHMARK_CAPTURE(BM_ByteCompareScan, accent, &kAccentMiss);
