// The asynchronous sender: the "/hello" check and the posting of queued commands on
// one keep-alive session.
#include "proxy_asyn_send_request.hpp"

#include "proxy_http.hpp"

#include "libvelmora/logger/log.hpp"
#include "libvelmora/proxy/proxy_common.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <exception>
#include <ostream>

namespace libvelmora::proxy {

namespace {
constexpr std::size_t server_word_size = 8;

// A command whose connection failed for good: its failure line, then the reply callers know.
std::string logged_connect_fail(std::exception const& e) {
    logger::dump_failure(proxy_log_module, "asyn_request|command", e);
    return connect_fail;
}
}  // namespace

proxy_asyn_send_request::proxy_asyn_send_request(std::string host, std::uint16_t port,
                                                 std::string service_word)
    : host_(std::move(host)), port_(port), service_word_(std::move(service_word)),
      responder_(std::make_unique<proxy_asyn_process_response>()), thread_("proxy-send") {
    thread_.setWakeHook([this] { incoming_.wake(); });
}

proxy_asyn_send_request::~proxy_asyn_send_request() {
    // No new exchange starts once the stop is asked; the one under way ends at once
    // instead of waiting out the session time-out on an engine that does not answer.
    thread_.requestStop();
    stop_.stop();
    thread_.stop();
    responder_.reset();
    session_.reset();
}

int proxy_asyn_send_request::startup() {
    int const code = init_connect();
    if (code != 0) return code;
    if (!responder_->startup()) return -9;
    if (!thread_.start([this] { run(); })) return -9;
    started_ = true;
    return 0;
}

int proxy_asyn_send_request::init_connect() {
    try {
        session_ = std::make_unique<Poco::Net::HTTPClientSession>(host_, port_);
        session_->setKeepAlive(true);
        apply_session_timeout(*session_);
    } catch (Poco::Exception const& e) {
        logger::dump_failure(proxy_log_module, "asyn_request|session", e);
        return -9;
    }
    Poco::Net::HTTPResponse response;
    std::istream* in = nullptr;
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/hello",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.setKeepAlive(true);
        session_->sendRequest(request);
        in = &session_->receiveResponse(response);
    } catch (Poco::Exception const& e) {
        logger::dump_failure(proxy_log_module, "asyn_request|hello", e);
        return -9;
    }
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) return -10;
    if (response.hasContentLength()) {
        std::string body;
        if (receive_http_body(*in, body, response.getContentLength64()) != 0) {
            session_->reset();
            return -7;
        }
    }
    if (!response.has("Server")) return -8;
    std::string const& server = response.get("Server");
    if (server.size() < server_word_size || server.compare(0, server_word_size, engine_server_word) != 0)
        return -8;
    return 0;
}

void proxy_asyn_send_request::asyn_send_request(std::string json, asyn_callback callback) {
    incoming_.push({std::move(json), std::move(callback)});
}

void proxy_asyn_send_request::run() {
    while (!thread_.stopRequested()) {
        incoming_.take_all(pending_);
        while (!pending_.empty() && !thread_.stopRequested()) {
            auto& [json, callback] = pending_.front();
            std::string reply = exchange(json);
            // An exchange the stop ended is not answered, as the requests still queued.
            if (stop_.stopped()) return;
            responder_->insert_response(std::move(callback), std::move(reply));
            pending_.pop_front();
        }
        incoming_.wait_for_item(thread_);
    }
}

void proxy_asyn_send_request::drop_stale_connection() {
    try {
        if (session_->connected() &&
            session_->socket().poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ | Poco::Net::Socket::SELECT_ERROR))
            session_->reset();
    } catch (Poco::Exception const&) {
        // A socket that fails the check is as stale as one the engine closed.
        session_->reset();
    }
}

std::string proxy_asyn_send_request::exchange(std::string const& json) {
    // A request whose stream went bad while being written is sent once more on a new
    // connection, and so is one that a kept connection closed or reset before any byte
    // of a reply (the server dropped it while idle: a request that reached it after it
    // decided to close is answered with a reset); a second failure counts as failed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool reused = false;
        try {
            drop_stale_connection();
            reused = session_->connected();
            std::string const body = command_body(json, service_word_);
            Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/command",
                                           Poco::Net::HTTPMessage::HTTP_1_1);
            request.setKeepAlive(true);
            request.setContentLength64(static_cast<Poco::Int64>(body.size()));
            std::ostream& out = session_->sendRequest(request);
            // The connection the request went out on (sendRequest may have opened a new
            // one), entered with the stop before the body and the wait for the reply.
            exchange_stop::entry const entry(stop_, session_->socket());
            if (!entry.admitted()) {
                session_->reset();
                return connect_fail;
            }
            out << body;
            out.flush();
            if (!out.good()) {
                session_->reset();
                continue;
            }
            Poco::Net::HTTPResponse response;
            std::istream& in = session_->receiveResponse(response);
            if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK) {
                if (!response.hasContentLength()) {
                    // The body runs to the end of the connection: it cannot carry another.
                    session_->reset();
                    return response_invalid;
                }
                std::string text;
                if (receive_http_body(in, text, response.getContentLength64()) != 0) {
                    session_->reset();
                    return response_invalid;
                }
                return command_reply(text).value_or(response_invalid);
            }
            if (response.hasContentLength()) {
                std::string dropped;
                if (receive_http_body(in, dropped, response.getContentLength64()) != 0) session_->reset();
            } else {
                session_->reset();
            }
            return request_invalid;
        } catch (Poco::Net::NoMessageException const& e) {
            // A kept connection the server closed meanwhile is tried once more, afresh.
            session_->reset();
            if (!reused || attempt > 0) return logged_connect_fail(e);
        } catch (Poco::Net::ConnectionResetException const& e) {
            session_->reset();
            if (!reused || attempt > 0) return logged_connect_fail(e);
        } catch (std::exception const& e) {   // Poco's network errors, or the body read's
            if (!stop_.stopped()) logger::dump_failure(proxy_log_module, "asyn_request|command", e);
            session_->reset();
            return connect_fail;
        }
    }
    return connect_fail;
}

}  // namespace libvelmora::proxy
