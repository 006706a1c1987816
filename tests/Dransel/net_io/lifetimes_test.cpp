// Connection lifetimes on the running reactor: connections released from another
// thread while their peer floods them, and 1,100 connections served at once.
#include "libvelmora/net_io/poco_tcp_handler.hpp"

#include "libvelmora/net_io/tcp_factory.hpp"
#include "net_io_fixture.hpp"

#include "base/Clock.hpp"
#include "support/net_io_peer.hpp"

#include <gtest/gtest.h>

#include <future>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

using libvelmora::net_io::net_io_peer;

using namespace net_io_test;

namespace {

// Accepts `n` connections on 127.0.0.1 in its own thread; each gets `greeting` and
// then, while flooding, a stream of have messages.
class peer_farm {
public:
    // The socket is bound, listening and its port read back before the thread starts, so a test
    // may connect as soon as the constructor returns; connections that come before the first
    // accept wait in the backlog.
    peer_farm(std::size_t n, std::string greeting, bool flood) : want_(n), greeting_(std::move(greeting)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_fd_, 4096);
        socklen_t l = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &l);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this, flood] { run(flood); });
    }
    ~peer_farm() {
        stop_ = true;
        // The thread must be gone before the descriptors are closed, since run() still polls and
        // sends on them. Its waits are 10 ms at most, so it sees stop_ soon.
        thread_.join();
        for (int fd : fds_) ::close(fd);
        ::close(listen_fd_);
    }
    std::size_t accepted() const { return accepted_.load(); }
    // Reads what each accepted connection has sent so far (call after stop_flood).
    std::vector<int> fds() {
        std::lock_guard<std::mutex> lock(mutex_);
        // The copied descriptors stay owned by the farm, whose destructor closes them; a caller
        // must not close them or use them after the farm is gone.
        return fds_;
    }
    void start_flood() { flooding_ = true; }
    void stop_flood() { flooding_ = false; }

    std::uint16_t port = 0;

private:
    void run(bool flood) {
        const std::uint32_t four = htonl(4);
        std::string have = bt_frame(4, std::string(reinterpret_cast<char const*>(&four), 4));
        std::string burst;
        for (int i = 0; i < 5; ++i) burst += have;
        (void)flood;
        while (!stop_) {
            // Until all want_ connections are in, the loop only accepts: with 200 wanted,
            // start_flood has no effect before the 200th accept.
            if (accepted_ < want_) {
                pollfd p{listen_fd_, POLLIN, 0};
                if (::poll(&p, 1, 10) == 1) {
                    const int fd = ::accept(listen_fd_, nullptr, nullptr);
                    if (fd >= 0) {
                        ::send(fd, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
                        ::fcntl(fd, F_SETFL, O_NONBLOCK);
                        std::lock_guard<std::mutex> lock(mutex_);
                        fds_.push_back(fd);
                        // Counted only after the greeting is sent and the descriptor stored, so
                        // whoever sees accepted() reach n finds n entries in fds().
                        ++accepted_;
                    }
                }
                continue;
            }
            if (!flooding_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // MSG_DONTWAIT keeps a full socket from stalling the loop while mutex_ is held.
                // MSG_NOSIGNAL turns a send to a connection the test has released into an error
                // return, where SIGPIPE would end the whole test process.
                for (int fd : fds_) ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::size_t want_;
    std::string greeting_;
    int listen_fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> flooding_{false};
    std::atomic<std::size_t> accepted_{0};
    std::mutex mutex_;
    std::vector<int> fds_;
};

net_io_packet* farm_connect(std::uint16_t port) {
    auto* p = new net_io_packet;
    p->kind = net_io_packet::kind_connect;
    p->addr = loopback(port);
    return p;
}

const std::string kHs = bt_handshake(std::string(20, 'h'), std::string(20, 'p'));

}  // namespace

TEST(NetIoLifetimes, ConnectionsReleasedFromAnotherThreadWhileFlooded) {
    // Declared first and so destroyed last: conns and farm are destroyed before the reactor is
    // released.
    reactor_run run;
    peer_farm farm(200, kHs, true);
    std::vector<boost::shared_ptr<net_io_connection_handler>> conns;
    for (int i = 0; i < 200; ++i) {
        conns.push_back(interface_create_bt_tcp_transmit());
        ASSERT_EQ(conns.back()->build_connection(farm_connect(farm.port)), 0);
    }
    // Both ends are checked because the kernel can complete a connection from the backlog before
    // the farm has accepted it.
    ASSERT_TRUE(wait_for([&] {
        for (auto& c : conns)
            if (c->status() != 0) return false;
        return farm.accepted() == 200;
    }, std::chrono::seconds(90)));
    ASSERT_TRUE(wait_for([&] {
        for (auto& c : conns)
            if (!net_io_peer::is_handshake_done(*dynamic_cast<net_io_tcp_transmit*>(c.get()))) return false;
        return true;
    }, std::chrono::seconds(90)));
    // Flood every connection, then drop them all from another thread while the reactor
    // is dispatching to them.
    farm.start_flood();
    // Kept across polls: the packets are deleted as they are read, so a have seen in one pass
    // would be forgotten by the next.
    std::vector<bool> flooded(conns.size(), false);
    ASSERT_TRUE(wait_for([&] {
        bool all = true;
        for (std::size_t i = 0; i < conns.size(); ++i) {
            std::list<net_io_packet*> pkts;
            conns[i]->recv_pkt(pkts);
            for (auto* p : pkts) {
                if (p->msg.type == 4) flooded[i] = true;
                delete p;
            }
            all = all && flooded[i];
        }
        return all;
    }, std::chrono::seconds(90))) << "status " << conns[0]->status() << " flooded " << std::count(flooded.begin(), flooded.end(), true);
    // The flood goes on until after the join, so new messages can arrive between a connection's
    // last recv_pkt and its release. The reset then drops the test's own reference on this thread.
    std::thread releaser([&] {
        for (auto& c : conns) {
            std::list<net_io_packet*> pkts;
            c->recv_pkt(pkts);
            for (auto* p : pkts) delete p;
            c->release();
            c.reset();
        }
    });
    releaser.join();
    farm.stop_flood();
    // The reactor still serves new connections.
    peer_farm fresh(1, kHs, false);
    auto c = interface_create_bt_tcp_transmit();
    ASSERT_EQ(c->build_connection(farm_connect(fresh.port)), 0);
    std::list<net_io_packet*> pkts;
    ASSERT_TRUE(wait_for([&] {
        c->recv_pkt(pkts);
        return !pkts.empty();
    }));
    EXPECT_EQ(pkts.front()->msg.type, 10);
    for (auto* p : pkts) delete p;
    c->release();
}

TEST(NetIoLifetimes, ElevenHundredConnectionsAreServedAtOnce) {
    constexpr std::size_t n = 1100;
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    // Both ends of each connection live in this process, so 1,100 connections take 2,200
    // descriptors; with 256 on top, 2,456.
    const rlim_t need = 2 * n + 256;
    if (lim.rlim_cur < need) {
        if (lim.rlim_max < need) GTEST_SKIP() << "descriptor limit " << lim.rlim_max << " is below " << need;
        lim.rlim_cur = need;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    }
    reactor_run run;
    peer_farm farm(n, kHs + bt_frame(5, "\xff"), false);
    std::vector<boost::shared_ptr<net_io_connection_handler>> conns;
    std::vector<std::size_t> got(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        conns.push_back(interface_create_bt_tcp_transmit());
        ASSERT_EQ(conns.back()->build_connection(farm_connect(farm.port)), 0) << i;
    }
    // Every connection gets its handshake and bitfield.
    ASSERT_TRUE(wait_for(
        [&] {
            bool all = true;
            for (std::size_t i = 0; i < n; ++i) {
                std::list<net_io_packet*> pkts;
                conns[i]->recv_pkt(pkts);
                got[i] += pkts.size();
                for (auto* p : pkts) delete p;
                // The greeting is a 68-byte handshake and a 6-byte bitfield frame, which decode to
                // two packets; got adds up over the passes because they may arrive apart.
                all = all && got[i] >= 2;
            }
            return all;
        },
        std::chrono::seconds(120)));
    // And every connection sends: one interested message each.
    for (auto& c : conns) {
        c->send_pkt(new net_io_packet(libvelmora::peer::peer_node(2)));
        EXPECT_EQ(c->do_run(), 0);
    }
    auto fds = farm.fds();
    ASSERT_EQ(fds.size(), n);
    // The farm's descriptors are in accept order, which need not match conns; that does not matter
    // here, as each connection sends the same five bytes.
    std::vector<std::string> seen(n);
    ASSERT_TRUE(wait_for(
        [&] {
            bool all = true;
            for (std::size_t i = 0; i < n; ++i) {
                char buf[16];
                const ssize_t r = ::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT);
                // A negative result, as when nothing has come yet, or 0 for a closed connection
                // adds nothing; a connection that never delivers five bytes shows up as a timeout.
                if (r > 0) seen[i].append(buf, static_cast<std::size_t>(r));
                all = all && seen[i].size() >= 5;
            }
            return all;
        },
        std::chrono::seconds(120)));
    for (auto const& s : seen) EXPECT_EQ(s, bt_frame(2, ""));
    for (auto& c : conns) c->release();
}

// The reactor's pause with no socket to serve ends at once on its stop: the reactor is
// released with the process clock standing still.
TEST(NetIoLifetimes, ReleaseEndsTheReactorPauseAtOnce) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    poco_socket_reactor::startup();
    clock.waitForSleepers(1);  // its pause for want of sockets
    auto done = std::async(std::launch::async, [] { poco_socket_reactor::release(); });
    // This limit is real time, and the virtual clock has not been advanced: readiness means the
    // release did not need the clock.
    bool const at_once = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // If the release does wait for the clock, time is moved on so that it can finish; otherwise
    // this loop, or the future's destructor, would block for good.
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        clock.advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(at_once) << "the release waited for the clock";
}
