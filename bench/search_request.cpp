// The search client end to end: a media lookup against the stand-in host
// (tests/Corbelle/remote/search_standin.py on 127.0.0.1) from the call to the success
// callback, beside libcurl fetching the same URL on the same thread ("ratio" counter:
// lookup / curl); and the caller's cost of one statistics report call with the host up
// and down (it never waits on the network; goal under 1 ms).
#include "Corbelle/remote/HttpClient.hpp"
#include "Corbelle/remote/KXReport.hpp"
#include "Corbelle/remote/ZelSearchRequest.hpp"

#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace corbelle;

// The stand-in with one scripted media reply (20 sites of 20 resources).
struct StandIn {
    // Members are destroyed in reverse order, so the process goes before the directory that holds
    // its script, port file and log.
    support::TempHome home;
    support::TempDir dir;
    std::unique_ptr<support::ChildProcess> process;
    // Stays 0 until the port file yields a number; the lookup benchmark takes 0 as a failed start.
    int port = 0;

    StandIn() {
        const auto root = std::filesystem::path(__FILE__).parent_path().parent_path();
        std::string body = R"({"retcode":"200","retmsg":"ok","medialist":[)";
        for (int s = 0; s < 20; ++s) {
            body += std::string(s ? "," : "") + R"({"sitename":"site )" + std::to_string(s) + R"(","dllist":[)";
            for (int r = 0; r < 20; ++r)
                body += std::string(r ? "," : "") +
                        R"({"type":"bt","infohash":"0123456789abcdef0123456789abcdef01234567","name":"film.mkv","size":"1073741824","cachurl":"http://cache.invalid/1.torrent"})";
            body += "]}";
        }
        body += "]}";
        // The reply is itself a JSON string value inside the script, so its quotes and backslashes
        // need escaping: {"type" becomes {\"type\". The body has no control characters, so these
        // two are enough.
        std::string escaped;
        for (char c : body) {
            if (c == '"' || c == '\\') escaped += '\\';
            escaped += c;
        }
        support::writeFile(dir.file("script.json"),
                           R"({"/v2/btsync/media":[{"status":200,"delay_ms":0,"body":")" + escaped + R"("}]})");
        support::writeFile(dir.file("records.jsonl"), "");
        // Started only once the script is on disk, since its path is passed on the command line.
        process = std::make_unique<support::ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", (root / "tests/Corbelle/remote/search_standin.py").string(),
                                     dir.file("port"), dir.file("script.json"), "/dev/null"},
            dir.file("log"));
        // While the port file is absent this polls every 10 ms, 1500 times at most, so about 15
        // seconds.
        for (int i = 0; i < 1500 && port == 0; ++i) {
            if (::access(dir.file("port").c_str(), F_OK) == 0) port = std::atoi(support::readFile(dir.file("port")).c_str());
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

// Started on first use and shared by both benchmarks, also when the library calls a benchmark
// function again to settle its iteration count.
StandIn& standIn() {
    static StandIn s;
    return s;
}

// Returning the full byte count tells libcurl the data was consumed; any other count would abort
// the transfer. Without a callback the body would go to standard output.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

void BM_media_lookup_vs_curl(benchmark::State& state) {
    StandIn& s = standIn();
    if (s.port == 0) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    // Completions run at once on the client's reply thread; the bench waits for them.
    HttpClient client([](std::function<void()> block) { block(); });
    ZelSearchRequest search(s.host(), client);
    // One handle serves all iterations, so libcurl can reuse its connection if the host keeps it
    // open.
    CURL* curl = curl_easy_init();
    const std::string url = search.SEARCH_MEDIA + "?cl=mac_lumex&ve=1&si=0&id=1&name=film";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    double lookupSeconds = 0, curlSeconds = 0;
    for (auto _ : state) {
        // The callbacks hold references to these locals, so the iteration must not end before one
        // of them has run.
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        const auto t0 = std::chrono::steady_clock::now();
        search.requestMediaSourceInfo(
            "film", "1",
            [&](const ZelSearchMediaResultEntity&) {
                // Notifying under the lock keeps the waiter from returning and destroying the
                // condition variable while notify_one is still using it.
                std::lock_guard lock(m);
                done = true;
                cv.notify_one();
            },
            [&](const std::string&) {
                // A failure has to end the wait too, or the loop would block forever.
                std::lock_guard lock(m);
                done = true;
                cv.notify_one();
            });
        {
            std::unique_lock lock(m);
            // The predicate covers an answer that arrives before the wait starts, as well as
            // spurious wakeups.
            cv.wait(lock, [&] { return done; });
        }
        const auto t1 = std::chrono::steady_clock::now();
        curl_easy_perform(curl);
        const auto t2 = std::chrono::steady_clock::now();
        lookupSeconds += std::chrono::duration<double>(t1 - t0).count();
        curlSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    curl_easy_cleanup(curl);
    const double n = static_cast<double>(state.iterations());
    state.counters["lookup_ms"] = lookupSeconds / n * 1e3;
    state.counters["curl_ms"] = curlSeconds / n * 1e3;
    // A ratio of totals, so the iteration count cancels out: 0.3 s against 0.2 s gives 1.5.
    state.counters["ratio"] = lookupSeconds / curlSeconds;
}
// The reported time spans lookup and curl together; only the counters separate them.
BENCHMARK(BM_media_lookup_vs_curl)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument 1: the host is up; 0: nothing listens on the port.
void BM_report_call(benchmark::State& state) {
    StandIn& s = standIn();
    HttpClient client([](std::function<void()> block) { block(); });
    KXReport::Options options;
    options.statisticsHost = state.range(0) ? s.host() : "127.0.0.1:" + std::to_string(support::freeTcpPort());
    options.searchHost = options.statisticsHost;
    // The report gets a pointer, so the client is declared first and outlives it.
    options.client = &client;
    KXReport report(options);
    double worst = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        report.areaClickEvent("leftclick", "search");
        // Keeps the slowest single call, which an average over 2000 calls would hide.
        worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["worst_ms"] = worst * 1e3;
}
BENCHMARK(BM_report_call)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
