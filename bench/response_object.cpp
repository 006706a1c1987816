// Reply serialisation on 1 MB of JSON: responseObject's serialiser (fragment-aware
// reader, model built from the value) against a bare Poco parse of the same text.
// BM_SerialiserOverBarePocoParse prints the ratio of the two per-call times as the
// counter "ratio" (the goal is at most 1.2).
#include "Corbelle/remote/ResponseObject.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

using corbelle::Json;

// About 1 MB: an object like a ranking reply, with an array of entries.
const std::optional<std::string>& megabyteReply() {
    static const std::optional<std::string> text = [] {
        std::string s = R"({"retcode":"200","retmsg":"ok","list":[)";
        for (int i = 0; s.size() < 1024 * 1024; ++i) {
            if (i) s += ',';
            s += R"({"id":)" + std::to_string(i) + R"(,"title":"Entry number )" + std::to_string(i) +
                 R"( with a longer title \u00e9","score":)" + std::to_string(i * 0.25) +
                 R"(,"tags":["a","b","c"],"hot":true,"url":"http://example.com/item/)" + std::to_string(i) + R"("})";
        }
        return s + "]}";
    }();
    return text;
}

// A reply model that reads the list's length and the return code.
struct Ranking {
    std::size_t entries = 0;
    std::string retcode;
    static std::optional<Ranking> fromResponse(const corbelle::HttpResponse&, const Json& json) {
        if (json.type() != typeid(Poco::JSON::Object::Ptr)) return std::nullopt;
        const auto object = json.extract<Poco::JSON::Object::Ptr>();
        const auto list = object->getArray("list");
        if (!list || !object->has("retcode")) return std::nullopt;
        return Ranking{list->size(), object->getValue<std::string>("retcode")};
    }
};

corbelle::HttpResponse response() {
    corbelle::HttpResponse r;
    r.statusCode = 200;
    r.url = "http://127.0.0.1/v2/ranking";
    return r;
}

void BM_BarePocoParse(benchmark::State& state) {
    const auto& text = megabyteReply();
    for (auto _ : state) {
        Poco::JSON::Parser parser;
        benchmark::DoNotOptimize(parser.parse(*text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}
BENCHMARK(BM_BarePocoParse)->Unit(benchmark::kMillisecond);

void BM_ResponseObjectSerialiser(benchmark::State& state) {
    const auto& text = megabyteReply();
    const auto r = response();
    for (auto _ : state) {
        auto result = corbelle::serializeResponseObject<Ranking>(r, text, std::nullopt);
        if (!result.value()) state.SkipWithError("no model");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}
BENCHMARK(BM_ResponseObjectSerialiser)->Unit(benchmark::kMillisecond);

// Both, interleaved, so machine noise hits them alike; "ratio" = serialiser / bare.
void BM_SerialiserOverBarePocoParse(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const auto& text = megabyteReply();
    const auto r = response();
    clock::duration bare{}, serialiser{};
    for (auto _ : state) {
        auto t0 = clock::now();
        {
            Poco::JSON::Parser parser;
            benchmark::DoNotOptimize(parser.parse(*text));
        }
        auto t1 = clock::now();
        {
            auto result = corbelle::serializeResponseObject<Ranking>(r, text, std::nullopt);
            benchmark::DoNotOptimize(result);
        }
        auto t2 = clock::now();
        bare += t1 - t0;
        serialiser += t2 - t1;
    }
    state.counters["ratio"] = static_cast<double>(serialiser.count()) / static_cast<double>(bare.count());
}
BENCHMARK(BM_SerialiserOverBarePocoParse)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
