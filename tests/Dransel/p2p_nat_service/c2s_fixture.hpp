// A small client on the client-to-server framework for its tests: an echo request
// (encoder and decoder), four states that go init -> send -> receive -> wait -> init
// and finish after the second reply, and a manager over either scrambler family that
// records what it delivers. Plus real loopback sockets for the server side.
#pragma once

#include "libvelmora/p2p_nat_detector/server_message.hpp"
#include "libvelmora/p2p_nat_service/c2s_task.hpp"
#include "libvelmora/utility/clock.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace c2s_test {

namespace p2p = libvelmora::p2p;
namespace utility = libvelmora::utility;

inline constexpr std::uint16_t echo_command = 0x0777;

// A clear message: header, body, random tail (or none).
inline std::string clear_message(std::uint16_t command, std::uint16_t session, std::string const& body,
                                 bool tail = true) {
    // Leaves room for the longest tail, 7 bytes; the resize at the end cuts what was not used.
    std::string out(16 + body.size() + 7, '\0');
    auto* b = reinterpret_cast<unsigned char*>(out.data());
    body.copy(out.data() + 16, body.size());
    const int len = 16 + static_cast<int>(body.size());
    // The tail is made before the header because the header records its length. An 8-byte body
    // with a 3-byte tail gives len 24 and a message of 27 bytes.
    const int tail_len = tail ? p2p::create_random_tail(b + len) : 0;
    p2p::encode_header(b, len, tail_len, command, session);
    out.resize(static_cast<std::size_t>(len + tail_len));
    return out;
}

// One scrambler as plain function pointers, so that the same manager and helpers run over either.
// The two objects below live as long as the program, which lets echo_manager keep a reference to
// one.
struct family {
    int (*encrypt)(unsigned char*, int);
    int (*decrypt)(unsigned char*, int);
    int (*getlen)(unsigned char const*);
    char const* name;
};
inline const family relay{p2p::krovs_agentd::encrypt, p2p::krovs_agentd::decrypt, p2p::krovs_agentd::getlen, "relay"};
inline const family nat{p2p::nat_detector::encrypt, p2p::nat_detector::decrypt, p2p::nat_detector::getlen, "nat"};

// Scrambles its own copy in place, so the caller's clear message stays as it was and the size does
// not change.
inline std::string scrambled(family const& f, std::string m) {
    f.encrypt(reinterpret_cast<unsigned char*>(m.data()), static_cast<int>(m.size()));
    return m;
}

// Encoder, decoder and tests all build the expected text here; session 2 gives "echo:2".
inline std::string echo_body(unsigned short session) { return "echo:" + std::to_string(session); }

class echo_encoder : public p2p::ic2s_msg_encoder {
public:
    echo_encoder() : ic2s_msg_encoder(echo_command) {}
    int encode(std::string& out, unsigned short session_id) override {
        // The session goes into the header and the body alike, so the manager can file a reply by
        // the first and the decoder check it by the second.
        out = clear_message(get_type(), session_id, echo_body(session_id));
        return 0;
    }
};

// Accepts a restored echo reply whose body names the session it was sent with.
class echo_decoder : public p2p::ic2s_msg_decoder {
public:
    // Keeps a pointer, not a value, because the task's session changes from round to round; the
    // task must therefore outlive the decoder.
    explicit echo_decoder(unsigned short const* session) : ic2s_msg_decoder(echo_command), session_(session) {}
    int decode(std::string*, std::string* message) override {
        if (message == nullptr || message->size() < 16) return -1;
        // The comparison is exact, so the message must arrive without its random tail.
        return message->substr(16) == echo_body(*session_) ? 0 : -1;
    }

private:
    unsigned short const* session_;
};

// What a task went through; kept by the test (the manager destroys finished tasks).
struct echo_log {
    // A full run over two rounds leaves 1, 3, 4, 2, 1, 3, 4 here, with the code of each step at
    // the same index in codes.
    std::vector<int> path;  // state ids whose post_handle ran
    std::vector<int> codes;
    // Stays 0 until the manager removes the task, then holds 1 for finished or 2 for failed.
    int result = 0;
    int rounds = 0;
    // True from the accepted first reply until the wait ends; a test on a virtual clock sees by it
    // when to move the time on.
    bool waiting = false;
};

class echo_task : public p2p::ic2s_task {
public:
    // The log must outlive the task, which writes to it through this pointer until it is removed.
    echo_task(p2p::ic2s_task_manager* m, int id, echo_log* log, std::int64_t timeout_ms = 60000)
        : ic2s_task(m, id, 1), log_(log), timeout_ms_(timeout_ms) {
        auto* a = new p2p::ic2s_protocol_adapter;
        a->initialize(new echo_encoder, new echo_decoder(&session_id));
        set_adapter(a);
    }
    int initialize() override;
    // Measured from the last send, and only a longer time counts: with the default, 60000 ms still
    // passes and 60001 fails.
    int check_timeout() override { return utility::run_time() - last_send_time > timeout_ms_ ? -1 : 0; }
    int post_recv() override { return adapter->decode(nullptr, &recv_buffer) == 0 ? 0 : 9; }

    echo_log* log() { return log_; }
    std::string& pending() { return send_buffer; }
    int send_failures() const { return send_fail_count; }
    int recv_failures() const { return recv_fail_count; }
    // 0 means no current state; the four state ids run from 1 to 4.
    int current_id() const { return current_state == states.end() ? 0 : current_state->first; }

private:
    echo_log* log_;
    std::int64_t timeout_ms_;
};

// The cast is not checked, so the states below may only be given to an echo_task.
inline echo_log* log_of(p2p::ic2s_task* t) { return static_cast<echo_task*>(t)->log(); }

// The four states change only post_handle, which logs the step and picks the next state; the work
// of each step stays in the base classes.
struct t_init : p2p::ic2s_init_state {
    using ic2s_init_state::ic2s_init_state;
    int post_handle(int code) override;
};
struct t_send : p2p::ic2s_send_state {
    using ic2s_send_state::ic2s_send_state;
    int post_handle(int code) override;
};
struct t_recv : p2p::ic2s_recv_state {
    using ic2s_recv_state::ic2s_recv_state;
    int post_handle(int code) override;
};
struct t_wait : p2p::ic2s_wait_state {
    using ic2s_wait_state::ic2s_wait_state;
    int post_handle(int code) override;
};

inline int echo_task::initialize() {
    states[p2p::state_init].reset(new t_init(this, p2p::state_init));
    // Indexing alone creates the entry with an empty pointer. Only init gets a state object here;
    // the others are made when the task moves on to them.
    states[p2p::state_wait];
    states[p2p::state_send];
    states[p2p::state_recv];
    current_state = states.find(p2p::state_init);
    return 0;
}

// Notes a step in the task's log; true when the step is done (code 0).
inline bool log_step(p2p::ic2s_task* task, int state, int code) {
    auto* log = log_of(task);
    // A failed step is logged as well, so path and codes always stay the same length.
    log->path.push_back(state);
    log->codes.push_back(code);
    return code == 0;
}

inline int t_init::post_handle(int code) {
    // 2 ends the task as failed: post_execute notes it in the log and removes the task.
    if (!log_step(task_, id_, code)) return 2;
    change_state(p2p::state_send, new t_send(task_, p2p::state_send));
    return 0;
}

inline int t_send::post_handle(int code) {
    if (!log_step(task_, id_, code)) return 2;
    change_state(p2p::state_recv, new t_recv(task_, p2p::state_recv));
    return 0;
}

inline int t_recv::post_handle(int code) {
    if (!log_step(task_, id_, code)) return 2;
    auto* log = log_of(task_);
    // The second reply ends the task with 1 before the wait is entered, so a finished path ends in
    // 4 and not in 2.
    if (++log->rounds == 2) return 1;
    log->waiting = true;
    change_state(p2p::state_wait, new t_wait(task_, p2p::state_wait, 500));
    return 0;
}

inline int t_wait::post_handle(int code) {
    // The result is not used: whatever code the wait ends with is logged, and the next round
    // begins.
    log_step(task_, id_, code);
    log_of(task_)->waiting = false;
    change_state(p2p::state_init, new t_init(task_, p2p::state_init));
    return 0;
}

// A manager over one scrambler family that records every delivered message and files
// replies under the task whose session they carry.
class echo_manager : public p2p::ic2s_task_manager {
public:
    // The family is kept by reference and must outlive the manager; the address is copied.
    echo_manager(family const& f, int type, sockaddr_in server) : f_(f), type_(type), server_(server) {}

    int initialize_NetIO() override { return Set_NetIO(type_)->initialize(server_, true); }
    int encrypt_msg(unsigned char* msg, int len) override { return f_.encrypt(msg, len); }
    int decrypt_msg(unsigned char* msg, int len) override { return f_.decrypt(msg, len); }
    int getlen_msg(unsigned char* msg) override { return f_.getlen(msg); }
    int post_recv(char const* msg, int len) override {
        delivered.emplace_back(msg, static_cast<std::size_t>(len));
        // Bytes 12 and 13 hold the session, highest byte first. Without the casts to unsigned
        // char, a byte of 0x80 or more could turn negative and spoil the result.
        const auto session = static_cast<unsigned short>(static_cast<unsigned char>(msg[12]) << 8 |
                                                         static_cast<unsigned char>(msg[13]));
        // Filed by task id, not by session. emplace keeps an entry that is already there, so a
        // second reply arriving before the first is taken shows up only in delivered, as does one
        // that matches no task.
        for (auto const& [id, task] : tasks)
            if (task->get_session_id() == session) received.emplace(id, delivered.back());
        return 0;
    }
    int post_initialize() override { return 0; }
    int post_logout() override { return 0; }
    int post_execute() override {
        for (auto it = tasks.begin(); it != tasks.end();) {
            int code = -1;
            const int r = it->second->execute(code);
            if (r == 1 || r == 2) {
                // The result is copied to the log first, because the removal below destroys the
                // task.
                if (auto* t = dynamic_cast<echo_task*>(it->second.get())) t->log()->result = r;
                // The iterator moves on before its entry is removed, since removal makes an
                // iterator to that entry invalid.
                auto const gone = it++;
                delete_task_from_map(gone);
            } else {
                ++it;
            }
        }
        return static_cast<int>(tasks.size());
    }

    // Takes ownership of the task; one already filed under the same id is destroyed. The pointer
    // returned is good only until post_execute removes the task.
    echo_task* add(echo_task* t) {
        t->initialize();
        tasks[t->get_task_id()].reset(t);
        return t;
    }
    std::size_t stream_size() const { return recv_stream.size(); }
    std::size_t task_count() const { return tasks.size(); }
    bool has_reply(int key) const { return received.count(key) != 0; }

    std::vector<std::string> delivered;

private:
    family const& f_;
    int type_;
    sockaddr_in server_;
};

// A loopback address with the port in host order.
inline sockaddr_in loopback(char const* ip, std::uint16_t port) {
    // Zeroed first, so the padding holds no stray bytes.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(ip);
    return a;
}

// Tells which port the system chose for a socket bound to port 0, in host order.
inline std::uint16_t local_port(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// Waits (real time, bounded as a safety net) until fd has at least n bytes to read.
inline bool wait_readable(int fd, int n = 1) {
    // Uses the steady clock directly, so the limit also works while a test holds the virtual clock
    // still.
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            // poll reports a single byte as readable, so the count is asked for separately; a
            // caller waiting for 200 bytes goes on polling while only 50 have come.
            int avail = 0;
            ::ioctl(fd, FIONREAD, &avail);
            if (avail >= n) return true;
        }
    }
    return false;
}

// An fd closed at scope end.
struct fd_guard {
    int fd = -1;
    // Also takes -1 for a socket to be filled in later, as tcp_pair does with its accepted end.
    explicit fd_guard(int f) : fd(f) {}
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor twice.
    fd_guard(fd_guard const&) = delete;
    fd_guard& operator=(fd_guard const&) = delete;
};

inline int bound_socket(int kind, char const* ip = "127.0.0.1") {
    const int fd = ::socket(AF_INET, kind, 0);
    // Port 0 lets the system pick a free port, so tests do not collide; local_port reads it back.
    // The caller has to close the descriptor.
    sockaddr_in a = loopback(ip, 0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Once listening, the system completes a connection by itself, so one thread can connect first
    // and accept afterwards.
    if (kind == SOCK_STREAM) ::listen(fd, 4);
    return fd;
}

}  // namespace c2s_test
