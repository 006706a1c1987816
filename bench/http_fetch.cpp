// Fetch throughput of the engine's HTTP client from a loopback server: the URL
// comes from HTTP_FETCH_URL (bench/http_fetch.sh starts nginx and sets it). Each
// iteration fetches the whole file, buffered (one delivery) or streaming (pieces).
#include "libvelmora/utility/http_connection.hpp"
#include "libvelmora/utility/resolver.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstdlib>
#include <string>

namespace {

using namespace libvelmora::utility;

// Fetches `url` once; returns the body bytes received, or -1 on failure.
long long fetch(std::string const& url, bool bottled) {
    boost::asio::io_context io;
    resolver res(io);
    long long received = 0;
    bool failed = false;
    auto conn = std::make_shared<http_connection>(
        io, res,
        [&](boost::system::error_code const& e, http_parser const&, char const*, int size, http_connection& c) {
            bool const end = bottled || e;
            if (e && !(e == boost::asio::error::eof && !bottled)) failed = true;
            received += size;
            if (end) c.close();
        },
        bottled, 256 << 20, http_connection::connected_handler(), http_connection::endpoint_filter());
    conn->get(url, std::chrono::seconds(120), 0, 5, std::string(), boost::asio::ip::address_v4::any(), 0,
              std::string());
    conn.reset();
    io.run();
    return failed ? -1 : received;
}

void run(benchmark::State& state, bool bottled) {
    char const* url = std::getenv("HTTP_FETCH_URL");
    if (!url) {
        state.SkipWithError("HTTP_FETCH_URL is not set (run bench/http_fetch.sh)");
        return;
    }
    long long total = 0;
    for (auto _ : state) {
        long long const n = fetch(url, bottled);
        if (n < 0) {
            state.SkipWithError("fetch failed");
            return;
        }
        total += n;
    }
    state.SetBytesProcessed(total);
}

void BM_HttpFetchBuffered(benchmark::State& state) { run(state, true); }
void BM_HttpFetchStreaming(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_HttpFetchBuffered)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpFetchStreaming)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
