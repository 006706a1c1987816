// How the local web server reads a request's head before any handler sees it, on the
// real server over loopback with real clients (curl, and raw sockets): a client that
// waits for "100 Continue" is sent one at once, a body in a transfer coding is refused
// with a text that says why, and the header block's size bound holds to the byte.
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/msg_pipe/message_pipe.hpp"
#include "libvelmora/utility/url.hpp"
#include "libvelmora/web_server/web_server_interface.hpp"
#include "libvelmora/web_server/web_server_mgmt.hpp"

#include "support/RawHttp.hpp"
#include "support/TempDir.hpp"
#include "support/msg_pipe_peer.hpp"

#include "play_test_support.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace libvelmora::web_server;
namespace msg_pipe = libvelmora::msg_pipe;
namespace config = libvelmora::logger::config;
using namespace std::chrono_literals;

// The server's largest header block (connection_gate::max_header_bytes).
constexpr std::size_t header_bound = 16384;

// The running server with an echo command runner (the reply's JSON is the command's),
// commands taken without a token, and a worker that drives the message pipe.
class request_head : public ::testing::Test {
protected:
    void SetUp() override {
        config::lvalue(config::force_check_web_token, 0);
        play_test::echo_commands();
        libvelmora::global_info::get_instance()->set_web_server_http_port(0);
        web_server_init();
        for (int i = 0; i < 1000 && web_server_mgmt::instance()->port() == 0; ++i) std::this_thread::sleep_for(5ms);
        port_ = web_server_mgmt::instance()->port();
        ASSERT_NE(port_, 0);
        pump_.start();
    }

    void TearDown() override {
        pump_.stop();
        web_server_release();
        msg_pipe::message_pipe::instance()->set_json_command_runner({});
        play_test::drain_pipe();
        config::lvalue(config::force_check_web_token, 1);
    }

    support::TempHome home_;
    std::uint16_t port_ = 0;
    play_test::pipe_pump pump_;
};

std::size_t count_of(std::string const& text, std::string const& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// curl sends "Expect: 100-continue" with a body above 1 MiB (the README's command line
// does) and waits for "100 Continue" before the body. Told to wait 30 s for it, curl is
// answered long before: the server asks for the body as soon as the head is in
// (before, curl waited, sent nothing, and got 400 at the server's 5 s deadline; with
// curl's own 1 s wait a 1.1 MiB command took 1.49 s).
TEST_F(request_head, CurlWaitingForContinueIsAnsweredAtOnce) {
    std::string const json = std::string(1100 * 1024, 'j');
    std::string const file = home_.path() + "/body";
    std::ofstream(file) << "data=" << json;
    std::string const out = home_.path() + "/answer";
    std::string const trace = home_.path() + "/trace";
    std::string const command = "curl -sS --max-time 60 --expect100-timeout 30 -o " + out + " --trace-ascii " +
                                trace + " --data-binary @" + file + " -w '%{http_code} %{time_total}' " +
                                "http://127.0.0.1:" + std::to_string(port_) + "/command";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    std::size_t const n = std::fread(line, 1, sizeof line - 1, pipe);
    int const status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::string(line, n);
    int code = 0;
    double seconds = -1;
    ASSERT_EQ(std::sscanf(line, "%d %lf", &code, &seconds), 2) << line;
    EXPECT_EQ(code, 200);
    // Under the server's request deadline: curl never sent its body unasked.
    EXPECT_LT(seconds, 5.0);
    std::string const answer = support::readFile(out);
    EXPECT_TRUE(answer == "resp=" + json) << answer.size() << " bytes";
    std::string const sent = support::readFile(trace);
    EXPECT_NE(sent.find("Expect: 100-continue"), std::string::npos) << "curl did not ask to be asked";
    EXPECT_NE(sent.find("HTTP/1.1 100 Continue"), std::string::npos);
}

// A client that sends nothing of its body until it is asked: the server's interim
// answer comes alone and once, the final answer after the body, and no second
// "100 Continue" reaches the client once the request is whole.
TEST_F(request_head, ClientWaitingForContinueGetsItOnceAndThenItsAnswer) {
    std::string const body = "data=" + libvelmora::utility::url_encode("{\"cmd\":2}");
    int const fd = play_test::connect_to(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(play_test::send_all(fd, "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-Continue\r\n"
                                        "Content-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n"));
    std::string const interim = play_test::read_at_least(fd, 25);
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(play_test::send_all(fd, body));
    std::string const rest = play_test::read_all(fd);
    ::close(fd);
    auto const answer = play_test::parse_answer(rest);
    EXPECT_EQ(answer.status, 200) << rest;
    EXPECT_EQ(answer.body, "resp=" + libvelmora::utility::url_encode("{\"cmd\":2}"));
    EXPECT_EQ(count_of(interim + rest, "100 Continue"), 1u) << rest;
}

// A body in a transfer coding is refused at its head with a text that says why and
// what to send instead; nothing reaches the engine. Rows: the coding alone, in another
// letter case, and beside a Content-Length (which it would override).
TEST_F(request_head, BodyInATransferCodingIsRefusedWithItsReason) {
    struct row {
        char const* what;
        std::string fields;
    };
    std::string const body = "5\r\ndata=\r\n1\r\nx\r\n0\r\n\r\n";
    for (row const& r : {row{"chunked", "Transfer-Encoding: chunked\r\n"},
                         row{"other case", "transfer-encoding: Chunked\r\n"},
                         row{"with a length", "Transfer-Encoding: chunked\r\nContent-Length: 6\r\n"}}) {
        SCOPED_TRACE(r.what);
        std::string const raw = support::rawRoundTrip(
            port_, "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + r.fields + "\r\n" + body,
            "127.0.0.1", 10);
        auto const answer = play_test::parse_answer(raw);
        EXPECT_EQ(answer.status, 400) << raw;
        EXPECT_NE(answer.body.find("Transfer-Encoding"), std::string::npos) << raw;
        EXPECT_NE(answer.body.find("Content-Length"), std::string::npos) << raw;
        EXPECT_EQ(answer.header("Content-Length"), std::to_string(answer.body.size()));
        EXPECT_EQ(msg_pipe::msg_pipe_peer::pending_requests(*msg_pipe::message_pipe::instance()), 0u);
    }
}

// The header block (request line through the empty line) may be as long as the bound
// and not a byte longer.
TEST_F(request_head, HeaderBlockBoundHoldsToTheByte) {
    struct row {
        std::size_t size;
        int status;
    };
    for (row const r : {row{header_bound - 1, 200}, row{header_bound, 200}, row{header_bound + 1, 400},
                        row{header_bound + 2, 400}}) {
        SCOPED_TRACE(r.size);
        std::string head = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        // Five fields share the rest, each far under the HTTP library's own bound.
        std::size_t const fields = 5;
        std::size_t const values = r.size - head.size() - 2 - fields * std::string("X-Pad-0: \r\n").size();
        for (std::size_t i = 0; i < fields; ++i)
            head += "X-Pad-" + std::to_string(i) + ": " +
                    std::string(values / fields + (i == 0 ? values % fields : 0), 'p') + "\r\n";
        head += "\r\n";
        ASSERT_EQ(head.size(), r.size);
        std::string const raw = support::rawRoundTrip(port_, head, "127.0.0.1", 10);
        EXPECT_EQ(play_test::parse_answer(raw).status, r.status) << raw.substr(0, 200);
    }
}

}  // namespace
