// Search result entities: a 1.2 MB media reply (500 sites x 20 resources) parsed by
// Poco and mapped onto entities, against Poco's parse alone (the "ratio" counter is
// (parse + map) / parse, target <= 1.3; "map_ms" target under 20 ms); and the info-hash completion of a sniffing
// reply of 10,000 magnet entries without an info-hash.
#include "Corbelle/remote/ResponseObject.hpp"
#include "Corbelle/remote/ZelSearchMediaEntity.hpp"
#include "Corbelle/remote/ZelWebSnifferEntity.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <string>

namespace {

using namespace corbelle;

std::string mediaReply() {
    std::string text = R"({"retcode":"200","retmsg":"ok","keyword":"film","medialist":[)";
    for (int s = 0; s < 500; ++s) {
        if (s) text += ',';
        text += R"({"siteid":")" + std::to_string(s) + R"(","sitename":"Site )" + std::to_string(s) +
                R"(","id":"s)" + std::to_string(s) + R"(","name":"A film","referurl":"http://site.invalid/)" +
                std::to_string(s) + R"(","dlcount":"20","dllist":[)";
        for (int r = 0; r < 20; ++r) {
            if (r) text += ',';
            text += R"({"id":")" + std::to_string(r) +
                    R"(","type":"bt","infohash":"0123456789abcdef0123456789abcdef01234567","name":"f)" +
                    std::to_string(r) + R"(.mkv","size":"1073741824"})";
        }
        text += "]}";
    }
    text += "]}";
    return text;
}

void BM_media_reply(benchmark::State& state) {
    // Keep freed memory in the heap: otherwise glibc hands each iteration's 10 MB back
    // to the system and the next phase's time is mostly page faults, not work.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    const std::string text = mediaReply();
    // Mapping reads a tree parsed once beforehand, so each phase pays only its own
    // allocations.
    const Json reply = std::get<Json>(readJson(text));
    double parseSeconds = 0;
    double mapSeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto parsed = readJson(text);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(parsed);
        auto entity = ZelSearchMediaResultEntity::initWithJson(reply);
        const auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(entity);
        parseSeconds += std::chrono::duration<double>(t1 - t0).count();
        mapSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["parse_ms"] = parseSeconds / n * 1e3;
    state.counters["map_ms"] = mapSeconds / n * 1e3;
    state.counters["ratio"] = (parseSeconds + mapSeconds) / parseSeconds;
}
BENCHMARK(BM_media_reply)->Unit(benchmark::kMillisecond);

void BM_btih_completion(benchmark::State& state) {
    std::string text = R"({"retcode":"200","retmsg":"ok","resources":[)";
    for (int i = 0; i < 10000; ++i) {
        if (i) text += ',';
        text += R"({"type":"magnet","name":"n","referurl":"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=x)" +
                std::to_string(i) + R"("})";
    }
    text += "]}";
    const Json reply = std::get<Json>(readJson(text));
    for (auto _ : state) {
        auto entity = ZelWebSnifferResultEntity::initWithJson(reply);
        if (entity.resources->size() != 10000) state.SkipWithError("entries dropped");
        benchmark::DoNotOptimize(entity);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_btih_completion)->Unit(benchmark::kMillisecond);

}  // namespace
