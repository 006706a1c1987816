// The engine proxy's synchronous command (a new connection per command, as the proxy
// sends it) against the same command on one kept connection, both to the real engine
// started in this process under a temporary HOME; p50 and p99 in milliseconds, and the
// p50 ratio of the two. Also the cost of making one token.
#include "libvelmora/logger/config.hpp"
#include "libvelmora/proxy/proxy_common.hpp"
#include "libvelmora/proxy/proxy_utility.hpp"
#include "libvelmora/utility/url.hpp"
#include "libvelmora/web_server/token_check.hpp"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

namespace proxy = libvelmora::proxy;

constexpr char query[] = "{\"cmd\":2,\"param\":{\"infohash_list\":[],\"mode\":65535,\"file_mode\":511}}";
double sync_p50 = 0;

bool start_engine() {
    static bool const started = [] {
        char pattern[] = "/tmp/velmora-bench-proxy-XXXXXX";
        if (char* dir = ::mkdtemp(pattern)) ::setenv("HOME", dir, 1);
        // UPnP off: its gateway search would leave loopback.
        libvelmora::logger::config::lvalue(libvelmora::logger::config::enable_upnp, 0);
        bool const ok = proxy::init_service("0A1B2C3D4E5F", "127.0.0.1", "1.0.1.1", "bench", 204) == 0;
        // Registered after the start, so it runs before the engine's objects go away.
        std::atexit([] { proxy::release_service(); });
        return ok;
    }();
    return started;
}

double report(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    double const p50 = ms[ms.size() / 2];
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    return p50;
}

void BM_SyncRequestNewConnection(benchmark::State& state) {
    if (!start_engine()) return state.SkipWithError("the engine did not start");
    std::vector<double> ms;
    for (auto _ : state) {
        auto const t0 = std::chrono::steady_clock::now();
        std::string const reply = proxy::sync_request(query);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (reply.rfind("{\"status\": ", 0) == 0) state.SkipWithError(reply.c_str());
    }
    sync_p50 = report(state, ms);
}
BENCHMARK(BM_SyncRequestNewConnection)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

int engine_port() {
    // The proxy's port is the engine's; the bench reads it the same way.
    return proxy::default_engine_entries().port();
}

void BM_SameCommandKeptConnection(benchmark::State& state) {
    if (!start_engine()) return state.SkipWithError("the engine did not start");
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(engine_port()));
    session.setKeepAlive(true);
    std::string const word = libvelmora::web_server::service_word();
    std::vector<double> ms;
    for (auto _ : state) {
        auto const t0 = std::chrono::steady_clock::now();
        std::string const body = "data=" + libvelmora::utility::url_encode(query) +
                                 "&token=" + libvelmora::utility::url_encode(proxy::get_token(word));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/command", Poco::Net::HTTPMessage::HTTP_1_1);
        request.setKeepAlive(true);
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        session.sendRequest(request) << body;
        Poco::Net::HTTPResponse response;
        std::ostringstream out;
        Poco::StreamCopier::copyStream(session.receiveResponse(response), out);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) state.SkipWithError("not 200");
    }
    double const kept_p50 = report(state, ms);
    if (kept_p50 > 0) state.counters["new_over_kept_p50"] = sync_p50 / kept_p50;
}
BENCHMARK(BM_SameCommandKeptConnection)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Token(benchmark::State& state) {
    std::string const word = libvelmora::web_server::service_word();
    for (auto _ : state) benchmark::DoNotOptimize(proxy::get_token(word));
}
BENCHMARK(BM_Token)->Unit(benchmark::kMicrosecond);

}  // namespace
