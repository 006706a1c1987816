// udpt_probe: one engine's network I/O linking to another probe over udpt, for the
// link tests and the benchmark.
//
//   udpt_probe listen  [--count N] [--wait-ms T]
//   udpt_probe connect --port P [--host A] [--count N] [--wait-ms T] [--settle-ms S]
//
// Both start the engine's network I/O (settings from a temporary HOME of their own,
// under $TMPDIR)
// and print "port=<own udp port>". The listener waits for an accepted link and checks
// that its record carries the connecting side's info-hash and peer id; the connecting
// side waits S ms (default 0) after its start, then links to A:P (A 127.0.0.1 unless
// given, any dotted IPv4 address) with
// scrambling on and prints "connected ms=<time from build_connection>". (A connection
// sends its first SYN only once the engine has run 500 ms, and its first control
// message once it has run 2000 ms: a settled engine shows the link's own pace.) Then
// each side sends its handshake, N "have" messages numbered 0..N-1 and a final
// "interested"; it checks that it receives the other's handshake and its N messages
// exactly once and in order before the "interested", answers that with a "not
// interested" and ends once the other's "not interested" arrives. It prints "ok count=N
// rtt_per_s=<messages per second>" and exits 0; any failure prints "fail <why>" and
// exits 1 (2 when the connect fails, with the time it took).
//
// Transfer mode (the upper layer of a download over the link, in place of the peer):
//   udpt_probe listen  --serve FILE [--wait-ms T]
//   udpt_probe connect --port P --fetch BYTES --out FILE [--seed S] [--wait-ms T]
//                      [--progress-ms M] [--check SOURCE]
// The connecting side sends its handshake, then asks for BYTES as 16 KiB sub-pieces
// (64 KiB pieces) in a seeded random order, at most 16 at a time, now and then
// cancelling one and asking for it again later; it writes every delivered piece to
// FILE, then sends "not interested" and prints "ok fetched=BYTES ms=<time>". The
// listening side answers each block request from FILE until the "not interested"
// arrives and prints "ok served=<blocks>". With M above 0 the connecting side also
// prints "progress ms=<time> fetched=<bytes>" every M ms during the fetch (for the
// benchmark's rate curve). With --check, every delivered piece is compared with the
// same bytes of SOURCE (the served file) as it arrives: a piece whose bytes differ
// ends the fetch with "fail corrupt sub=<n> index=<i> begin=<b> first_diff=<byte>".
#include "libvelmora/net_io/connection_manager.hpp"
#include "libvelmora/net_io/net_io_service.hpp"
#include "libvelmora/net_io/udpt/net_io_udpt_transmit.hpp"

#include "../common/probe_script.hpp"

#include <arpa/inet.h>
#include <boost/shared_ptr.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <random>
#include <set>
#include <vector>
#include <string>
#include <thread>

using namespace libvelmora::net_io;
using clock_type = std::chrono::steady_clock;

namespace {

using probe_script::info_hash;
using probe_script::msg_have;
using probe_script::msg_interested;
using probe_script::msg_not_interested;
using probe_script::msg_handshake;

const std::string connect_id = "-KXC-probe-connect-0";
const std::string listen_id = "-KXC-probe-listen-00";

constexpr int msg_request = 6;
constexpr int msg_piece = 7;
constexpr int msg_local_cancel = 11;  // withdraws a sent request; never framed
constexpr std::uint32_t sub_len = 16384;
constexpr std::uint32_t piece_len = 4 * sub_len;

std::int64_t ms_since(clock_type::time_point t) { return probe_script::ms_since(t); }

int fail(std::string const& why, int code = 1) { return probe_script::fail(why, code); }

using probe_script::exchange;
using probe_script::handshake;
using probe_script::numbered;

// Answers block requests from the file until the peer says "not interested".
int serve(net_io_connection_handler& link, std::string const& path, std::int64_t wait_ms) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return fail("cannot read " + path);
    std::string data(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    if (!in.read(data.data(), static_cast<std::streamsize>(data.size()))) return fail("cannot read " + path);
    const auto start = clock_type::now();
    std::uint64_t served = 0;
    for (;;) {
        if (ms_since(start) > wait_ms) return fail("timeout served=" + std::to_string(served));

        if (link.do_run() < 0) return fail("link failed served=" + std::to_string(served));
        std::list<net_io_packet*> in_msgs;
        link.recv_pkt(in_msgs);
        bool done = false;
        for (net_io_packet* p : in_msgs) {
            std::unique_ptr<net_io_packet> owned(p);
            if (p->msg.type == msg_not_interested) done = true;
            if (p->msg.type != msg_request) continue;
            const std::uint64_t at = std::uint64_t{p->msg.index()} * piece_len + p->msg.begin();
            const std::uint64_t n = p->msg.length();
            if (at >= data.size() || n == 0 || n > data.size() - at) continue;
            auto* out = new net_io_packet;
            out->msg.type = msg_piece;
            out->msg.set_index(p->msg.index());
            out->msg.set_begin(p->msg.begin());
            char* buf = new char[n];
            std::memcpy(buf, data.data() + at, n);
            out->msg.attach_payload(buf, static_cast<int>(n));
            link.send_pkt(out);
            ++served;
        }
        if (done) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("ok served=%llu\n", static_cast<unsigned long long>(served));
    return 0;
}

net_io_packet* sub_message(int type, std::size_t sub) {
    auto* p = new net_io_packet;
    p->msg.type = type;
    p->msg.set_index(static_cast<std::uint32_t>(sub * sub_len / piece_len));
    p->msg.set_begin(static_cast<std::uint32_t>(sub * sub_len % piece_len));
    p->msg.set_length(sub_len);
    return p;
}

// Fetches bytes as 16 KiB sub-pieces in random order with some cancelled and asked
// again; writes them to the file.
int fetch(net_io_connection_handler& link, std::uint64_t bytes, std::string const& path, std::uint32_t seed,
          std::int64_t wait_ms, std::int64_t progress_ms, std::string const& check_path) {
    const std::size_t subs = static_cast<std::size_t>(bytes / sub_len);
    if (subs == 0 || bytes % sub_len != 0) return fail("size must be a multiple of 16384");
    std::string expected;
    if (!check_path.empty()) {
        std::ifstream src(check_path, std::ios::binary);
        expected.resize(bytes);
        if (!src.read(expected.data(), static_cast<std::streamsize>(bytes)))
            return fail("cannot read " + std::to_string(bytes) + " bytes of " + check_path);
    }
    std::mt19937 rng(seed);
    std::vector<std::size_t> order(subs);
    for (std::size_t i = 0; i < subs; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::string got(bytes, '\0');
    std::vector<bool> have(subs, false);
    std::set<std::size_t> outstanding;
    std::vector<std::size_t> again;
    std::size_t next = 0;
    std::size_t delivered = 0;
    std::size_t cancels = 0;
    const auto start = clock_type::now();
    std::int64_t next_progress = progress_ms;
    link.send_pkt(handshake(connect_id));
    while (delivered < subs) {
        if (ms_since(start) > wait_ms) return fail("timeout fetched=" + std::to_string(delivered));
        if (progress_ms > 0 && ms_since(start) >= next_progress) {
            std::printf("progress ms=%lld fetched=%llu\n", static_cast<long long>(ms_since(start)),
                        static_cast<unsigned long long>(delivered) * sub_len);
            next_progress += progress_ms;
        }
        while (outstanding.size() < 16 && (next < subs || !again.empty())) {
            std::size_t sub;
            if (!again.empty()) {
                sub = again.back();
                again.pop_back();
            } else {
                sub = order[next++];
            }
            link.send_pkt(sub_message(msg_request, sub));
            outstanding.insert(sub);
        }
        if (outstanding.size() > 1 && rng() % 100 == 0) {
            const std::size_t sub = *std::next(outstanding.begin(), static_cast<long>(rng() % outstanding.size()));
            link.send_pkt(sub_message(msg_local_cancel, sub));
            outstanding.erase(sub);
            again.push_back(sub);
            ++cancels;
        }
        if (link.do_run() < 0) return fail("link failed fetched=" + std::to_string(delivered));
        std::list<net_io_packet*> in_msgs;
        link.recv_pkt(in_msgs);
        for (net_io_packet* p : in_msgs) {
            std::unique_ptr<net_io_packet> owned(p);
            if (p->msg.type != msg_piece) continue;
            const std::uint64_t at = std::uint64_t{p->msg.index()} * piece_len + p->msg.begin();
            const std::size_t sub = static_cast<std::size_t>(at / sub_len);
            // A piece cancelled after it was handed up still counts when it is whole.
            if (sub >= subs || have[sub] || p->msg.payload_len != static_cast<int>(sub_len)) continue;
            if (!expected.empty() && std::memcmp(p->msg.payload, expected.data() + at, sub_len) != 0) {
                std::size_t diff = 0;
                while (diff < sub_len && p->msg.payload[diff] == expected[at + diff]) ++diff;
                return fail("corrupt sub=" + std::to_string(sub) + " index=" + std::to_string(p->msg.index()) +
                            " begin=" + std::to_string(p->msg.begin()) + " first_diff=" + std::to_string(diff));
            }
            got.replace(at, sub_len, p->msg.payload, sub_len);
            have[sub] = true;
            ++delivered;
            outstanding.erase(sub);
            again.erase(std::remove(again.begin(), again.end(), sub), again.end());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto took = ms_since(start);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(got.data(), static_cast<std::streamsize>(got.size()));
    if (!out) return fail("cannot write " + path);
    out.close();
    link.send_pkt(numbered(msg_not_interested, 0));
    // Let the message and its acknowledgement cross before the link goes.
    for (int i = 0; i < 1500; ++i) {
        link.do_run();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("ok fetched=%llu ms=%lld cancelled=%zu\n", static_cast<unsigned long long>(bytes),
                static_cast<long long>(took), cancels);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Every line leaves as it is printed: the test reads them from a pipe while the
    // probe runs, and an "accepted" line held in a full buffer until the exchange
    // ends looks like a link that never came.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) return fail("usage: udpt_probe listen|connect [--port P] [--count N] [--wait-ms T] [--settle-ms S]");
    const std::string mode = argv[1];
    int port = 0;
    std::uint32_t count = 200;
    std::int64_t wait_ms = 60000;
    std::int64_t settle_ms = 0;
    std::int64_t progress_ms = 0;
    std::string serve_path;
    std::string out_path;
    std::string check_path;
    std::uint64_t fetch_bytes = 0;
    std::uint32_t seed = 1;
    in_addr host{htonl(INADDR_LOOPBACK)};
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--port")
            port = std::atoi(argv[i + 1]);
        else if (k == "--count")
            count = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
        else if (k == "--wait-ms")
            wait_ms = std::atoll(argv[i + 1]);
        else if (k == "--settle-ms")
            settle_ms = std::atoll(argv[i + 1]);
        else if (k == "--progress-ms")
            progress_ms = std::atoll(argv[i + 1]);
        else if (k == "--serve")
            serve_path = argv[i + 1];
        else if (k == "--out")
            out_path = argv[i + 1];
        else if (k == "--check")
            check_path = argv[i + 1];
        else if (k == "--fetch")
            fetch_bytes = std::strtoull(argv[i + 1], nullptr, 10);
        else if (k == "--seed")
            seed = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
        else if (k == "--host" && ::inet_pton(AF_INET, argv[i + 1], &host) != 1)
            return fail("bad arguments");
    }
    if (mode != "listen" && (mode != "connect" || port <= 0 || port > 65535)) return fail("bad arguments");

    // Under $TMPDIR when set: a test that kills a probe gives it a folder of its own to
    // remove afterwards.
    char const* tmp = std::getenv("TMPDIR");
    std::string home_template = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/udpt_probe.XXXXXX";
    char* home = ::mkdtemp(home_template.data());
    if (home == nullptr) return fail("no temporary home");
    ::setenv("HOME", home, 1);
    struct cleanup {
        std::string dir;
        ~cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } remove_home{home};

    std::mutex records_mutex;
    std::list<connectio_handle_msg*> records;
    set_passive_connect_sink([&](connectio_handle_msg* r) {
        std::lock_guard<std::mutex> lock(records_mutex);
        records.push_back(r);
    });
    if (start_service() != 0) return fail("network I/O did not start");
    std::printf("port=%d\n", get_listen_port(0));
    std::fflush(stdout);

    int rc = 0;
    if (mode == "listen") {
        const auto start = clock_type::now();
        connectio_handle_msg* record = nullptr;
        while (record == nullptr && ms_since(start) < wait_ms) {
            {
                std::lock_guard<std::mutex> lock(records_mutex);
                if (!records.empty()) {
                    record = records.front();
                    records.pop_front();
                }
            }
            if (record == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (record == nullptr) {
            rc = fail("nothing accepted");
        } else if (record->info_hash != info_hash || std::string(record->node.peer_id.data(), 20) != connect_id ||
                   record->node.transport != 1 || record->node.tcpport != 0xFFFF) {
            rc = fail("record does not carry the handshake's ids");
        } else {
            std::printf("accepted ip=%08x udpport=%u\n", record->node.public_ip_, ntohs(record->node.udpport));
            rc = serve_path.empty() ? exchange(*record->connection, count, listen_id, wait_ms, false)
                                    : serve(*record->connection, serve_path, wait_ms);
        }
        if (record != nullptr) {
            // The accepted handshake is the first received message: exchange consumed it.
            record->connection->release();
            delete record;
        }
    } else {
        if (settle_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
        auto link = interface_create_udpt_transmit();
        auto* p = new net_io_packet;
        p->addr = sockaddr_in{};
        p->addr.sin_family = AF_INET;
        p->addr.sin_addr = host;
        p->addr.sin_port = htons(static_cast<std::uint16_t>(port));
        p->scramble = 1;
        const auto start = clock_type::now();
        if (link->build_connection(p) != 0) {
            rc = fail("build_connection");
        } else {
            while (link->status() == 1 && ms_since(start) < wait_ms)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (link->status() != 0) {
                rc = fail("connect status=" + std::to_string(link->status()) + " ms=" + std::to_string(ms_since(start)), 2);
            } else {
                std::printf("connected ms=%lld\n", static_cast<long long>(ms_since(start)));
                std::fflush(stdout);
                rc = fetch_bytes == 0 ? exchange(*link, count, connect_id, wait_ms, false)
                                      : fetch(*link, fetch_bytes, out_path, seed, wait_ms, progress_ms, check_path);
            }
        }
        link->release();
    }
    stop_service();
    set_passive_connect_sink({});
    {
        std::lock_guard<std::mutex> lock(records_mutex);
        for (connectio_handle_msg* r : records) {
            if (r->connection) r->connection->release();
            delete r;
        }
    }
    return rc;
}
