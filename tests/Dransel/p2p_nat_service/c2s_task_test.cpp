// Tasks, states, adapters, the store, the socket objects and the helpers of the
// client-to-server framework.
#include "c2s_fixture.hpp"

#include "base/Clock.hpp"
#include "libvelmora/utility/random.hpp"

#include <gmock/gmock.h>

using namespace c2s_test;

namespace {

// A task whose sends go out at most `chunk` bytes at a time.
class trickle_task : public echo_task {
public:
    // Passes 5 to the base and keeps the chunk limit for send_msg.
    trickle_task(p2p::ic2s_task_manager* m, echo_log* log, int chunk) : echo_task(m, 5, log), chunk_(chunk) {}
    // Cuts the length to the chunk and hands back the base's result, so the send step sees a short
    // send and has to keep the unsent rest itself.
    int send_msg(char const* data, int len, sockaddr_in& to) override {
        return echo_task::send_msg(data, std::min(len, chunk_), to);
    }

private:
    int chunk_;
};

}  // namespace

TEST(C2sTask, PartialSendKeepsTheRestForTheNextPass) {
    fd_guard listener{bound_socket(SOCK_STREAM)};
    // The listening socket has to exist before initialize_NetIO connects to it. The kernel
    // completes a TCP connection from the backlog, so accept can follow on the same thread without
    // blocking the connect.
    echo_manager m(relay, p2p::c2s_tcp, loopback("127.0.0.1", local_port(listener.fd)));
    ASSERT_EQ(m.initialize_NetIO(), 0);
    fd_guard server{::accept(listener.fd, nullptr, nullptr)};
    echo_log log;
    auto* task = static_cast<trickle_task*>(m.add(new trickle_task(&m, &log, 7)));

    ASSERT_EQ(task->handle_in_init(), p2p::step_done);
    const std::string request = task->pending();
    ASSERT_GE(request.size(), 16u);
    std::vector<int> codes;
    // The limit of 100 passes ends the loop if the step keeps answering step_not_yet; at 7 bytes a
    // pass it covers requests up to 700 bytes.
    for (int pass = 0; pass < 100; ++pass) {
        codes.push_back(task->handle_in_send());
        if (codes.back() != p2p::step_not_yet) break;
    }
    // Rounds up: a request of 16 bytes needs (16 + 6) / 7 = 3 passes, sending 7, 7 and 2 bytes.
    const std::size_t passes = (request.size() + 6) / 7;
    EXPECT_EQ(codes.size(), passes);
    EXPECT_EQ(codes.back(), p2p::step_done);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), p2p::step_not_yet), static_cast<long>(passes - 1));

    // TCP may deliver the pieces separately, so the test waits for the whole length before reading
    // it with a single recv.
    ASSERT_TRUE(wait_readable(server.fd, static_cast<int>(request.size())));
    std::string got(request.size(), '\0');
    ASSERT_EQ(::recv(server.fd, got.data(), got.size(), 0), static_cast<ssize_t>(got.size()));
    // Compared before decrypt, which gets a writable pointer to this same buffer.
    EXPECT_EQ(got, request);
    EXPECT_EQ(relay.decrypt(reinterpret_cast<unsigned char*>(got.data()), static_cast<int>(got.size())),
              static_cast<int>(16 + echo_body(task->get_session_id()).size()));
}

TEST(C2sTask, StepsCountFailuresAndTimeOuts) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    // initialize_NetIO is not called here, which is why the first send below fails with -1.
    echo_manager m(relay, p2p::c2s_udp, loopback("127.0.0.1", 9));  // no socket object
    echo_log log;
    auto* task = m.add(new echo_task(&m, 3, &log, 1000));

    EXPECT_EQ(task->handle_in_init(), p2p::step_done);
    EXPECT_EQ(task->get_session_id(), 1);
    EXPECT_EQ(task->handle_in_send(), p2p::step_send_failed);  // no socket: -1 from send
    EXPECT_EQ(task->handle_in_recv(), p2p::step_not_yet);      // no reply stored
    // One millisecond past the limit of 1000 given to the task; from here both steps report the
    // time-out instead of trying again.
    clock.advance(std::chrono::milliseconds(1001));
    EXPECT_EQ(task->handle_in_send(), p2p::step_timed_out);
    EXPECT_EQ(task->handle_in_recv(), p2p::step_timed_out);
    EXPECT_EQ(task->handle_in_recv(), p2p::step_timed_out);
    // The failed send and the timed-out one make 2. On the receive side the pass without a reply
    // counts as well, so one of those and two time-outs make 3.
    EXPECT_EQ(task->send_failures(), 2);
    EXPECT_EQ(task->recv_failures(), 3);
    task->reset();
    // Both counts stand at 1 after the reset, not 0, whether they came from 2 or 3.
    EXPECT_EQ(task->send_failures(), 1);
    EXPECT_EQ(task->recv_failures(), 1);

    // A new attempt gets a new session number; a reply for it is taken and decoded.
    EXPECT_EQ(task->handle_in_init(), p2p::step_done);
    EXPECT_EQ(task->get_session_id(), 2);
    // The length is the 16 bytes ahead of the body plus the body. The temporary message lives
    // until the end of the full expression, so its data pointer stays valid during the call.
    m.post_recv(clear_message(echo_command, 2, echo_body(2)).data(), 16 + static_cast<int>(echo_body(2).size()));
    EXPECT_EQ(task->handle_in_recv(), p2p::step_done);
    // 21 is 16 plus the five letters of the body.
    m.post_recv(clear_message(echo_command, 2, "wrong").data(), 21);
    EXPECT_EQ(task->handle_in_recv(), 9);  // the decoder's refusal passes through
    // Up from 1 after the reset: the refused reply was counted, the accepted one was not.
    EXPECT_EQ(task->recv_failures(), 2);
}

TEST(C2sTask, ExecuteAndChangeStateNeedTheirObjects) {
    echo_manager m(relay, p2p::c2s_udp, loopback("127.0.0.1", 9));
    echo_log log;
    echo_task bare(&m, 1, &log);
    // A value no step is expected to give; the check further down shows that a failed execute
    // leaves the caller's variable alone.
    int code = -7;
    EXPECT_EQ(bare.execute(code), -1);  // no state yet
    bare.initialize();
    auto refused = std::make_unique<t_init>(&bare, 7);  // still ours after the refusal
    // A refused state is not taken over, so the unique_ptr still has to free it, and the current
    // state stays as it was.
    EXPECT_EQ(bare.change_state(7, refused.get()), -1);
    EXPECT_EQ(bare.current_id(), p2p::state_init);
    // A null object is accepted for a known state and the change takes place; the missing object
    // shows up later, when execute returns -1.
    EXPECT_EQ(bare.change_state(p2p::state_wait, nullptr), 0);
    EXPECT_EQ(bare.execute(code), -1);  // the current entry holds no object
    EXPECT_EQ(code, -7);
    EXPECT_EQ(bare.set_adapter(nullptr), -1);

    p2p::ic2s_protocol_adapter adapter;
    EXPECT_EQ(adapter.initialize(nullptr, nullptr), -1);
    std::string out;
    EXPECT_EQ(adapter.encode(out, 1), -1);
    // An adapter with an encoder alone is valid, while one with neither is refused above. Encoding
    // then works, and decode returns -1 for want of a decoder.
    EXPECT_EQ(adapter.initialize(new echo_encoder, nullptr), 0);
    EXPECT_EQ(adapter.get_encode_type(), echo_command);
    EXPECT_EQ(adapter.encode(out, 4), 0);
    EXPECT_EQ(out.substr(16, echo_body(4).size()), echo_body(4));
    EXPECT_EQ(adapter.decode(nullptr, &out), -1);
}

TEST(C2sTask, WaitingTimeAndSessionNumbers) {
    echo_manager m(relay, p2p::c2s_udp, loopback("127.0.0.1", 9));
    echo_log log;
    echo_task task(&m, 1, &log);
    std::vector<int> times;
    for (int i = 0; i < 20; ++i) times.push_back(task.get_waiting_time());
    EXPECT_EQ(times[0], 3000);
    // The wait grows by 2000 a call on average: 3000 + 13 * 2000 = 29000. The next step reaches
    // 31000, where it stays until the reset.
    EXPECT_EQ(times[13], 29000);
    for (int i = 14; i < 20; ++i) EXPECT_EQ(times[i], 31000) << i;
    task.reset_waiting_time();
    EXPECT_EQ(task.get_waiting_time(), 3000);

    EXPECT_EQ(m.get_session_id(), 1);
    // Draws the numbers 2 to 65534, so the next is 65535, the largest 16-bit value. After it the
    // count wraps to 0, which is handed out like the others.
    for (int i = 2; i < 65535; ++i) m.get_session_id();
    EXPECT_EQ(m.get_session_id(), 65535);
    EXPECT_EQ(m.get_session_id(), 0);
    EXPECT_EQ(m.get_session_id(), 1);
}

TEST(C2sInfo, ContentsByKindAndKey) {
    p2p::ic2s_info info;
    info.insert_content(2, "peer-id-bytes", 7);
    info.insert_content(2, "abc", 3);  // replaces
    char buf[8];
    // The filler makes bytes beyond the stored three visible if the copy touches them.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(info.get_content_by_key(2, buf, 8), 0);
    EXPECT_EQ(std::string(buf, 8), std::string("abc#####", 8)) << "only what was stored is copied";
    EXPECT_EQ(info.get_content_by_key(3, buf, 8), -1);

    sockaddr_in a = loopback("127.0.0.2", 8000);
    info.insert_content(0, a);
    sockaddr_in out = loopback("10.0.0.1", 1);
    EXPECT_EQ(info.get_content_by_key(0, out), 0);
    EXPECT_EQ(std::memcmp(&out, &a, sizeof a), 0);
    // Filled again with a non-zero address, so the zeros below prove that a failed lookup clears
    // the output instead of leaving it.
    out = loopback("10.0.0.1", 1);
    EXPECT_EQ(info.get_content_by_key(2, out), -1);  // text key, not an address
    EXPECT_EQ(out.sin_addr.s_addr, 0u);
    EXPECT_EQ(out.sin_port, 0);

    int v = 0;
    info.insert_content(2, 42);
    EXPECT_EQ(info.get_content_by_key(2, v), 0);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(info.get_content_by_key(1, v), -1);
}

TEST(C2sNetIo, OpeningRefusingAndBinding) {
    // The empty name belongs with these because sock_addr turns it into address 0.0.0.0.
    for (char const* host : {"", "255.255.255.255", "0.0.0.0"}) {
        p2p::c2s_net_udp u;
        EXPECT_EQ(u.initialize(p2p::TaskManager::sock_addr(host, 8000), true), -1) << host;
        EXPECT_EQ(u.get_socket(), -1) << host;
        p2p::c2s_net_tcp t;
        EXPECT_EQ(t.initialize(p2p::TaskManager::sock_addr(host, 8000), true), -1) << host;
    }

    fd_guard a{bound_socket(SOCK_DGRAM)}, b{bound_socket(SOCK_DGRAM)};
    p2p::c2s_net_udp u;
    ASSERT_EQ(u.initialize(loopback("127.0.0.1", local_port(a.fd)), true), 0);
    const int fd = u.get_socket();
    const std::uint16_t port = local_port(fd);
    EXPECT_GE(port, 10000);
    // The port is drawn from 10000 to 19999; the extra 100 leaves room for the upward search when
    // the drawn port is taken.
    EXPECT_LE(port, 19999 + 100);
    // Opening an already open object succeeds but changes nothing: the descriptor and the first
    // target's port both stay, as the next two checks show.
    EXPECT_EQ(u.initialize(loopback("127.0.0.1", local_port(b.fd)), true), 0);
    EXPECT_EQ(u.get_socket(), fd);
    EXPECT_EQ(u.get_port(), htons(local_port(a.fd)));
    EXPECT_EQ(u.get_type(), p2p::c2s_udp);
    EXPECT_EQ(u.disconnect(), 0);
    EXPECT_EQ(u.get_socket(), -1);
    char c = 0;
    EXPECT_EQ(u.post_send(&c, 1), -1);
    EXPECT_EQ(u.post_recv(&c, 1), -1);

    // The search ends at the last port: with 65535 taken there is no port above it
    // (the port number must not wrap round to 0, which binds anywhere).
    {
        fd_guard last{::socket(AF_INET, SOCK_DGRAM, 0)}, next{::socket(AF_INET, SOCK_DGRAM, 0)};
        // Another process may hold port 65535, so the check runs only if this socket really got
        // it.
        if (p2p::bind_local_port(last.fd, 65535) == 0 && local_port(last.fd) == 65535) {
            EXPECT_EQ(p2p::bind_local_port(next.fd, 65535), -1);
            // Port 0 means the socket is still unbound.
            EXPECT_EQ(local_port(next.fd), 0);
        }
    }

    // Port 10000 + k and the one above it taken: the next free one is used.
    for (int first = 10000 + static_cast<int>(utility::random() % 9000); first < 19990; first += 3) {
        fd_guard x{::socket(AF_INET, SOCK_DGRAM, 0)}, y{::socket(AF_INET, SOCK_DGRAM, 0)},
            z{::socket(AF_INET, SOCK_DGRAM, 0)};
        // A successful bind is not enough: the search may have moved up to another port, so the
        // port obtained is compared too.
        if (p2p::bind_local_port(x.fd, static_cast<std::uint16_t>(first)) != 0 || local_port(x.fd) != first) continue;
        if (p2p::bind_local_port(y.fd, static_cast<std::uint16_t>(first + 1)) != 0 || local_port(y.fd) != first + 1)
            continue;
        ASSERT_EQ(p2p::bind_local_port(z.fd, static_cast<std::uint16_t>(first)), 0);
        // Not an exact match, because first + 2 may be in use elsewhere on the machine.
        EXPECT_GE(local_port(z.fd), first + 2);
        return;
    }
    FAIL() << "no two free neighbouring ports";
}

// Opening a socket object draws its port from the shared generator without re-seeding
// it (DHT tokens and ids draw from it too): with the clock standing still, what the
// generator gives after two openings differs.
TEST(C2sNetIo, OpeningDoesNotReseedTheSharedGenerator) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    fd_guard target{bound_socket(SOCK_DGRAM)};
    std::vector<std::uint32_t> after;
    for (int i = 0; i < 2; ++i) {
        // Made anew in each round, because an object that is already open keeps its socket and
        // would draw no port.
        p2p::c2s_net_udp u;
        ASSERT_EQ(u.initialize(loopback("127.0.0.1", local_port(target.fd)), true), 0);
        after.push_back(utility::random());
    }
    EXPECT_NE(after[0], after[1]);
}

TEST(C2sHelpers, SockAddrAndPrint) {
    sockaddr_in a = p2p::TaskManager::sock_addr("", 8000);
    EXPECT_EQ(a.sin_family, AF_INET);
    EXPECT_EQ(a.sin_addr.s_addr, 0u);
    EXPECT_EQ(a.sin_port, htons(8000));
    EXPECT_EQ(p2p::TaskManager::sock_addr("127.0.0.2", 1).sin_addr.s_addr, inet_addr("127.0.0.2"));
    EXPECT_EQ(p2p::TaskManager::sock_addr("localhost", 1).sin_addr.s_addr, inet_addr("127.0.0.1"));

    testing::internal::CaptureStdout();
    // Eight bytes go on a line, so the ninth starts a new one. The byte ff must print as two
    // digits, without sign extension; the null pointer adds just a line break.
    p2p::PRINT("\x01\x02\x03\x04\x05\x06\x07\x08\xff", 9);
    p2p::PRINT(nullptr, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "01 02 03 04 05 06 07 08 \nff \n\n");
}
