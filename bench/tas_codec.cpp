// The task tracker client's codec and machine: scrambling and restoring an announce,
// parsing a compressed 332-peer list against inflating the same bytes alone, and one
// machine step over 1000 idle contexts.
#include "libvelmora/p2p/krovs_tas.hpp"
#include "libvelmora/p2p/tas_context.hpp"
#include "libvelmora/p2p/tas_messages.hpp"
#include "libvelmora/p2p/tas_state_machine.hpp"
#include "libvelmora/p2p/tas_util.hpp"
#include "libvelmora/utility/gzip.hpp"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace p2p = libvelmora::p2p;

namespace {

// Accepts every notification and returns 0, so the benchmarks carry no cost of real handling. Only
// notify_peers touches its argument, to keep the peer list in use.
struct quiet_receiver : p2p::i_task_receiver {
    int notify_task_failure(std::string const&, std::uint32_t, char const*) override { return 0; }
    int notify_peers(std::string const&, p2p::announce_notify_t const& n, int, short) override {
        benchmark::DoNotOptimize(n.peers.size());
        return 0;
    }
    int notify_task_state(p2p::scp_notify_t const&) override { return 0; }
    int notify_report_tracker(std::string const&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {
        return 0;
    }
    int notify_log(std::string const&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override { return 0; }
    int notify_redirect(std::string const&, std::uint32_t, std::uint32_t) override { return 0; }
};

// Leaves the task and client records as the caller passed them, so packed announces don't depend
// on a live task.
struct fixed_queryer : p2p::i_task_queryer {
    int query_task_state(std::string const&, p2p::task_info_t&) override { return 0; }
    int query_client_info(p2p::peer_info_t&) override { return 0; }
    // The comma expression first sets need to false, then returns 0.
    int query_if_need_track(std::string const&, bool& need) override { return need = false, 0; }
};

std::string gzip_of(std::string const& in) {
    z_stream z{};
    // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer instead of its
    // own.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // With deflateBound's worst case as room, a single deflate call with Z_FINISH can end the
    // stream; the string is then cut to total_out.
    std::string out(deflateBound(&z, in.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A scrambled 113 reply of 332 peers in one gzip stream, and the stream alone.
std::pair<std::string, std::string> compressed_peer_list() {
    std::string items;
    for (int i = 0; i < 332; ++i) {
        // An item is 20 characters of text and 17 binary bytes, and 332 of them make 12284 bytes.
        char item[37] = {};
        // "-KXC" and 16 digits fill 20 characters; the size 21 leaves room for the NUL at index
        // 20, which the loop below overwrites.
        std::snprintf(item, 21, "-KXC%016d", i);
        for (int k = 20; k < 37; ++k) item[k] = static_cast<char>(i * k);
        items.append(item, 37);
    }
    const std::string stream = gzip_of(items);
    std::string reply(32, '\0');
    const int len = static_cast<int>(32 + stream.size());
    // The length given here stops at 255, so the full length goes into bytes 4 to 7, high byte
    // first: 1000 would be 00 00 03 E8. Those bytes are written after encode_header so that they
    // stand.
    p2p::encode_header(reinterpret_cast<unsigned char*>(reply.data()), std::min(len, 255), 0, 113, 0, 2);
    for (int k = 0; k < 4; ++k) reply[4 + k] = static_cast<char>(static_cast<std::uint32_t>(len) >> (24 - 8 * k));
    // The low bits of byte 30 and byte 31 hold the count: 332 is 0x14C, giving 0x81 with the top
    // bit set, then 0x4C.
    reply[30] = static_cast<char>(0x80 | (332 >> 8));
    reply[31] = static_cast<char>(332 & 0xFF);
    reply += stream;
    // Comes last, once header, count and stream are in place, since it works on the finished
    // buffer.
    p2p::krovs_tas::encrypt(reinterpret_cast<unsigned char*>(reply.data()), len, std::min(len, 255));
    return {reply, stream};
}

void BM_ScrambleAnnounce(benchmark::State& state) {
    fixed_queryer q;
    p2p::packer packer;
    std::string announce;
    packer.pack(0, std::string(20, 'h'), &q, announce, 3);
    auto* m = reinterpret_cast<unsigned char*>(announce.data());
    // Undoes the scrambling of the packed announce, so the loop starts from plain bytes. Each pass
    // encrypts and decrypts in place and so hands the next one the same input. The announce must
    // hold at least 84 bytes.
    p2p::krovs_tas::decrypt(m, 84);
    for (auto _ : state) {
        p2p::krovs_tas::encrypt(m, 84, 84);
        benchmark::DoNotOptimize(p2p::krovs_tas::decrypt(m, 84));
    }
}
BENCHMARK(BM_ScrambleAnnounce);

void BM_ParseCompressedPeerList(benchmark::State& state) {
    const auto [reply, stream] = compressed_peer_list();
    quiet_receiver r;
    fixed_queryer q;
    p2p::tas_context_single ctx(0, std::string(20, 'h'), 0x7F000001, 8080, &r, &q, 0, 1, 0);
    p2p::parser parser;
    std::string work;
    for (auto _ : state) {
        // The parser gets a writable buffer, so each pass starts from a fresh copy of the
        // scrambled reply. That copy is part of the measured time.
        work = reply;
        benchmark::DoNotOptimize(parser.parse(work.data(), static_cast<int>(work.size()), &ctx));
    }
}
BENCHMARK(BM_ParseCompressedPeerList);

void BM_InflateSameBytes(benchmark::State& state) {
    const auto [reply, stream] = compressed_peer_list();
    std::vector<char> out;
    boost::system::error_code error;
    for (auto _ : state) {
        // The limit of 12288 leaves just enough room for the 12284 bytes of the inflated list.
        libvelmora::utility::inflate_gzip(stream.data(), static_cast<int>(stream.size()), out, 12288, error);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_InflateSameBytes);

// The contexts hold pointers to r and q, which are declared first and so outlive them. The ids
// repeat every 256 contexts because char(i) wraps.
void BM_StepIdleContexts(benchmark::State& state) {
    quiet_receiver r;
    fixed_queryer q;
    std::vector<std::unique_ptr<p2p::tas_context_single>> contexts;
    for (int i = 0; i < 1000; ++i) {
        // No transport: the first step fails, and the context then waits.
        contexts.push_back(std::make_unique<p2p::tas_context_single>(0, std::string(20, char(i)), 0x7F000001,
                                                                     8080, &r, &q, 0, -1, 0));
        contexts.back()->execute(p2p::tas_now_s());
        // Set after the failed step, so the timed steps find a context with an hour still to wait.
        contexts.back()->set_wait_time(3600);
    }
    for (auto _ : state) {
        // Read once per pass, so the clock call is not counted a thousand times. The reported time
        // is for all 1000 contexts: 5 us would mean 5 ns each.
        const long now = p2p::tas_now_s();
        for (auto& c : contexts) benchmark::DoNotOptimize(c->execute(now));
    }
}
BENCHMARK(BM_StepIdleContexts)->Unit(benchmark::kMicrosecond);

}  // namespace
