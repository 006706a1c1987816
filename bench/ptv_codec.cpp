// The peer tracker client's codec and worker pass: encoding and decoding each command
// (the tracker's side restores it as a reply is restored) against copying the same
// bytes, and one pass of the trackers' object with 50 logged-in trackers and 1000
// pending reports each (a batch of 8 goes to every tracker each pass; the engine clock
// is moved 5 s between passes). The pass must stay far below the worker's 100 ms loop.
#include "base/Clock.hpp"
#include "libvelmora/p2p/peer_tracker_worker.hpp"
#include "libvelmora/p2p/ptv_protocol.hpp"
#include "libvelmora/p2p_nat_detector/server_message.hpp"
#include "libvelmora/utility/clock.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace p2p = libvelmora::p2p;

namespace {

p2p::ptv_command_data command_of(std::uint32_t code) {
    p2p::ptv_command_data cmd(code, 7, libvelmora::utility::peer_id("-KXC0000000000000001", 20));
    cmd.body.client.public_ip = inet_addr("127.0.0.2");
    cmd.body.client.nat_type = 3;
    if (code == p2p::ptv::cmd_report || code == p2p::ptv::cmd_remove) {
        cmd.body.count = 8;
        for (int i = 0; i < 8; ++i)
            cmd.payload += code == p2p::ptv::cmd_report
                               ? p2p::task_info{std::string(20, char('a' + i)), 500}.toString()
                               : std::string(20, char('a' + i));
    }
    return cmd;
}

void BM_EncodeDecode(benchmark::State& state) {
    const auto code = static_cast<std::uint32_t>(state.range(0));
    const p2p::ptv_command_data cmd = command_of(code);
    std::string out;
    for (auto _ : state) {
        out.clear();
        p2p::peer_tracker_visitor_proto::ptv_protocol_encode(cmd, out);
        benchmark::DoNotOptimize(p2p::ptv::decrypt(reinterpret_cast<unsigned char*>(out.data()), int(out.size())));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_EncodeDecode)->Arg(7)->Arg(8)->Arg(9)->Arg(10)->Arg(11);

// The same bytes copied, as the floor of what the codec can cost.
void BM_CopyOfTheBytes(benchmark::State& state) {
    std::string encoded;
    p2p::peer_tracker_visitor_proto::ptv_protocol_encode(command_of(static_cast<std::uint32_t>(state.range(0))), encoded);
    std::string copy(encoded.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), encoded.data(), encoded.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_CopyOfTheBytes)->Arg(7)->Arg(8)->Arg(9)->Arg(10)->Arg(11);

struct quiet_front : p2p::i_ptvisitor_notifier, p2p::i_ptvisitor_querier {
    void notify_peer_tracker_report(sockaddr_in const&, p2p::report_entry&, std::uint32_t) override {}
    void notify_peer_tracker_log(sockaddr_in const&, std::string const&, std::uint32_t) override {}
    void notify_peer_tracker_redirect(p2p::server_info const&, sockaddr_in const&) override {}
    void notify_peer_tracker_relogin(p2p::server_info const&, std::uint32_t) override {}
    void ptv_query_tasklist(p2p::task_info**, int&) override {}
    void ptv_free_tasklist(p2p::task_info* list) override { delete[] list; }
};

// A login reply as a tracker sends it.
std::string login_reply() {
    std::string m(16, '\0');
    const unsigned char body[6] = {0x0B, 0xB8, 0x03, 0xE8, 0, 0};  // time-out 3000 s, period 1000 s
    p2p::encode_header(reinterpret_cast<unsigned char*>(m.data()), 22, 0, p2p::ptv::resp_login, 0, 1);
    m.append(reinterpret_cast<char const*>(body), 6);
    p2p::ptv::encrypt(reinterpret_cast<unsigned char*>(m.data()), 22, 22);
    return m;
}

void BM_WorkerPass(benchmark::State& state) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    libvelmora::utility::run_time();
    quiet_front front;
    p2p::peer_tracker_worker_imp imp;
    imp.initial(&front, &front, p2p::local_client_info{});
    // 50 trackers: UDP sockets of this process on loopback that answer the login.
    std::vector<int> trackers;
    std::list<p2p::server_info> servers;
    for (int i = 0; i < 50; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.1");
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        trackers.push_back(fd);
        servers.emplace_back(a.sin_addr.s_addr, ntohs(a.sin_port));
    }
    imp.set_tracker_addrs(servers);
    imp.do_run();
    imp.do_run();
    auto logged_in = [&] {
        std::size_t n = 0;
        for (auto const& [key, entry] : imp.handlers())
            n += entry.handler->server_status() == p2p::peer_tracker_handler::st_logged_in;
        return n;
    };
    // One tracker answers at a time: the shared socket's 1500-byte receive buffer holds
    // only a few datagrams.
    const std::string reply = login_reply();
    for (int fd : trackers) {
        char buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) continue;
        if (::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) <= 0) continue;
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        pollfd s{imp.udp_subject().socket(), POLLIN, 0};
        ::poll(&s, 1, 5000);
        imp.do_run();
    }
    std::list<p2p::task_info> tasks;
    for (int i = 0; i < 1000; ++i) {
        std::string hash(20, '\0');
        std::memcpy(hash.data(), &i, sizeof i);
        tasks.push_back(p2p::task_info{hash, 1});
    }
    imp.report(tasks);
    state.counters["logged_in"] = static_cast<double>(logged_in());
    for (auto _ : state) {
        state.PauseTiming();
        clock.advance(std::chrono::milliseconds(5001));
        state.ResumeTiming();
        imp.do_run();
    }
    for (int fd : trackers) ::close(fd);
}
// 200 passes (1000 s of engine clock) stay within the trackers' heartbeat period.
BENCHMARK(BM_WorkerPass)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
