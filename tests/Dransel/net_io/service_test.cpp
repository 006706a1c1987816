// The network I/O service as a whole, each test in a private network namespace so that
// the fixed engine ports can be used and taken on purpose: ports reported, taken ports
// moved on, the hand-over of accepted connections, restart, and datagrams exchanged
// with a second process (a Python peer with its own version of header and scrambler).
#include "libvelmora/net_io/net_io_service.hpp"

#include "libvelmora/net_io/connection_manager.hpp"
#include "libvelmora/net_io/udpt_observer.hpp"
#include "net_io_fixture.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

using namespace net_io_test;

namespace {

constexpr char const* k_lo_up = "ip link set lo up";

bool port_free(std::uint16_t port, int type) { return held_port(port, type).ok; }

// True when /proc/net/udp lists a socket on the port (in this namespace).
bool udp_port_listed(std::uint16_t port) {
    std::ifstream f("/proc/net/udp");
    char want[8];
    std::snprintf(want, sizeof want, ":%04X ", port);
    std::string line;
    while (std::getline(f, line))
        if (line.find(want) != std::string::npos && line.find(want) < 20) return true;
    return false;
}

// A child process running a shell command; killed and reaped at the end of the scope.
struct child_process {
    pid_t pid = -1;
    int out = -1;  // its standard output
    explicit child_process(std::string const& cmd) {
        int p[2];
        if (::pipe(p) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(p[1], 1);
            ::close(p[0]);
            ::close(p[1]);
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(p[1]);
        out = p[0];
    }
    ~child_process() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
    }
    // One line of its output (bounded wait); empty when none came.
    std::string read_line(int timeout_ms = 20000) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        ::fcntl(out, F_SETFL, O_NONBLOCK);
        while (std::chrono::steady_clock::now() < end) {
            char c;
            const ssize_t n = ::read(out, &c, 1);
            if (n == 1) {
                if (c == '\n') return line;
                line.push_back(c);
            } else if (n == 0) {
                return line;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return line;
    }
};

// Records every accepted connection handed over, in order.
struct sink_recorder {
    std::mutex mutex;
    std::vector<std::unique_ptr<connectio_handle_msg>> got;
    sink_recorder() {
        set_passive_connect_sink([this](connectio_handle_msg* m) {
            std::lock_guard<std::mutex> lock(mutex);
            got.emplace_back(m);
        });
    }
    ~sink_recorder() { set_passive_connect_sink({}); }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return got.size();
    }
};

struct service_run {
    service_run() { start_service(); }
    ~service_run() { stop_service(); }
};

connectio_handle_msg* record_for(std::string const& ih) {
    return new connectio_handle_msg({}, libvelmora::utility::peer_link_node{}, ih, connectio_handle_msg::accepted);
}

}  // namespace

TEST(NetIoService, PortsAreTheDefaultsThenTheBoundOnesAndStartAgainBindsAfresh) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(k_lo_up);
    for (int kind : {3, -1}) EXPECT_EQ(get_listen_port(kind), 0) << kind;
    EXPECT_EQ(get_listen_port(0), 9699);
    EXPECT_EQ(get_listen_port(1), 9881);
    EXPECT_EQ(get_listen_port(2), 9881);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(start_service(), 0);
        EXPECT_EQ(get_listen_port(0), 9699);
        EXPECT_EQ(get_listen_port(1), 9881);
        EXPECT_EQ(get_listen_port(2), 9881);
        EXPECT_EQ(get_listen_port(3), 0);
        EXPECT_FALSE(port_free(9699, SOCK_DGRAM));
        EXPECT_FALSE(port_free(9881, SOCK_DGRAM));
        EXPECT_FALSE(port_free(9881, SOCK_STREAM));
        EXPECT_EQ(start_service(), -1);  // already running
        stop_service();
        EXPECT_TRUE(port_free(9699, SOCK_DGRAM)) << round;
        EXPECT_TRUE(port_free(9881, SOCK_DGRAM)) << round;
        EXPECT_TRUE(port_free(9881, SOCK_STREAM)) << round;
    }
}

TEST(NetIoService, TakenPortsMoveOn) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(k_lo_up);
    child_process socat("exec socat -u UDP4-RECV:9699 /dev/null");
    ASSERT_TRUE(wait_for([] { return udp_port_listed(9699); })) << "socat never bound 9699";
    held_port tcp(9881, SOCK_STREAM);
    ASSERT_TRUE(tcp.ok);
    service_run run;
    EXPECT_EQ(get_listen_port(0), 9955);
    EXPECT_EQ(get_listen_port(1), 9881);
    EXPECT_EQ(get_listen_port(2), 9882);
}

// Records queued before a pass reach the sink in arrival order in that one pass.
TEST(NetIoService, HandOverPassKeepsArrivalOrder) {
    sink_recorder sink;
    connection_manager* cm = connection_manager::instance();  // not started: no thread
    cm->on_avail(record_for("first"));
    cm->on_avail(record_for("second"));
    EXPECT_EQ(sink.count(), 0u);
    cm->do_run();
    ASSERT_EQ(sink.count(), 2u);
    EXPECT_EQ(sink.got[0]->info_hash, "first");
    EXPECT_EQ(sink.got[1]->info_hash, "second");
    cm->on_avail(record_for("never handed on"));  // freed with the manager
    connection_manager::destroy();
    EXPECT_EQ(connection_manager::current(), nullptr);
    EXPECT_EQ(sink.count(), 2u);
}

// A running service hands accepted TCP connections to the sink and datagrams to
// observers; a taken id is refused and the holder keeps receiving; after stop nothing
// reaches either.
TEST(NetIoService, RunningServiceDeliversAndStoppedServiceDoesNot) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(k_lo_up);
    sink_recorder sink;
    std::mutex packets_mutex;
    std::vector<std::unique_ptr<udpt_packet>> packets;
    auto packet_count = [&] {
        std::lock_guard<std::mutex> lock(packets_mutex);
        return packets.size();
    };
    recording_observer sessions(observer_nat_sessions), second_udpt(observer_udpt);
    {
        service_run run;
        // The service hands decoded udpt packets to its connection set; this test takes
        // them itself once the service runs.
        set_udpt_packet_sink([&](udpt_packet* p) {
            std::lock_guard<std::mutex> lock(packets_mutex);
            packets.emplace_back(p);
        });
        EXPECT_EQ(attach2net_subject(&sessions), 0);
        EXPECT_EQ(attach2net_subject(&second_udpt), -1);

        udp_peer peer;
        auto datagram = [](int id, std::string const& payload) {
            udp_header h;
            h.add_flag(id);
            h.total_len = htonl(static_cast<std::uint32_t>(16 + payload.size()));
            h.check_sum();
            return std::string(reinterpret_cast<char const*>(h.bytes()), 16) + payload;
        };
        peer.send_to(9699, datagram(observer_nat_sessions, "hole punch"));
        peer.send_to(9699, datagram(observer_udpt, std::string("\x01\x00\x00\x00\x07", 5)));
        ASSERT_TRUE(wait_for([&] { return sessions.count() == 1 && packet_count() == 1; }));
        EXPECT_EQ(sessions.seen()[0].payload, "hole punch");
        EXPECT_EQ(ntohs(sessions.seen()[0].from_port), peer.port);
        EXPECT_EQ(packets[0]->seq, 7);
        EXPECT_EQ(second_udpt.count(), 0u);

        // An accepted BitTorrent connection reaches the sink from the passive thread.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(static_cast<std::uint16_t>(get_listen_port(2)));
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const std::string hs = bt_handshake(std::string(20, 'I'), std::string(20, 'P'));
        ASSERT_EQ(::send(fd, hs.data(), hs.size(), 0), static_cast<ssize_t>(hs.size()));
        ASSERT_TRUE(wait_for([&] { return sink.count() == 1; }));
        EXPECT_EQ(sink.got[0]->info_hash, std::string(20, 'I'));
        EXPECT_EQ(sink.got[0]->type, connectio_handle_msg::accepted);
        ::close(fd);
        sink.got[0]->connection->release();
    }
    EXPECT_EQ(sessions.attached_subject(), nullptr);
    EXPECT_EQ(attach2net_subject(&sessions), -1);
    EXPECT_TRUE(port_free(9699, SOCK_DGRAM));
    EXPECT_EQ(sink.count(), 1u);
    EXPECT_EQ(sessions.count(), 1u);
    set_udpt_packet_sink({});
}

// Two processes on 127.0.0.1: the service's observers send plain and scrambled
// datagrams to a Python peer, which checks every header byte with its own version of
// the header, checksum and scrambler, and answers each in kind (scrambled with a row
// and column of its own); the answers reach the observers unscrambled.
TEST(NetIoService, ExchangesPlainAndScrambledDatagramsWithAPythonPeer) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(k_lo_up);
    support::TempDir dir;
    const std::string script = dir.path() + "/peer.py";
    std::ofstream(script) << R"PY(
import hashlib, socket, struct, sys
T = [[int.from_bytes(hashlib.sha256(f"nzel_keyg_v1:{r}:{c}".encode()).digest()[:2], "little")
      for c in range(16)] for r in range(16)]
def csum(h):
    return sum(0xFFFF - (h[2*i] | h[2*i+1] << 8) for i in range(8)) & 0xFFFF
def xor(key, b):
    return bytes(c ^ ((key & 0xFF) if i % 2 == 0 else key >> 8) if i < 16 else c for i, c in enumerate(b))
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(20)
print(s.getsockname()[1], flush=True)
for _ in range(int(sys.argv[1])):
    d, addr = s.recvfrom(2048)
    h, p = bytearray(d[:16]), d[16:]
    rnd = struct.unpack("<I", h[:4])[0]
    row, col = (rnd >> 8) & 15, (rnd >> 12) & 15
    if row:
        key = T[row][col] ^ (h[2] | h[3] << 8)
        h[4:16] = xor(key, bytes(h[4:16])); p = xor(key, p)
    else:
        assert h[:4] == b"\0\0\0\0", h.hex()
    total, flag_be = struct.unpack(">IH", bytes(h[4:10]))
    flag = struct.unpack("<H", bytes(h[8:10]))[0]
    assert total == len(d), (total, len(d))
    assert h[10] == 1 and h[11] == (1 if row else 0) and h[14:16] == b"\0\0", h.hex()
    if flag_be == 1024:  # the NAT detector's flag travels big-endian, checksummed little-endian
        c = bytearray(h); c[8:10] = struct.pack("<H", 1024)
        assert csum(c) == 0, h.hex()
        print("checked 1024", p.decode(), flush=True)
        continue
    assert csum(h) == 0, h.hex()
    print("checked", flag, row != 0, p.hex(), flush=True)
    if flag == 4096: answer = bytes([34]) + p[1:5] + b"\0\0\0\0"   # ACK of a scrambled SYN
    else: answer = b"pong " + p
    r = bytearray(16)
    r[0:4] = struct.pack("<I", 0x12340000 | (0x7 << 12) | (0x5 << 8) | 0x42) if row else b"\0\0\0\0"
    r[4:8] = struct.pack(">I", 16 + len(answer)); r[8:10] = struct.pack("<H", flag); r[10] = 1; r[11] = 1 if row else 0
    s2 = csum(r); r[12:14] = struct.pack("<H", s2)
    if row:
        key = T[5][7] ^ (r[2] | r[3] << 8)
        r[4:16] = xor(key, bytes(r[4:16])); answer = xor(key, answer)
    s.sendto(bytes(r) + answer, addr)
)PY";
    service_run run;
    recording_observer sessions(observer_nat_sessions), detector(observer_nat_detector);
    ASSERT_EQ(attach2net_subject(&sessions), 0);
    ASSERT_EQ(attach2net_subject(&detector), 0);
    std::mutex packets_mutex;
    std::vector<std::unique_ptr<udpt_packet>> packets;
    set_udpt_packet_sink([&](udpt_packet* p) {
        std::lock_guard<std::mutex> lock(packets_mutex);
        packets.emplace_back(p);
    });

    child_process peer("exec python3 " + script + " 4");
    const std::string port_line = peer.read_line();
    ASSERT_FALSE(port_line.empty()) << "the Python peer did not start";
    const sockaddr_in to = loopback(static_cast<std::uint16_t>(std::stoi(port_line)));

    const std::string plain = "plain hello";
    const std::string scrambled(40, 'S');
    ASSERT_EQ(sessions.send(plain.data(), static_cast<std::uint32_t>(plain.size()), &to, 0), 0);
    EXPECT_EQ(peer.read_line(), "checked 2048 False " + std::string("706c61696e2068656c6c6f"));
    ASSERT_EQ(sessions.send(scrambled.data(), static_cast<std::uint32_t>(scrambled.size()), &to, 9), 0);
    std::string scrambled_hex;
    for (char c : scrambled) scrambled_hex += c == 'S' ? "53" : "??";
    EXPECT_EQ(peer.read_line(), "checked 2048 True " + scrambled_hex);
    ASSERT_EQ(detector.send("detector", 8, &to, 0), 0);
    EXPECT_EQ(peer.read_line(), "checked 1024 detector");
    udpt_packet syn(udpt_cmd_syn + udpt_cmd_scrambled, to.sin_port, to.sin_addr.s_addr, 77);
    syn.encrypt_mode = 1;
    ASSERT_EQ(udpt_observer::instance()->send(&syn), 0);
    EXPECT_EQ(peer.read_line(), "checked 4096 True 210000004d00000000");

    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> lock(packets_mutex);
        return sessions.count() == 2 && packets.size() == 1;
    }));
    EXPECT_EQ(sessions.seen()[0].payload, "pong " + plain);
    EXPECT_EQ(sessions.seen()[1].payload, "pong " + scrambled);
    EXPECT_EQ(packets[0]->cmd, udpt_cmd_ack + udpt_cmd_scrambled);
    EXPECT_EQ(packets[0]->seq, 77);
    EXPECT_EQ(packets[0]->encrypt_mode, 1);
    set_udpt_packet_sink({});
}
