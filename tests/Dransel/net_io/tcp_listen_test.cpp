// The TCP listener against Python clients on loopback: records of complete
// handshakes, split handshakes, several waiting connections, refusals and the
// handshake time-out.
#include "libvelmora/net_io/poco_tcp_listen.hpp"

#include "base/Clock.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "net_io_fixture.hpp"
#include "support/net_io_peer.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

using namespace net_io_test;

namespace {

using libvelmora::utility::to_hex;

// Exactly 20 bytes, the length of a BitTorrent info hash, so it fills its handshake field without
// padding or cutting.
const std::string kLsIh = "IHIHIHIHIHIHIHIHIHIH";
const std::string kLsPid = "-AR1000-peeridpeerid";

// Collects the records the listener hands over.
struct records {
    // Guards got, which the listener's callback may extend while a test polls size().
    std::mutex mutex;
    std::vector<std::unique_ptr<connectio_handle_msg>> got;
    // The returned callback holds a bare this, so the records object must outlive every call the
    // listener can make to it.
    accept_hand_over hand_over() {
        return [this](connectio_handle_msg* m) {
            std::lock_guard<std::mutex> lock(mutex);
            // The raw pointer becomes owned here; the record is deleted together with got.
            got.emplace_back(m);
        };
    }
    std::size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return got.size();
    }
};

// A Python client: `script` runs with PORT set; its standard output is kept in a file.
struct python_client {
    // Above zero while there is a child to reap. It goes back to -1 once waitpid has collected the
    // child, so the destructor cannot signal a process that has since been given the same number.
    pid_t pid = -1;
    std::string out_path;
    python_client(std::string const& dir, std::uint16_t port, std::string const& script) {
        // The object's address keeps the files of clients alive at the same time in one directory
        // apart.
        out_path = dir + "/client" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".out";
        const std::string prog = "import socket, sys, time\nPORT=" + std::to_string(port) + "\n" + script;
        pid = fork();
        if (pid == 0) {
            FILE* f = freopen(out_path.c_str(), "w", stdout);
            (void)f;
            execlp("python3", "python3", "-c", prog.c_str(), static_cast<char*>(nullptr));
            // _exit skips the exit handlers and stdio buffers copied from the test process. A
            // python3 that cannot be started shows up as exit code 127 in wait_exit.
            _exit(127);
        }
    }
    // Waits (bounded) for the client to end; its exit code, or -1.
    int wait_exit(int seconds = 30) {
        // 100 polls of 10 ms per second: the default 30 gives 3000 polls.
        for (int i = 0; i < seconds * 100; ++i) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                // Death by a signal gives -1, the same value as running out of time.
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // pid stays set after a time-out, so the destructor still kills and reaps the client.
        return -1;
    }
    // Never blocks. The call that finds the child ended also reaps it, and later calls keep
    // answering true through the pid of -1.
    bool exited() {
        int st = 0;
        if (pid > 0 && waitpid(pid, &st, WNOHANG) == pid) {
            pid = -1;
            return true;
        }
        return pid < 0;
    }
    // Returns what the client has flushed so far, at most 4096 bytes, and an empty string while
    // the file does not exist. It may be called while the client runs, which is why the scripts
    // print with flush=True.
    std::string output() const {
        FILE* f = fopen(out_path.c_str(), "r");
        if (!f) return "";
        char buf[4096];
        const std::size_t n = fread(buf, 1, sizeof buf, f);
        fclose(f);
        return std::string(buf, n);
    }
    // Ends a client that is still running, such as one in a long sleep, and reaps it so that no
    // zombie is left.
    ~python_client() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Sends the chunks (hex) with a short pause between, prints its local port, then waits
// for the other end to close (prints "eof").
std::string send_chunks_script(std::vector<std::string> const& chunks) {
    std::string s = "s = socket.create_connection(('127.0.0.1', PORT))\n"
                    "print(s.getsockname()[1], flush=True)\n";
    // Hex carries arbitrary bytes through the Python source text. The 0.2 s pause makes it likely
    // that the listener reads each chunk separately.
    for (auto const& c : chunks) s += "s.sendall(bytes.fromhex('" + to_hex(c) + "'))\ntime.sleep(0.2)\n";
    // If recv raises, on the 30 s limit or a reset, the script ends with a nonzero code and
    // without "eof"; that line therefore proves an orderly close by the other end.
    s += "s.settimeout(30)\n"
         "while True:\n"
         "    d = s.recv(65536)\n"
         "    if not d:\n"
         "        break\n"
         "print('eof', flush=True)\n";
    return s;
}

// Member order matters: recs is built before listen, whose callback points into it, and is
// destroyed after it. Clients declared after the bench die before its home directory does.
struct listen_bench {
    support::TempHome home;
    reactor_run run;
    records recs;
    boost::shared_ptr<poco_tcp_listen> listen = poco_tcp_listen::create(recs.hand_over());
    std::uint16_t port = 0;
    // port goes in as 0 and comes back as the port the clients connect to. EXPECT is used because
    // ASSERT cannot return from a constructor.
    listen_bench() { EXPECT_EQ(listen->start_listen(port), 0); }
    ~listen_bench() { listen->stop(); }
};

}  // namespace

TEST(TcpListen, FullHandshakeGivesATypeTwoRecordAndADecodedConnection) {
    listen_bench b;
    // The bitfield frame travels in the same chunk as the handshake, so bytes behind the handshake
    // must reach the connection's decoder too.
    python_client c(b.home.path(), b.port, send_chunks_script({bt_handshake(kLsIh, kLsPid) + bt_frame(5, "\xff")}));
    ASSERT_TRUE(wait_for([&] { return b.recs.size() == 1; }));
    connectio_handle_msg& m = *b.recs.got[0];
    EXPECT_EQ(m.type, 2);
    EXPECT_EQ(m.info_hash, kLsIh);
    // The length is given because the id is 20 raw bytes, not a terminated string.
    EXPECT_EQ(std::string(m.node.peer_id.data(), 20), kLsPid);
    EXPECT_EQ(m.node.peer_type, libvelmora::utility::peer_link_node::type_bt_peer);
    EXPECT_EQ(m.node.udpport, 0xFFFF);
    EXPECT_EQ(m.node.transport, 0);
    EXPECT_EQ(m.node.public_ip_, 0x7F000001u);
    // The record can arrive before the client's port line is visible in its output file.
    ASSERT_TRUE(wait_for([&] { return !c.output().empty(); }));
    EXPECT_EQ(std::to_string(m.node.tcpport), c.output().substr(0, c.output().find('\n')));
    ASSERT_TRUE(m.connection);
    EXPECT_EQ(m.connection->status(), 0);
    std::list<net_io_packet*> pkts;
    ASSERT_TRUE(wait_for([&] {
        // recv_pkt appends to the list, so packets taken in separate polls add up to the two
        // expected.
        m.connection->recv_pkt(pkts);
        return pkts.size() >= 2;
    }));
    EXPECT_EQ(pkts.front()->msg.type, 10);
    // A BitTorrent handshake is 1 + 19 + 8 + 20 + 20 = 68 bytes.
    EXPECT_EQ(pkts.front()->length, 68u);
    EXPECT_EQ(pkts.back()->msg.type, 5);
    // Decoded packets belong to the caller once recv_pkt has put them in its list.
    for (auto* p : pkts) delete p;
    // Must come before wait_exit: the client ends only when it sees the connection close.
    m.connection->release();
    EXPECT_EQ(c.wait_exit(), 0);
    EXPECT_EQ(b.listen->pending_count(), 0u);
}

TEST(TcpListen, SplitHandshakeAndTwoWaitingConnectionsEachGiveOneRecord) {
    listen_bench b;
    const std::string hs = bt_handshake(kLsIh, kLsPid);
    // The cut at 40 falls 12 bytes into the info hash, which starts at offset 28, so the first
    // chunk cannot yet identify the torrent.
    python_client split(b.home.path(), b.port, send_chunks_script({hs.substr(0, 40), hs.substr(40)}));
    // Two connections accepted before either sends anything.
    const std::string ih2(20, 'B');
    // The second connection sends first, so a listener that served waiting connections strictly in
    // the order of connecting would be caught out.
    python_client two(b.home.path(), b.port,
                      "a = socket.create_connection(('127.0.0.1', PORT))\n"
                      "b = socket.create_connection(('127.0.0.1', PORT))\n"
                      "time.sleep(0.5)\n"
                      "b.sendall(bytes.fromhex('" + to_hex(bt_handshake(ih2, kLsPid)) + "'))\n"
                      "a.sendall(bytes.fromhex('" + to_hex(bt_handshake(ih2, kLsPid)) + "'))\n"
                      "for s in (a, b):\n"
                      "    s.settimeout(30)\n"
                      "    while s.recv(100):\n"
                      "        pass\n");
    ASSERT_TRUE(wait_for([&] { return b.recs.size() == 3; }));
    int with_ih = 0, with_ih2 = 0;
    {
        std::lock_guard<std::mutex> lock(b.recs.mutex);
        for (auto& m : b.recs.got) {
            // The comparison adds 1 or 0. Only the totals are checked, as the order of the three
            // records is not fixed.
            with_ih += m->info_hash == kLsIh;
            with_ih2 += m->info_hash == ih2;
            EXPECT_EQ(std::string(m->node.peer_id.data(), 20), kLsPid);
        }
    }
    EXPECT_EQ(with_ih, 1);
    EXPECT_EQ(with_ih2, 2);
    for (auto& m : b.recs.got) m->connection->release();
    EXPECT_EQ(split.wait_exit(), 0);
    EXPECT_EQ(two.wait_exit(), 0);
}

TEST(TcpListen, ClosedOrNonHandshakeConnectionsAreClosedWithoutRecord) {
    listen_bench b;
    python_client quiet_close(b.home.path(), b.port,
                              "s = socket.create_connection(('127.0.0.1', PORT))\n"
                              "print(s.getsockname()[1], flush=True)\ns.close()\n");
    // As long as a real handshake, so it is refused for its content and not for missing bytes: it
    // starts with 'J' (74) where the protocol has 19.
    python_client junk(b.home.path(), b.port, send_chunks_script({std::string(68, 'J')}));
    EXPECT_EQ(quiet_close.wait_exit(), 0);
    EXPECT_EQ(junk.wait_exit(), 0);
    EXPECT_NE(junk.output().find("eof"), std::string::npos);
    ASSERT_TRUE(wait_for([&] { return b.listen->pending_count() == 0; }));
    // No record of either client's connection (each printed its own port first). A
    // record of another port is a BitTorrent peer of another program on this machine
    // that reached the port with a real handshake (it was another listener's before),
    // not one of these connections.
    const auto first_line = [](std::string const& out) { return out.substr(0, out.find('\n')); };
    const std::string ours[] = {first_line(quiet_close.output()), first_line(junk.output())};
    std::lock_guard<std::mutex> lock(b.recs.mutex);
    for (auto& m : b.recs.got) {
        const std::string from = std::to_string(m->node.tcpport);
        EXPECT_TRUE(from != ours[0] && from != ours[1])
            << "a record of the connection from port " << from << " (info hash " << to_hex(m->info_hash) << ")";
        if (m->connection) m->connection->release();
    }
}

TEST(TcpListen, SilentClientIsClosedAfterTheHandshakeTimeOut) {
    support::TempHome home;
    libvelmora::logger::config::lvalue(libvelmora::logger::config::handshake_timeout, 1);
    // The virtual clock is in place before the reactor starts and is destroyed only after the
    // reactor has been released.
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    poco_socket_reactor::startup();
    records recs;
    auto listen = poco_tcp_listen::create(recs.hand_over());
    std::uint16_t port = 0;
    ASSERT_EQ(listen->start_listen(port), 0);
    python_client silent(home.path(), port, send_chunks_script({}));
    // Virtual time moves only while the client waits; the reactor pauses on this clock.
    bool closed = false;
    // The give-up limit runs on real time, so a listener that never closes the client cannot hang
    // the test.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!closed && std::chrono::steady_clock::now() < give_up) {
        // Each round moves virtual time 20 ms for about 2 ms of real time, so the time-out passes
        // roughly ten times faster.
        clock.advance(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        closed = silent.exited();
    }
    EXPECT_TRUE(closed);
    // Needed besides closed: the client also exits when its own 30 s recv limit runs out, but then
    // without printing "eof".
    EXPECT_NE(silent.output().find("eof"), std::string::npos);
    EXPECT_EQ(recs.size(), 0u);
    listen->stop();
    std::atomic<bool> done{false};
    // Keeps virtual time moving during release(), since a reactor pausing on this clock would
    // otherwise not wake to finish. It is joined before the clock goes out of scope.
    std::thread ticker([&] {
        while (!done) {
            clock.advance(std::chrono::milliseconds(100));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    poco_socket_reactor::release();
    done = true;
    ticker.join();
}

// One address that opens seventy connections and sends nothing holds a few waiting
// slots, not all of them: its other connections are closed at accept, and a peer from
// another address is taken at once.
TEST(TcpListen, hostile_OneSilentAddressCannotHoldEveryWaitingSlot) {
    listen_bench b;
    constexpr int attempts = 70;
    // The list keeps every socket referenced, so the client closes none of them itself; the
    // destructor kills it long before the sleep ends.
    python_client hog(b.home.path(), b.port,
                      "held = [socket.create_connection(('127.0.0.1', PORT)) for _ in range(" +
                          std::to_string(attempts) + ")]\n"
                          "print('open', flush=True)\n"
                          "time.sleep(120)\n");
    // Waits for the sum because pending alone reaches its limit early. With a limit of 8, for
    // example, the test would go on only at 8 pending and 62 refused.
    ASSERT_TRUE(wait_for([&] { return b.listen->pending_count() + net_io_peer::refused_count(*b.listen) == attempts; },
                         std::chrono::seconds(60)))
        << "pending " << b.listen->pending_count() << ", refused " << net_io_peer::refused_count(*b.listen);
    EXPECT_EQ(b.listen->pending_count(), listener_max_pending_per_address);
    python_client honest(b.home.path(), b.port,
                         "s = socket.create_connection(('127.0.0.1', PORT), source_address=('127.0.0.2', 0))\n"
                         "s.sendall(bytes.fromhex('" + to_hex(bt_handshake(kLsIh, kLsPid)) + "'))\n"
                         "s.settimeout(30)\n"
                         "while s.recv(100):\n"
                         "    pass\n");
    ASSERT_TRUE(wait_for([&] { return b.recs.size() == 1; }));
    EXPECT_EQ(b.recs.got[0]->node.public_ip_, 0x7F000002u);
    b.recs.got[0]->connection->release();
    EXPECT_EQ(honest.wait_exit(), 0);
}
