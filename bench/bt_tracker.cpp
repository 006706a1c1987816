// Benchmarks of the HTTP tracker client's hot paths: parsing the largest reply body
// the client accepts (835584 bytes, about 139,000 compact peers) against the bencode
// decoder alone on the same bytes (the parser's own cost is the difference), and
// building the request URL of one announce.
#include "libvelmora/bt_tracker/http_tracker_connection.hpp"
#include "libvelmora/utility_torrent/bdecode.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

namespace bt = libvelmora::bt;

// A compact announce reply of exactly 835584 bytes.
std::string largest_body() {
    std::string const head = "d8:completei5e10:incompletei7e8:intervali1800e12:min intervali900e5:peers";
    int const limit = bt::http_tracker_connection::max_http_recv_buffer_size;
    int n = (limit - int(head.size()) - 8) / 6;
    std::string body;
    for (;;) {
        std::string const len = std::to_string(n * 6) + ":";
        if (int(head.size() + len.size()) + n * 6 + 1 <= limit) {
            body = head + len;
            break;
        }
        --n;
    }
    for (int i = 0; i < n; ++i) {
        body += char(10);
        body += char(i >> 16);
        body += char(i >> 8);
        body += char(i);
        body += char(0x1a);
        body += char(0xe1);
    }
    body += "e";
    body.resize(std::size_t(limit), ' ');  // trailing bytes after the value are never read
    return body;
}

void BM_parse_tracker_response(benchmark::State& state) {
    std::string const body = largest_body();
    for (auto _ : state) {
        boost::system::error_code ec;
        auto r = bt::parse_tracker_response(body.data(), int(body.size()), ec, 0, libvelmora::utility::sha1_hash());
        benchmark::DoNotOptimize(r.compact_peers.data());
        if (ec || r.compact_peers.size() < 139000) state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
}
BENCHMARK(BM_parse_tracker_response);

void BM_bdecode_alone(benchmark::State& state) {
    std::string const body = largest_body();
    for (auto _ : state) {
        libvelmora::utility::bdecode_node node;
        boost::system::error_code ec;
        libvelmora::utility::bdecode(body.data(), body.data() + body.size(), node, ec, nullptr, 100, 1000000);
        benchmark::DoNotOptimize(node.type());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
}
BENCHMARK(BM_bdecode_alone);

void BM_announce_url(benchmark::State& state) {
    bt::tracker_request req;
    req.tracker_url = "http://tracker.example.invalid:6969/announce?passkey=0123456789";
    for (int i = 0; i < 20; ++i) req.info_hash[i] = static_cast<unsigned char>(i * 37);
    req.peer_id = libvelmora::utility::peer_id("-VZ0001-abcdefghijkl", 20);
    req.downloaded = 123456789;
    req.uploaded = 987654321;
    req.left = 16384;
    req.port = 6881;
    req.key = 0xdeadbeef;
    req.num_want = 200;
    req.event = bt::tracker_request::started;
    req.tracker_id = "tracker-id-17";
    for (auto _ : state) {
        boost::system::error_code ec;
        std::string url = bt::tracker_request_url(req, ec);
        benchmark::DoNotOptimize(url.data());
    }
}
BENCHMARK(BM_announce_url);

}  // namespace
