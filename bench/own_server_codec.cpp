// Own-server message routines: scramble + restore of 24- and 155-byte messages with
// each family (the NAT detector's and relay's usual sizes), getlen, and the task
// manager cutting a 1024-byte read into messages, and the relay client's making of each
// request (encode + scramble: login 44, heartbeat 38, keepalive 16, connect request
// 155 bytes), each against a memcpy of the same bytes. Goal: NAT getlen, which runs on
// every datagram of the shared UDP port, at or under 50 ns.
#include "libvelmora/p2p_nat_detector/server_message.hpp"
#include "libvelmora/p2p_nat_service/agentd_protocol.hpp"
#include "libvelmora/p2p_nat_service/c2s_task.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace p2p = libvelmora::p2p;

std::vector<unsigned char> message(int len) {
    std::vector<unsigned char> m(static_cast<std::size_t>(len), 0x5A);
    p2p::encode_header(m.data(), len, 0, 0x0400, 1);
    return m;
}

void BM_memcpy(benchmark::State& state) {
    const std::vector<unsigned char> src(static_cast<std::size_t>(state.range(0)), 'x');
    std::vector<unsigned char> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_memcpy)->Arg(16)->Arg(24)->Arg(38)->Arg(44)->Arg(155)->Arg(1024);

template <int (*encrypt)(unsigned char*, int), int (*decrypt)(unsigned char*, int)>
void BM_scramble_restore(benchmark::State& state) {
    const auto clear = message(static_cast<int>(state.range(0)));
    std::vector<unsigned char> m(clear);
    const int len = static_cast<int>(m.size());
    for (auto _ : state) {
        std::memcpy(m.data(), clear.data(), clear.size());
        encrypt(m.data(), len);
        benchmark::DoNotOptimize(decrypt(m.data(), len));
    }
}
BENCHMARK(BM_scramble_restore<p2p::nat_detector::encrypt, p2p::nat_detector::decrypt>)->Arg(24)->Arg(155);
BENCHMARK(BM_scramble_restore<p2p::krovs_agentd::encrypt, p2p::krovs_agentd::decrypt>)->Arg(24)->Arg(155);

template <int (*encrypt)(unsigned char*, int), int (*getlen)(unsigned char const*)>
void BM_getlen(benchmark::State& state) {
    auto m = message(24);
    encrypt(m.data(), 24);
    for (auto _ : state) {
        benchmark::DoNotOptimize(getlen(m.data()));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_getlen<p2p::nat_detector::encrypt, p2p::nat_detector::getlen>);
BENCHMARK(BM_getlen<p2p::krovs_agentd::encrypt, p2p::krovs_agentd::getlen>);

// A socket object whose every read returns the same 1024 bytes.
class replay_net_io : public p2p::ic2s_net_io {
public:
    explicit replay_net_io(std::string bytes) : ic2s_net_io(p2p::c2s_udp), bytes_(std::move(bytes)) {}
    int initialize(sockaddr_in const&, bool) override { return 0; }
    int post_recv(char* buf, int size) override {
        const int n = std::min(size, static_cast<int>(bytes_.size()));
        std::memcpy(buf, bytes_.data(), static_cast<std::size_t>(n));
        return n;
    }

private:
    std::string bytes_;
};

class counting_manager : public p2p::ic2s_task_manager {
public:
    explicit counting_manager(replay_net_io* io) { net_obj.reset(io); }
    int initialize_NetIO() override { return 0; }
    int encrypt_msg(unsigned char* m, int len) override { return p2p::krovs_agentd::encrypt(m, len); }
    int decrypt_msg(unsigned char* m, int len) override { return p2p::krovs_agentd::decrypt(m, len); }
    int getlen_msg(unsigned char* m) override { return p2p::krovs_agentd::getlen(m); }
    int post_recv(char const*, int len) override {
        delivered += len;
        return 0;
    }
    int post_initialize() override { return 0; }
    int post_execute() override { return 0; }
    int post_logout() override { return 0; }
    long delivered = 0;
};

// Eight 128-byte relay messages in one read.
void BM_cut_1024(benchmark::State& state) {
    std::string bytes;
    for (int i = 0; i < 8; ++i) {
        auto m = message(128);
        p2p::krovs_agentd::encrypt(m.data(), 128);
        bytes.append(m.begin(), m.end());
    }
    counting_manager manager(new replay_net_io(bytes));
    for (auto _ : state) benchmark::DoNotOptimize(manager.recv());
    if (manager.delivered == 0) state.SkipWithError("nothing delivered");
}
BENCHMARK(BM_cut_1024);

// One relay request as the client sends it: encoded from the store, then scrambled.
// Arg: the command (288 login, 305 heartbeat, 307 keepalive, 308 connect request).
void BM_relay_request(benchmark::State& state) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(8000);
    local.sin_addr.s_addr = htonl(0x0A000001);
    p2p::g_agentd_info.insert_content(1, local);
    p2p::g_agentd_info.insert_content(2, "-KXC0123456789abcdef", 20);
    p2p::agentd_login_encoder login;
    p2p::agentd_heart_encoder heart;
    p2p::agentd_keepalive_encoder keepalive;
    p2p::agentd_proxy_encoder proxy;
    proxy.set_proxy_id(101);
    proxy.set_dpeer_id("-KXCfedcba9876543210");
    proxy.set_payload(std::string(93, 'p'));
    p2p::ic2s_msg_encoder* encoder = &proxy;
    if (state.range(0) == 288) encoder = &login;
    if (state.range(0) == 305) encoder = &heart;
    if (state.range(0) == 307) encoder = &keepalive;
    std::string out;
    unsigned short session = 0;
    for (auto _ : state) {
        encoder->encode(out, ++session);
        p2p::krovs_agentd::encrypt(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_relay_request)->Arg(288)->Arg(305)->Arg(307)->Arg(308);

}  // namespace
