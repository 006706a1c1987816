// The peer-network service's hot paths: one connector pass over 1,000 pending
// connectors (NAT traversal stages waiting on their sessions) against the 20 ms pass
// budget, and post_connect of a BitTorrent node to its success record (passes run
// back to back) against a raw loopback connect(). One connector step per pass is the
// design: a connector that is ready still waits for the next pass to be reported.
// Also the BitTorrent host's demultiplexer per datagram (copy, post to its io_context,
// the DHT-or-trackers rule, the tracker client's lookup) against a memcpy of the same
// bytes.
#include "libvelmora/bt_service/bt_service_manager.hpp"
#include "libvelmora/net_io/connectio_handle_msg.hpp"
#include "libvelmora/net_io/poco_socket_reactor.hpp"
#include "libvelmora/p2p/connector.hpp"
#include "libvelmora/p2p_facade/p2p_callback.hpp"
#include "libvelmora/p2p_nat_detector/nat_hooks.hpp"
#include "libvelmora/p2p/p2p_service_manager.hpp"

#include "bt_service_peer.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

using namespace libvelmora;

namespace {

// Every traversal is accepted and never completes: the stages stay pending.
class waiting_sessions : public p2p::nat_sessions {
public:
    bool connect(utility::peer_id const&, std::string const&, p2p::nat_session_sink*) override { return true; }
};

class counting_handler : public p2p::callback_handler {
public:
    void announce_callback(announce_return_info const&) override {}
    void scrape_callback(std::string const&, int, int) override {}
    void connect_callback(net_io::connectio_handle_msg* msg) override {
        if (msg->connection) msg->connection->release();
        delete msg;
        records.fetch_add(1);
    }
    std::atomic<int> records{0};
};

utility::peer_link_node node(std::uint32_t i, int peer_type, int nat, std::uint16_t port) {
    utility::peer_link_node n;
    std::string id = "-KXC0001-" + std::to_string(100000000000ull + i);
    n.peer_id = utility::peer_id(id.data(), 20);
    n.public_ip_ = 0x7F000001;
    n.tcpport = port;
    n.nat = static_cast<std::uint16_t>(nat);
    n.peer_type = static_cast<utility::peer_link_node::peer_type_t>(peer_type);
    return n;
}

void BM_ConnectorPass(benchmark::State& state) {
    waiting_sessions sessions;
    p2p::set_nat_sessions(&sessions);
    auto* m = p2p::connector_manager::instance();
    for (std::int64_t i = 0; i < state.range(0); ++i)
        m->post_connect(utility::link_node_with_ih(node(static_cast<std::uint32_t>(i), 0, 2, 7000), std::string(20, 'b')));
    m->do_run();  // every stage started
    for (auto _ : state) m->do_run();
    state.counters["pending"] = static_cast<double>(m->pending_count());
    state.counters["share_of_20ms_pass"] = benchmark::Counter(
        state.iterations() * 0.020, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    p2p::connector_manager::destroy();
    p2p::set_nat_sessions(nullptr);
}
BENCHMARK(BM_ConnectorPass)->Arg(1000)->Unit(benchmark::kMicrosecond);

struct listener {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::uint16_t port = 0;
    listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 1024);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    void drain() {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        int const c = ::accept4(fd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK);
        if (c >= 0) ::close(c);
    }
    ~listener() { ::close(fd); }
};

void BM_PostConnectToSuccessRecord(benchmark::State& state) {
    net_io::poco_socket_reactor::startup();
    listener l;
    counting_handler handler;
    auto* service = p2p::p2p_service_manager::instance();
    service->set_callback_handler(&handler);
    auto* m = p2p::connector_manager::instance();
    std::uint32_t i = 0;
    for (auto _ : state) {
        int const want = handler.records.load() + 1;
        m->post_connect(utility::link_node_with_ih(node(i++, 2, 0, l.port), std::string(20, 'c')));
        while (handler.records.load() < want) {
            m->do_run();
            service->dispatch_msg();
        }
        l.drain();
    }
    service->set_callback_handler(nullptr);
    p2p::connector_manager::destroy();
    net_io::poco_socket_reactor::release();
}
BENCHMARK(BM_PostConnectToSuccessRecord)->Unit(benchmark::kMicrosecond);

void BM_RawLoopbackConnect(benchmark::State& state) {
    listener l;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(l.port);
    for (auto _ : state) {
        int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
        benchmark::DoNotOptimize(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
        ::close(fd);
        l.drain();
    }
}
BENCHMARK(BM_RawLoopbackConnect)->Unit(benchmark::kMicrosecond);

}  // namespace

// One datagram of the given size shaped like a bencoded dictionary ('d' ... 'e'), handed
// to a host with no DHT (so it goes to the tracker client, which has no connection for
// it) and its posted handler run on this thread.
void BM_BtHostDemultiplexDatagram(benchmark::State& state) {
    bt::bt_service_manager host;  // network I/O is not running: the host stays detached
    std::string datagram(static_cast<std::size_t>(state.range(0)), 'x');
    datagram.front() = 'd';
    datagram.back() = 'e';
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000001);
    from.sin_port = htons(6881);
    for (auto _ : state) {
        host.on_recv(datagram.data(), &from, static_cast<std::uint32_t>(datagram.size()), 0, 0);
        benchmark::DoNotOptimize(bt::bt_service_peer::run_queued_handlers(host));
    }
    host.release();
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BtHostDemultiplexDatagram)->Arg(21)->Arg(1450);

// The floor the demultiplexer is set against: copying the same bytes.
void BM_DatagramMemcpy(benchmark::State& state) {
    std::vector<char> source(static_cast<std::size_t>(state.range(0)), 'x');
    std::vector<char> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DatagramMemcpy)->Arg(21)->Arg(1450);
