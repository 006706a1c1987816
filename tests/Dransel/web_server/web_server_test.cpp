// The local web server on a real loopback socket: port search, paths, parameters,
// bodies, /hello and /bye, and commands through the message pipe with an echo runner.
#include "libvelmora/web_server/web_server_mgmt.hpp"

#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/msg_pipe/message_pipe.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/scrambler.hpp"
#include "libvelmora/utility/url.hpp"
#include "libvelmora/web_server/token_check.hpp"
#include "libvelmora/web_server/web_server_base_handler.hpp"
#include "libvelmora/web_server/web_server_interface.hpp"

#include "support/RawHttp.hpp"
#include "support/TempDir.hpp"
#include "support/ThreadNames.hpp"
#include "support/msg_pipe_peer.hpp"
#include "support/scrambler_peer.hpp"
#include "web_server_peer.hpp"

#include <Poco/Net/NameValueCollection.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace libvelmora::web_server;
namespace msg_pipe = libvelmora::msg_pipe;
namespace config = libvelmora::logger::config;
using libvelmora::global_info;

// How long a raw client here waits for the server's next bytes before giving up.
constexpr int receive_timeout_s = 5;

// Holds a port on 127.0.0.1 (bound and listening) for the test's lifetime.
struct held_port {
    explicit held_port(std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 1) == 0;
    }
    ~held_port() { ::close(fd); }
    int fd;
    bool ok;
};

int status_of(std::string const& answer) {
    if (answer.size() < 12) return 0;
    return std::atoi(answer.substr(9, 3).c_str());
}

std::string body_of(std::string const& answer) {
    auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

std::string get(std::uint16_t port, std::string const& target, std::string const& host = "127.0.0.1",
                std::string const& extra = {}) {
    return support::rawRoundTrip(port,
                                 "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
                                     "Connection: close\r\n\r\n",
                                 "127.0.0.1", receive_timeout_s);
}

std::string post(std::uint16_t port, std::string const& target, std::string const& body,
                 std::string const& extra = {}) {
    return support::rawRoundTrip(port,
                                 "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
                                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
                                 "127.0.0.1", receive_timeout_s);
}

std::string enc(std::string const& s) { return libvelmora::utility::url_encode(s); }

// A running server (through the engine's start call) with an echo command runner and a
// worker that drives the message pipe like the thread pool does.
class WebServer : public ::testing::Test {
protected:
    void SetUp() override {
        libvelmora::utility::scrambler_peer::forget_keys();
        web_server_peer::reset_last_token();
        config::lvalue(config::force_check_web_token, 1);
        set_deployment("web_reply_wait_ms", "");
        msg_pipe::message_pipe::instance()->set_json_command_runner([this](msg_pipe::json_msg const& req) {
            {
                std::lock_guard lock(seen_mutex_);
                seen_ids_.push_back(req.handler_id);
            }
            // As the engine's commands do: a failing command files no reply of its own
            // (the pipe answers it as failed), a succeeding one files exactly one.
            if (req.json_text == "fail") return 1;
            auto* r = new msg_pipe::json_resp();
            r->handler_id = req.handler_id;
            r->json_text = req.json_text;
            msg_pipe::message_pipe::instance()->recv_resp(r);
            return 0;
        });
        start_server();
    }

    void TearDown() override {
        stop_worker();
        web_server_release();
        msg_pipe::message_pipe::instance()->set_json_command_runner({});
        while (msg_pipe::msg_pipe_peer::pending_requests(*msg_pipe::message_pipe::instance()) > 0)
            msg_pipe::message_pipe::instance()->do_run();
        std::list<msg_pipe::resp_msg*> left;
        msg_pipe::recv_msg(left);
        for (auto* r : left) delete r;
        set_deployment("web_reply_wait_ms", "");
    }

    void start_server() {
        global_info::get_instance()->set_web_server_http_port(0);
        web_server_init();
        for (int i = 0; i < 500 && web_server_mgmt::instance()->port() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        port_ = web_server_mgmt::instance()->port();
        ASSERT_NE(port_, 0);
    }

    void start_worker() {
        worker_stop_ = false;
        worker_ = std::thread([this] {
            while (!worker_stop_) {
                msg_pipe::message_pipe::instance()->do_run();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    void stop_worker() {
        worker_stop_ = true;
        if (worker_.joinable()) worker_.join();
    }

    static void set_deployment(std::string const& key, std::string const& value) {
        auto& store = libvelmora::logger::profile::profile_instance();
        if (value.empty())
            store.remove("deployment." + key);
        else
            store.setString("deployment." + key, value);
    }

    // A fresh token (each has a nonce of its own, so none repeats).
    static std::string token() { return make_token(default_service_word, token_clock_ms()); }

    support::TempHome home_;
    std::uint16_t port_ = 0;
    std::thread worker_;
    std::atomic<bool> worker_stop_{false};
    std::mutex seen_mutex_;
    std::vector<std::uint32_t> seen_ids_;
};

TEST(WebServerParams, ParseParamTable) {
    struct row { std::string text; int count; std::vector<std::pair<std::string, std::string>> stored; };
    std::vector<row> const rows{
        {"a=1&b=x%20y+z", 2, {{"a", "1"}, {"b", "x y z"}}},
        {"a=1&=2&b=3", 1, {{"a", "1"}}},
        {"a=", 1, {{"a", ""}}},
        {"%41=1", 1, {{"%41", "1"}}},
        {"=1&a=2", 0, {}},
        {"a=1&tail", 1, {{"a", "1"}}},
        {"A=1&a=2", 2, {{"a", "2"}}},       // names match in any case; the last wins
        {"", 0, {}},
    };
    for (auto const& r : rows) {
        Poco::Net::NameValueCollection params;
        EXPECT_EQ(web_server_base_handler::parse_param(r.text, params), r.count) << r.text;
        EXPECT_EQ(params.size(), r.stored.size()) << r.text;
        for (auto const& [name, value] : r.stored) {
            ASSERT_TRUE(params.has(name)) << r.text;
            EXPECT_EQ(params.get(name), value) << r.text;
        }
    }
}

TEST(WebServerParams, LoggedTextsLoseTokens) {
    EXPECT_EQ(web_server_base_handler::loggable("/bye?mode=0&token=secret&Token=x"),
              "/bye?mode=0&token=***&Token=***");
}

// Other tests of this program run servers from 9909 at the same time, so the search
// is shown from a base of three free ports of its own: below the kernel's ephemeral
// range (outgoing connections of parallel tests take ports there) and all three
// checked, the first two held for the search.
TEST(WebServerPorts, SearchSkipsTakenPortsAndStaysOnLoopback) {
    support::TempHome home;
    std::uint16_t base = 21000;
    std::optional<held_port> a, b;
    for (; base < 23000; base += 3) {
        a.emplace(base);
        b.emplace(base + 1);
        held_port probe(base + 2);
        if (a->ok && b->ok && probe.ok) break;
    }
    ASSERT_TRUE(a->ok && b->ok);
    auto* mgmt = web_server_mgmt::instance();
    ASSERT_EQ(mgmt->init(base), 0);
    EXPECT_EQ(mgmt->port(), base + 2);
    EXPECT_EQ(global_info::get_instance()->get_web_server_http_port(), base + 2);
    // Another loopback address: not listened on.
    int fd = support::connectTcp(base + 2, "127.0.0.2", receive_timeout_s);
    EXPECT_LT(fd, 0);
    if (fd >= 0) ::close(fd);
    fd = support::connectTcp(base + 2, "127.0.0.1", receive_timeout_s);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    mgmt->release();
}

TEST(WebServerPorts, SearchEndsAt65535) {
    support::TempHome home;
    held_port a(65534), b(65535);
    ASSERT_TRUE(a.ok && b.ok);
    auto* mgmt = web_server_mgmt::instance();
    EXPECT_EQ(mgmt->init(65534), -1);
    EXPECT_EQ(mgmt->port(), 0);
    mgmt->release();
}

TEST_F(WebServer, PathsAndServerHeader) {
    struct row { std::string target; int status; };
    std::vector<row> const rows{
        {"/hello", 200}, {"/hello/x", 200}, {"/commandfoo", 400}, {"/byebye", 400},
        {"/play", 501}, {"/", 501}, {"/Command", 501}, {"/HELLO", 501}};
    for (auto const& r : rows) EXPECT_EQ(status_of(get(port_, r.target)), r.status) << r.target;
    std::string const answer = get(port_, "/hello?ver=1.0.1.1");
    EXPECT_NE(answer.find("Server: KxKernel/2.0.0.37Beta\r\n"), std::string::npos) << answer;
    EXPECT_EQ(body_of(answer), "");
    EXPECT_EQ(global_info::get_instance()->ui_version(), "1.0.1.1");
}

TEST_F(WebServer, ForeignHostIsRefused) {
    EXPECT_EQ(status_of(get(port_, "/hello", "evil.example")), 400);
    EXPECT_EQ(status_of(get(port_, "/hello", "evil.example:" + std::to_string(port_))), 400);
    EXPECT_EQ(status_of(get(port_, "/hello", "localhost:" + std::to_string(port_))), 200);
    EXPECT_EQ(status_of(get(port_, "/hello?host=127.0.0.1", "evil.example")), 400);
}

TEST_F(WebServer, HelloKeepsAtMost31BytesOfVersion) {
    EXPECT_EQ(status_of(get(port_, "/hello?ver=" + std::string(300, '9'))), 200);
    EXPECT_EQ(global_info::get_instance()->ui_version(), std::string(31, '9'));
}

TEST_F(WebServer, ByeModes) {
    auto* info = global_info::get_instance();
    struct row { std::string query; bool with_token; int status; bool exits; };
    std::vector<row> const rows{
        {"mode=0", true, 200, true}, {"mode=1", true, 200, false}, {"mode=2", true, 400, false},
        {"", true, 400, false},      {"mode=x", true, 200, true},  {"mode=1", false, 400, false}};
    for (auto const& r : rows) {
        info->set_exit_service(false);
        std::string target = "/bye?" + r.query;
        if (r.with_token) target += "&token=" + enc(token());
        EXPECT_EQ(status_of(get(port_, target)), r.status) << r.query;
        EXPECT_EQ(info->get_exit_service(), r.exits) << r.query;
    }
    config::lvalue(config::force_check_web_token, 0);
    EXPECT_EQ(status_of(get(port_, "/bye?mode=1")), 200);
    info->set_exit_service(false);
}

TEST_F(WebServer, CommandEchoesThroughThePipe) {
    start_worker();
    std::string const json = R"({"cmd":2,"param":{"a":"x+y & z"}})";
    std::string const answer = post(port_, "/command", "data=" + enc(json) + "&token=" + enc(token()));
    EXPECT_EQ(status_of(answer), 200) << answer;
    EXPECT_EQ(body_of(answer), "resp=" + enc(json));
    EXPECT_NE(answer.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);

    // Query string on GET; an unencoded plus arrives as a space.
    std::string const q = get(port_, "/command?data=a+b&token=" + enc(token()));
    EXPECT_EQ(body_of(q), "resp=" + enc("a b"));

    // The body beats the query.
    std::string const b = post(port_, "/command?data=query", "data=body&token=" + enc(token()));
    EXPECT_EQ(body_of(b), "resp=body") << b;

    // A failing command (non-zero from the runner) is a 400, as is a missing "data".
    EXPECT_EQ(status_of(post(port_, "/command", "data=fail&token=" + enc(token()))), 400);
    EXPECT_EQ(status_of(post(port_, "/command", "token=" + enc(token()))), 400);
    EXPECT_EQ(status_of(post(port_, "/command", "data=x")), 400);     // no token
}

// A reply of many pieces (each encoded and sent on its own) arrives whole and in order,
// escapes across the pieces' edges included, with the length the head announced.
TEST_F(WebServer, LongCommandReplyArrivesWhole) {
    config::lvalue(config::force_check_web_token, 0);
    start_worker();
    std::string json;
    for (int i = 0; json.size() < 200000; ++i)
        json += "{\"n\": " + std::to_string(i) + ", \"name\": \"dir/f\u00e9 " + std::to_string(i) + "\"},\n";
    std::string const answer = post(port_, "/command", "data=" + enc(json));
    ASSERT_EQ(status_of(answer), 200) << answer.substr(0, 200);
    std::string const body = body_of(answer);
    EXPECT_TRUE(body == "resp=" + enc(json)) << body.size() << " bytes";
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
}

// A command connection serves one request: an answer to a request that asks to keep
// the connection says it closes (and it does), so a client opens a new one at once
// instead of finding the old one closed when it sends its next command.
TEST_F(WebServer, CommandAnswerSaysItsConnectionCloses) {
    config::lvalue(config::force_check_web_token, 0);
    start_worker();
    std::string const body = "data=" + enc("keep");
    std::string const answer = support::rawRoundTrip(
        port_,
        "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body,
        "127.0.0.1", receive_timeout_s);
    EXPECT_EQ(status_of(answer), 200) << answer;
    EXPECT_EQ(body_of(answer), "resp=keep");
    std::string lower = answer;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(lower.find("\r\nconnection: close\r\n"), std::string::npos) << answer;
}

TEST_F(WebServer, ShortBodyIsRefusedAndNothingPiped) {
    config::lvalue(config::force_check_web_token, 0);
    int fd = support::connectTcp(port_, "127.0.0.1", receive_timeout_s);
    ASSERT_GE(fd, 0);
    std::string const req =
        "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\ndata=short";
    support::sendAll(fd, req);
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(status_of(support::readAll(fd)), 400);
    ::close(fd);
    EXPECT_EQ(msg_pipe::msg_pipe_peer::pending_requests(*msg_pipe::message_pipe::instance()), 0u);
}

TEST_F(WebServer, BodyAboveCapIsRefusedUnreadAndConnectionClosed) {
    config::lvalue(config::force_check_web_token, 0);
    int fd = support::connectTcp(port_, "127.0.0.1", receive_timeout_s);
    ASSERT_GE(fd, 0);
    std::string const req = "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n"
                            "Content-Length: " + std::to_string(16 * 1024 * 1024 + 1) + "\r\n\r\ndata=";
    support::sendAll(fd, req);
    // No more body is sent: the answer comes anyway, and then the server closes.
    std::string const answer = support::readAll(fd);
    ::close(fd);
    EXPECT_EQ(status_of(answer), 400);
    EXPECT_EQ(answer.find("Connection: Keep-Alive"), std::string::npos) << answer;
    EXPECT_EQ(msg_pipe::msg_pipe_peer::pending_requests(*msg_pipe::message_pipe::instance()), 0u);
}

// A stated length that is no 64-bit number, on every path that reads a body, gets
// 400 and a closed connection rather than a connection dropped without an answer.
TEST_F(WebServer, hardening_ContentLengthBeyond64BitsAnswers400) {
    config::lvalue(config::force_check_web_token, 0);
    for (std::string const target : {"/command", "/play?infohash=00"}) {
        for (std::string const length : {"18446744073709551616", "99999999999999999999999", "12x"}) {
            std::string const answer = support::rawRoundTrip(
                port_, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + length +
                           "\r\n\r\ndata=",
                "127.0.0.1", receive_timeout_s);
            EXPECT_EQ(status_of(answer), 400) << target << " " << length << ": " << answer;
        }
    }
    EXPECT_EQ(msg_pipe::msg_pipe_peer::pending_requests(*msg_pipe::message_pipe::instance()), 0u);
}

// 200 connections that send nothing or half a header, and 20 whose "/command" waits
// for a reply that never comes, take no thread that "/hello" needs: it is answered
// while all of them are still held.
TEST_F(WebServer, hardening_HelloIsAnsweredWhileSlowConnectionsAreHeld) {
    config::lvalue(config::force_check_web_token, 0);
    std::vector<int> held;
    for (int i = 0; i < 200; ++i) {
        int const fd = support::connectTcp(port_, "127.0.0.1", receive_timeout_s);
        ASSERT_GE(fd, 0);
        if (i % 2 == 1) support::sendAll(fd, "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
        held.push_back(fd);
    }
    // No worker drives the pipe: these commands wait for their reply.
    for (int i = 0; i < 20; ++i) {
        int const fd = support::connectTcp(port_, "127.0.0.1", receive_timeout_s);
        ASSERT_GE(fd, 0);
        support::sendAll(fd, "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 7\r\n\r\ndata={}");
        held.push_back(fd);
    }
    std::string const answer = get(port_, "/hello");
    EXPECT_EQ(status_of(answer), 200) << answer;
    // The held connections were not served meanwhile.
    int unanswered = 0;
    for (int fd : held) {
        char byte = 0;
        if (::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++unanswered;
    }
    EXPECT_EQ(unanswered, static_cast<int>(held.size()));
    for (int fd : held) ::close(fd);
}

// The descriptors this process has open: number and what each leads to.
std::map<int, std::string> open_descriptors() {
    std::map<int, std::string> found;
    std::error_code ec;
    for (auto const& fd : std::filesystem::directory_iterator("/proc/self/fd", ec))
        found[std::atoi(fd.path().filename().c_str())] = std::filesystem::read_symlink(fd.path(), ec).string();
    return found;
}

long count_null(std::map<int, std::string> const& fds) {
    return std::count_if(fds.begin(), fds.end(), [](auto const& fd) { return fd.second == "/dev/null"; });
}

// The CPU time, user and system, of the thread whose "stat" file `stat_fd` holds open, in
// clock ticks (read again from the open file: no descriptor is needed).
long thread_ticks(int stat_fd) {
    char text[1024] = {};
    ssize_t const n = ::pread(stat_fd, text, sizeof text - 1, 0);
    if (n <= 0) return -1;
    std::string_view const stat(text, static_cast<std::size_t>(n));
    // The fields after the name's closing parenthesis, from the third (state) on; utime
    // and stime are the 14th and 15th.
    std::string_view rest = stat.substr(stat.rfind(')') + 2);
    long ticks = 0;
    for (int i = 3; i <= 15 && !rest.empty(); ++i) {
        std::size_t const space = std::min(rest.find(' '), rest.size());
        if (i >= 14) ticks += std::atol(std::string(rest.substr(0, space)).c_str());
        rest.remove_prefix(std::min(space + 1, rest.size()));
    }
    return ticks;
}

// With the descriptor limit lowered below every free number and below the gate's reserve
// descriptor, no waiting connection can be taken off the
// listening queue: the gate thread rests instead of spinning on the ready socket (the
// server before this spent 75 % of a core), and once the limit is raised again the
// connections that waited are answered, the reserve is opened again (the server before
// this never did) and "/hello" is answered. In-process, so that only the web server
// meets the lowered limit (the client sockets and the thread's "stat" file are opened
// before it).
TEST_F(WebServer, hardening_OutOfDescriptorsTheGateRestsAndTakesItsReserveBack) {
    config::lvalue(config::force_check_web_token, 0);
    int stat_fd = -1;
    // The gate thread names itself once it runs.
    for (int i = 0; i < 200 && stat_fd < 0; ++i) {
        for (auto const& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream in(task.path() / "comm");
            std::string comm;
            std::getline(in, comm);
            if (comm == "web-gate") stat_fd = ::open((task.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        }
        if (stat_fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(stat_fd, 0) << "no gate thread";
    std::vector<int> clients(3);
    for (int& fd : clients) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        timeval const wait{receive_timeout_s, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    auto const fds = open_descriptors();
    int lowest_free = 0;
    while (fds.count(lowest_free) != 0) ++lowest_free;
    // The reserve is one of the "/dev/null" descriptors past the standard three: the
    // limit goes below the first of them.
    int reserve = -1;
    for (auto const& [number, target] : fds)
        if (number > 2 && target == "/dev/null" && reserve < 0) reserve = number;
    ASSERT_GE(reserve, 0) << "no reserve descriptor";

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit const tight{static_cast<rlim_t>(std::min(lowest_free, reserve)), before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int fd : clients) {
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr const*>(&to), sizeof to), 0);
        support::sendAll(fd, "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    }
    // The gate finds no descriptor, gives its reserve up and cannot have it back (the
    // number is past the limit): waited for on the number itself, which fcntl reads
    // without a descriptor of its own.
    for (int i = 0; i < 1000 && ::fcntl(reserve, F_GETFD) >= 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LT(::fcntl(reserve, F_GETFD), 0) << "the reserve was not given up";
    long const ticks_before = thread_ticks(stat_fd);
    auto const t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long const ticks = thread_ticks(stat_fd) - ticks_before;
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    ::close(stat_fd);
    // A tenth of a core at most (it looks again ten times a second).
    EXPECT_LT(static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)), seconds / 10)
        << ticks << " ticks in " << seconds << " s";

    for (int fd : clients) {
        std::string const answer = support::readAll(fd);
        EXPECT_EQ(status_of(answer), 200) << "a connection that waited: " << answer;
        ::close(fd);
    }
    EXPECT_EQ(status_of(get(port_, "/hello")), 200);
    long nulls = 0;
    for (int i = 0; i < 100 && (nulls = count_null(open_descriptors())) != count_null(fds); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(nulls, count_null(fds)) << "the reserve was not opened again";
}

TEST_F(WebServer, ParallelClientsGetTheirOwnReplies) {
    config::lvalue(config::force_check_web_token, 0);
    start_worker();
    std::vector<std::thread> clients;
    std::vector<std::string> answers(32);
    for (int i = 0; i < 32; ++i)
        clients.emplace_back([&, i] { answers[i] = post(port_, "/command", "data=text-" + std::to_string(i)); });
    for (auto& t : clients) t.join();
    for (int i = 0; i < 32; ++i) EXPECT_EQ(body_of(answers[i]), "resp=text-" + std::to_string(i)) << i;
}

// How many of this process's threads are named `prefix` and a number.
int threads_named(std::string const& prefix) {
    int count = 0;
    for (auto const& [comm, n] : support::threadNames(::getpid()))
        if (comm.size() > prefix.size() && comm.compare(0, prefix.size(), prefix) == 0 &&
            std::isdigit(static_cast<unsigned char>(comm[prefix.size()])) != 0)
            count += n;
    return count;
}

// The lanes start with two workers each and grow one worker at a time while requests
// find none free, up to their most; the control lane stays as it was meanwhile.
TEST_F(WebServer, LanesStartWithTwoWorkersAndGrowWhileCommandsWait) {
    config::lvalue(config::force_check_web_token, 0);
    // A new worker names itself once it runs: the first ones are counted when all are.
    auto const named = [] { return threads_named("web-ctl-") + threads_named("web-cmd-") + threads_named("web-play-"); };
    for (int k = 0; k < 1000 && named() < 6; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(threads_named("web-ctl-"), 2);
    EXPECT_EQ(threads_named("web-cmd-"), 2);
    EXPECT_EQ(threads_named("web-play-"), 2);

    // No worker drives the pipe: each command holds its worker while it waits.
    std::vector<int> waiting;
    auto const pending = [] { return msg_pipe::msg_pipe_peer::pending_requests(*msg_pipe::message_pipe::instance()); };
    for (int i = 0; i < 20; ++i) {
        int const fd = support::connectTcp(port_, "127.0.0.1", receive_timeout_s);
        ASSERT_GE(fd, 0);
        support::sendAll(fd, "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 7\r\n\r\ndata={}");
        waiting.push_back(fd);
        // Three commands waiting, each on a worker that runs (and so bears its name):
        // the lane grew past its first two workers by one.
        if (i == 2) {
            for (int k = 0; k < 500 && pending() < 3; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_EQ(pending(), 3u);
            EXPECT_EQ(threads_named("web-cmd-"), 3);
        }
    }
    // Sixteen workers each hold a command; the other four wait for one.
    for (int k = 0; k < 1000 && pending() < 16; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(pending(), 16u);
    EXPECT_EQ(threads_named("web-cmd-"), 16);
    EXPECT_EQ(status_of(get(port_, "/hello")), 200);
    EXPECT_EQ(threads_named("web-ctl-"), 2);
    EXPECT_EQ(threads_named("web-play-"), 2);
    for (int fd : waiting) ::close(fd);
}

TEST_F(WebServer, StopWhileWaitingAnswers400Promptly) {
    config::lvalue(config::force_check_web_token, 0);     // no worker: the reply never comes
    // A wait far longer than the test: a 400 can only come from the stop, and a handler
    // that missed the stop would have its connection aborted (no answer at all).
    set_deployment("web_reply_wait_ms", "3600000");
    std::string answer;
    std::thread client([&] { answer = post(port_, "/command", "data=waits"); });
    for (int i = 0; i < 500 && msg_pipe::msg_pipe_peer::pending_requests(*msg_pipe::message_pipe::instance()) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    web_server_release();
    client.join();
    EXPECT_EQ(status_of(answer), 400);
    start_server();     // for TearDown
}

TEST_F(WebServer, WaitIsBoundedAndLateReplyIsDropped) {
    config::lvalue(config::force_check_web_token, 0);
    set_deployment("web_reply_wait_ms", "150");
    auto const t0 = std::chrono::steady_clock::now();
    std::string const answer = post(port_, "/command", "data=late");
    EXPECT_EQ(status_of(answer), 400);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));

    msg_pipe::message_pipe::instance()->do_run();           // the reply comes late
    ASSERT_EQ(seen_ids_.size(), 1u);
    // A filing pass by hand: the late reply leaves the pipe here at the latest (or the
    // server thread's pass took it), and is dropped, not filed.
    web_server_mgmt::instance()->do_run();
    std::list<msg_pipe::resp_msg*> left;
    msg_pipe::recv_msg(left);
    EXPECT_TRUE(left.empty());
    for (auto* r : left) delete r;
    EXPECT_EQ(web_server_mgmt::instance()->get_resp(seen_ids_[0]), nullptr);
}

TEST_F(WebServer, HandlerIdsStayDistinctAcrossRestarts) {
    config::lvalue(config::force_check_web_token, 0);
    start_worker();
    EXPECT_EQ(status_of(post(port_, "/command", "data=one")), 200);
    web_server_release();
    start_server();
    EXPECT_EQ(status_of(post(port_, "/command", "data=two")), 200);
    ASSERT_EQ(seen_ids_.size(), 2u);
    EXPECT_NE(seen_ids_[0], seen_ids_[1]);
}

}  // namespace
