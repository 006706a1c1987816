// Round trip of an echo command through the local web server and the message pipe
// (the real thread pool drives the pipe) over one keep-alive connection, against
// "/hello" on the same connection, which never reaches the pipe: the difference is the
// pipe's cost. Reports p50 and p99 in milliseconds. Runs under a temporary HOME.
#include "libvelmora/global_info/thread_pool.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/msg_pipe/message_pipe.hpp"
#include "libvelmora/web_server/web_server_interface.hpp"
#include "libvelmora/web_server/web_server_mgmt.hpp"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace msg_pipe = libvelmora::msg_pipe;
namespace ws = libvelmora::web_server;

// The lambda initialises a function-local static, so the engine starts on the first call only and
// both benchmarks share one server and port.
std::uint16_t start_engine_side() {
    static std::uint16_t port = [] {
        char pattern[] = "/tmp/velmora-bench-cmd-XXXXXX";
        if (char* dir = ::mkdtemp(pattern)) ::setenv("HOME", dir, 1);
        libvelmora::logger::config::lvalue(libvelmora::logger::config::force_check_web_token, 0);
        // The runner sends the request text straight back, so no command work enters the timing.
        // Copying handler_id is what ties the reply to its request. It is installed before the
        // pool starts driving the pipe.
        msg_pipe::message_pipe::instance()->set_json_command_runner([](msg_pipe::json_msg const& req) {
            auto* r = new msg_pipe::json_resp();
            r->handler_id = req.handler_id;
            r->json_text = req.json_text;
            msg_pipe::message_pipe::instance()->recv_resp(r);
            return 0;
        });
        auto* pool = libvelmora::thread_pool::instance();
        pool->register_obj(msg_pipe::message_pipe::instance(), libvelmora::thread_priority_normal);
        pool->start();
        ws::web_server_init();
        // Port 0 means the server has no port yet; waiting here keeps that 0 from being stored in
        // the static and used by a client.
        while (ws::web_server_mgmt::instance()->port() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ws::web_server_mgmt::instance()->port();
    }();
    return port;
}

// Sorts the samples in place and picks by index. With 200 samples p50 is ms[100] and p99 is
// ms[198], the second largest. The early return for no samples protects the indexing and the
// size() - 1.
void report(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void run(benchmark::State& state, std::string const& method, std::string const& uri,
         std::string const& body) {
    // Engine start-up happens here, ahead of the timed loop. The session connects on its first
    // request, so the first sample also carries the TCP connect.
    Poco::Net::HTTPClientSession session("127.0.0.1", start_engine_side());
    session.setKeepAlive(true);
    std::vector<double> ms;
    for (auto _ : state) {
        auto const t0 = std::chrono::steady_clock::now();
        Poco::Net::HTTPRequest request(method, uri, Poco::Net::HTTPMessage::HTTP_1_1);
        request.setKeepAlive(true);
        request.setHost("127.0.0.1");
        if (!body.empty()) {
            request.setContentType("application/x-www-form-urlencoded");
            request.setContentLength(static_cast<std::streamsize>(body.size()));
        }
        session.sendRequest(request) << body;
        Poco::Net::HTTPResponse response;
        std::ostringstream out;
        // The reply body is read to its end, both to time the whole round trip and to leave the
        // connection ready for the next request.
        Poco::StreamCopier::copyStream(session.receiveResponse(response), out);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) state.SkipWithError("not 200");
        // Each duration is kept because percentiles need the single samples, which the library's
        // averaged time does not give.
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    report(state, ms);
}

void BM_EchoCommand(benchmark::State& state) {
    // The form field decodes to {"cmd":2,"param":{}}; the echo runner copies the text without
    // looking at the command number.
    run(state, "POST", "/command", "data=%7B%22cmd%22%3A2%2C%22param%22%3A%7B%7D%7D");
}
// A fixed 200 iterations gives the percentiles a known sample count. Real time is needed because
// the work is done on other threads while this one waits.
BENCHMARK(BM_EchoCommand)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Hello(benchmark::State& state) { run(state, "GET", "/hello?ver=1.0.1.1", ""); }
BENCHMARK(BM_Hello)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
