// Throughput of http_parser::incoming as the HTTP client drives it: a chunked body
// arriving in 1460-byte segments (one TCP segment each), and a 64 KB header fed
// byte by byte (many short fields, and one long field, whose incomplete line is
// scanned again on every call).
#include "libvelmora/utility/http_parser.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

using libvelmora::utility::http_parser;
using libvelmora::utility::buffer::const_interval;

std::string chunked_message(std::size_t body, std::size_t chunk) {
    std::string m = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t sent = 0; sent < body; sent += chunk) {
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk);
        m += size_line;
        m.append(chunk, 'x');
        m += "\r\n";
    }
    return m + "0\r\n\r\n";
}

// Feeds `m` in steps of `step` bytes; false if the parser did not finish cleanly.
bool feed(std::string const& m, std::size_t step, bool expect_finished) {
    http_parser parser(0);
    bool error = false;
    for (std::size_t at = 0; at < m.size();) {
        at = std::min(m.size(), at + step);
        parser.incoming(const_interval(m.data(), m.data() + at), error);
    }
    return !error && parser.finished() == expect_finished && parser.header_finished();
}

void BM_ChunkedBodyIn1460ByteSteps(benchmark::State& state) {
    std::string const m = chunked_message(4 << 20, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        if (!feed(m, 1460, true)) state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.size()));
}
BENCHMARK(BM_ChunkedBodyIn1460ByteSteps)->Arg(512)->Arg(16 << 10)->Unit(benchmark::kMillisecond);

void BM_HeaderByteByByte(benchmark::State& state) {
    bool const one_line = state.range(0) == 1;
    std::string m = "HTTP/1.1 200 OK\r\n";
    if (one_line) {
        m += "X-Long: " + std::string(64 << 10, 'v') + "\r\n";
    } else {
        for (int i = 0; m.size() < (64 << 10); ++i) m += "X-Field-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
    }
    m += "Content-Length: 0\r\n\r\n";
    for (auto _ : state) {
        if (!feed(m, 1, true)) state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.size()));
    state.SetLabel(one_line ? "one 64 KB field" : "many short fields");
}
BENCHMARK(BM_HeaderByteByByte)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
