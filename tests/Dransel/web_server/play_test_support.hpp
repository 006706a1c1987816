// Test conveniences for the "/play?" handler: the shared raw loopback HTTP client
// under short names, and an answer parser (status, headers, body).
#pragma once

#include "libvelmora/msg_pipe/message_pipe.hpp"

#include "support/RawHttp.hpp"
#include "support/msg_pipe_peer.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <strings.h>

namespace play_test {

// The raw client calls under the names the play tests use; see support/RawHttp.hpp.
inline int connect_to(std::uint16_t port, int timeout_s = support::rawHttpTimeoutSeconds) {
    return support::connectTcp(port, "127.0.0.1", timeout_s);
}
inline bool send_all(int fd, std::string const& bytes) { return support::sendAll(fd, bytes); }
inline std::string read_all(int fd) { return support::readAll(fd); }
inline std::string read_at_least(int fd, std::size_t count) { return support::readAtLeast(fd, count); }

// Makes the message pipe answer every JSON command with the command's own text.
inline void echo_commands() {
    namespace msg_pipe = libvelmora::msg_pipe;
    msg_pipe::message_pipe::instance()->set_json_command_runner([](msg_pipe::json_msg const& req) {
        auto* r = new msg_pipe::json_resp();
        r->handler_id = req.handler_id;
        r->json_text = req.json_text;
        msg_pipe::message_pipe::instance()->recv_resp(r);
        return 0;
    });
}

// Drives the message pipe as the engine's worker does, every 2 ms, on a thread of its
// own from start() until stop() or the end of its scope.
class pipe_pump {
public:
    pipe_pump() = default;
    pipe_pump(pipe_pump const&) = delete;
    pipe_pump& operator=(pipe_pump const&) = delete;
    ~pipe_pump() { stop(); }
    void start() {
        stop_ = false;
        thread_ = std::thread([this] {
            while (!stop_) {
                libvelmora::msg_pipe::message_pipe::instance()->do_run();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// At a test's end, with the server released: runs the requests the pipe still holds
// and frees the replies nobody took.
inline void drain_pipe() {
    namespace msg_pipe = libvelmora::msg_pipe;
    auto* pipe = msg_pipe::message_pipe::instance();
    while (msg_pipe::msg_pipe_peer::pending_requests(*pipe) > 0) pipe->do_run();
    std::list<msg_pipe::resp_msg*> left;
    msg_pipe::recv_msg(left);
    for (auto* r : left) delete r;
}

// Descriptors closed when the list goes, on any way out of a test.
struct open_fds {
    open_fds() = default;
    open_fds(open_fds const&) = delete;
    open_fds& operator=(open_fds const&) = delete;
    ~open_fds() {
        for (int fd : fds) ::close(fd);
    }
    std::vector<int> fds;
};

// A thread joined wherever its scope ends: a failed ASSERT that returns early never
// leaves a joinable std::thread behind (its destructor would end the whole test
// program). On such an early end `unblock`, when given, first ends what the thread
// waits for; join() is the normal end and runs nothing else.
class joined_thread {
public:
    template <class F>
    explicit joined_thread(F&& body, std::function<void()> unblock = {})
        : unblock_(std::move(unblock)), thread_(std::forward<F>(body)) {}
    joined_thread(joined_thread const&) = delete;
    joined_thread& operator=(joined_thread const&) = delete;
    ~joined_thread() {
        if (!thread_.joinable()) return;
        if (unblock_) unblock_();
        thread_.join();
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::function<void()> unblock_;
    std::thread thread_;
};

struct ci_less {
    bool operator()(std::string const& a, std::string const& b) const {
        return ::strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

struct answer {
    int status = 0;
    std::map<std::string, std::string, ci_less> headers;
    std::string body;

    bool has(std::string const& name) const { return headers.count(name) > 0; }
    std::string header(std::string const& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

inline answer parse_answer(std::string const& raw) {
    answer a;
    auto const end = raw.find("\r\n\r\n");
    if (raw.size() < 12 || end == std::string::npos) return a;
    a.status = std::atoi(raw.substr(9, 3).c_str());
    std::size_t pos = raw.find("\r\n") + 2;
    while (pos < end) {
        std::size_t const eol = raw.find("\r\n", pos);
        std::string const line = raw.substr(pos, eol - pos);
        if (auto colon = line.find(':'); colon != std::string::npos) {
            std::size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            a.headers[line.substr(0, colon)] = line.substr(v);
        }
        pos = eol + 2;
    }
    a.body = raw.substr(end + 4);
    return a;
}

// A request for `target` with "Connection: close"; `extra` holds further header lines.
inline std::string request_text(std::string const& target, std::string const& extra = {},
                                std::string const& host = "127.0.0.1") {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "Connection: close\r\n\r\n";
}

inline answer get(std::uint16_t port, std::string const& target, std::string const& extra = {},
                  std::string const& host = "127.0.0.1") {
    return parse_answer(support::rawRoundTrip(port, request_text(target, extra, host)));
}

}  // namespace play_test
