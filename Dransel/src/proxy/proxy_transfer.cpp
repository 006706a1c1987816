// The synchronous "/command" exchange, the port wait and the request statistics.
#include "proxy_transfer.hpp"

#include "proxy_http.hpp"

#include "libvelmora/logger/log.hpp"
#include "libvelmora/proxy/proxy_common.hpp"
#include "libvelmora/utility/url.hpp"

#include "base/Clock.hpp"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

namespace libvelmora::proxy {

namespace {
constexpr auto port_wait_limit = std::chrono::seconds(10);
constexpr auto port_poll_pause = std::chrono::milliseconds(5);
constexpr std::int64_t report_interval_ms = 300000;

// Reply bytes asked of one receive call (the response stream asks for 4 KiB a call, and
// a query reply runs to megabytes), and the most reserved up front for an announced
// length (it comes from the other side).
constexpr std::int64_t body_step = 65536;
constexpr std::int64_t body_reserve_limit = 64 << 20;

// A client session whose fixed-length reply body is read straight from the session in
// large steps: first the bytes it buffered with the head, then the socket.
class command_session final : public Poco::Net::HTTPClientSession {
public:
    using Poco::Net::HTTPClientSession::HTTPClientSession;

    // Reads into `body` until it holds `expected` bytes or the connection ends: 0 when
    // they all came, else -1. A receive error or the time-out throws.
    int read_body(std::string& body, std::int64_t expected) {
        if (expected > 0) body.reserve(static_cast<std::size_t>(std::min(expected, body_reserve_limit)));
        std::unique_ptr<char[]> const step(new char[body_step]);
        while (static_cast<std::int64_t>(body.size()) < expected) {
            std::int64_t const want = std::min(body_step, expected - static_cast<std::int64_t>(body.size()));
            int const got = read(step.get(), static_cast<std::streamsize>(want));
            if (got <= 0) break;
            body.append(step.get(), static_cast<std::size_t>(got));
        }
        return static_cast<std::int64_t>(body.size()) == expected ? 0 : -1;
    }
};
}  // namespace

proxy_transfer::proxy_transfer() : last_report_run_time_(run_time()) {}

proxy_transfer::~proxy_transfer() { sender_.reset(); }

void proxy_transfer::set_environment(std::function<int()> read_port, std::string service_word) {
    read_port_ = std::move(read_port);
    std::lock_guard lock(mutex_);
    service_word_ = std::move(service_word);
}

int proxy_transfer::initialize_proxy(std::string const& host,
                                     std::unique_ptr<proxy_asyn_send_request>& retired) {
    std::int64_t const started = run_time();
    {
        std::lock_guard lock(mutex_);
        host_ = host;
    }
    int const port = get_port();
    port_time_ = static_cast<int>(run_time() - started);
    if (port == -5) return -5;
    std::string word;
    {
        std::lock_guard lock(mutex_);
        port_ = static_cast<std::uint16_t>(port);
        word = service_word_;
    }
    retired = std::move(sender_);
    sender_ = std::make_unique<proxy_asyn_send_request>(host, static_cast<std::uint16_t>(port), word);
    return sender_->startup();
}

int proxy_transfer::get_port() {
    platform::Clock& c = clock();
    auto const deadline = c.now() + port_wait_limit;
    for (;;) {
        int const port = read_port_ ? read_port_() : 0;
        if (port > 0 && port <= 0xFFFF) return port;
        auto const now = c.now();
        if (now >= deadline) return -5;
        c.sleepFor(std::min<platform::Clock::duration>(port_poll_pause, deadline - now));
    }
}

proxy_transfer::server proxy_transfer::current_server() {
    std::lock_guard lock(mutex_);
    return {host_, port_, service_word_};
}

std::string proxy_transfer::sync_send_request(std::string const& json) {
    std::int64_t const started = run_time();
    auto const [host, port, word] = current_server();
    // The counter the outcome adds to, counted once the exchange is over.
    int exchange_stats::*outcome = &exchange_stats::failed;
    std::string reply;
    try {
        command_session session(host, port);
        session.setKeepAlive(false);
        apply_session_timeout(session);
        std::string const body = command_body(json, word);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/command",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.setKeepAlive(false);
        request.setContentLength64(static_cast<Poco::Int64>(body.size()));
        std::ostream& out = session.sendRequest(request);
        // The connection sendRequest opened, entered with the stop before the body and the
        // wait for the reply.
        exchange_stop::entry const entry(stop_, session.socket());
        if (!entry.admitted()) return connect_fail;   // stopped: nothing counted
        out << body;
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK) {
            std::string text;
            bool complete = true;
            if (response.hasContentLength()) {
                complete = session.read_body(text, response.getContentLength64()) == 0;
            } else if (!read_to_end(in, text)) {
                throw std::runtime_error("reply body read failed");
            }
            std::optional<std::string> resp;
            if (complete) resp = command_reply(std::move(text));
            if (resp) {
                reply = std::move(*resp);
                outcome = &exchange_stats::with_resp;
            } else {
                reply = response_invalid;
                outcome = &exchange_stats::without_resp;
            }
        } else {
            reply = request_invalid;
            outcome = &exchange_stats::not_ok;
        }
    } catch (std::exception const& e) {   // Poco's network errors, or the body read's
        // An exchange the stop ended is no failure of the engine's.
        if (stop_.stopped()) return connect_fail;
        logger::dump_failure(proxy_log_module, "sync_request", e);
        std::lock_guard lock(mutex_);
        ++stats_.failed;
        return connect_fail;
    }
    {
        std::lock_guard lock(mutex_);
        ++(stats_.*outcome);
    }
    record_time_info(run_time() - started);
    return reply;
}

bool proxy_transfer::asyn_send_request(std::string const& json, asyn_callback callback) {
    if (!sender_ || !sender_->started()) return false;
    sender_->asyn_send_request(json, std::move(callback));
    return true;
}

void proxy_transfer::record_time_info(std::int64_t duration_ms) {
    {
        std::lock_guard lock(mutex_);
        if (duration_ms >= 0) {
            stats_.total_ms += duration_ms;
            ++stats_.timed_count;
            stats_.average_ms = static_cast<int>(stats_.total_ms / stats_.timed_count);
            int const ms = static_cast<int>(std::min<std::int64_t>(duration_ms, INT_MAX));
            stats_.max_ms = std::max(stats_.max_ms, ms);
            stats_.min_ms = std::min(stats_.min_ms, ms);
        }
        std::int64_t const now = run_time();
        if (now - last_report_run_time_ <= report_interval_ms) return;
        last_report_run_time_ = now;
    }
    // The report is itself an exchange: sent with the lock let go.
    record_log();
}

void proxy_transfer::record_log() {
    exchange_stats counts;
    {
        std::lock_guard lock(mutex_);
        counts = stats_;
    }
    char text[160];
    std::snprintf(text, sizeof text, "proxy|%d|%d|%d|%d|%d|%d|%d", counts.with_resp, counts.without_resp,
                  counts.not_ok, counts.failed, counts.average_ms, counts.max_ms, counts.min_ms);
    std::string const command = std::string("{\"cmd\":5,\"param\":{\"message\":\"") + text + "\"}}";
    (void)sync_send_request(command);
}

int proxy_transfer::send_bye(int mode) {
    auto const [host, port, word] = current_server();
    try {
        Poco::Net::HTTPClientSession session(host, port);
        session.setKeepAlive(false);
        apply_session_timeout(session);
        std::string const uri = "/bye?mode=" + int2string(mode) + "&token=" +
                                utility::url_encode(get_token(word));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri, Poco::Net::HTTPMessage::HTTP_1_1);
        request.setKeepAlive(false);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        session.receiveResponse(response);
        return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK ? 0 : -1;
    } catch (Poco::Exception const& e) {
        logger::dump_failure(proxy_log_module, "send_bye", e);
        return -1;
    }
}

}  // namespace libvelmora::proxy
