// Request parameters, body, token and Host checks, and the "/hello" and "/bye" handler.
#include "libvelmora/web_server/web_server_base_handler.hpp"

#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/deployment.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/url.hpp"
#include "libvelmora/utility/url_scrub.hpp"
#include "libvelmora/web_server/token_check.hpp"
#include "libvelmora/web_server/web_server_mgmt.hpp"

#include "connection_gate.hpp"

#include "base/Clock.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/String.h>
#include <boost/format.hpp>

#include <chrono>
#include <istream>

namespace libvelmora::web_server {

namespace {

// When this process began, on the steady clock (set before main runs).
std::chrono::steady_clock::time_point const process_began = std::chrono::steady_clock::now();

token_checker& last_token() {
    static token_checker checker;
    return checker;
}

void log_token_refusal(char const* reason) {
    if (logger::if_dump(log_module))
        logger::dump(log_module, boost::format("|token_invalid|%1%|") % reason);
}

}  // namespace

void web_server_base_handler::reset_last_token() { last_token().reset(); }

void web_server_base_handler::refuse_earlier_tokens() {
    // The process's start on the clock tokens carry: every token this process made (its
    // interface layer may make one just before the server listens) is later than that,
    // and every token an earlier run of the server took was made before it.
    auto const lived = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            process_began);
    last_token().refuse_made_before(token_clock_ms() - lived.count());
}

std::int64_t web_server_base_handler::body_cap() {
    return logger::deployment::positive_value_of(logger::deployment::web_body_cap, default_body_cap);
}

std::unique_ptr<msg_pipe::resp_msg> web_server_base_handler::await_reply(std::uint32_t handler_id) {
    auto* mgmt = web_server_mgmt::instance();
    auto const wait = std::chrono::milliseconds(
        logger::deployment::positive_value_of(logger::deployment::web_reply_wait_ms, default_reply_wait_ms));
    std::unique_ptr<msg_pipe::resp_msg> reply(mgmt->wait_resp(handler_id, platform::clock().now() + wait));
    if (!reply) mgmt->abandon_resp(handler_id);
    return reply;
}

bool web_server_base_handler::host_allowed(Poco::Net::HTTPRequest const& request) {
    if (!request.has("Host")) return false;
    std::string host = request.get("Host");
    // Strip a port; a bracketed address is never one of ours.
    if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos)
        host.erase(colon);
    return host == "127.0.0.1" || Poco::icompare(host, "localhost") == 0;
}

std::string web_server_base_handler::loggable(std::string const& text) {
    // Blank the value of every "token" parameter, then scrub what looks like a URL.
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t const end = text.find_first_of("?&", pos);
        std::string part = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        std::size_t const eq = part.find('=');
        if (eq != std::string::npos && Poco::icompare(part.substr(0, eq), "token") == 0)
            part = part.substr(0, eq + 1) + "***";
        out += part;
        if (end == std::string::npos) break;
        out += text[end];
        pos = end + 1;
    }
    return utility::scrub_url(out);
}

void web_server_base_handler::send_failure(Poco::Net::HTTPServerResponse& response) {
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
    response.setContentLength(0);
    response.send();
}

int web_server_base_handler::parse_param(std::string_view text, Poco::Net::NameValueCollection& params,
                                         std::string_view only) {
    int count = 0;
    std::size_t start = 0;
    std::size_t eq = text.find('=', start);
    while (start < text.size() && eq != std::string_view::npos && eq > start) {
        std::string_view const name = text.substr(start, eq - start);
        std::size_t const amp = text.find('&', eq + 1);
        bool const wanted = only.empty() || Poco::icompare(std::string(name), std::string(only)) == 0;
        if (wanted) {
            std::string_view const value =
                text.substr(eq + 1, amp == std::string_view::npos ? std::string_view::npos : amp - eq - 1);
            params.set(std::string(name), utility::url_decode(std::string(value)));
            ++count;
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
        eq = text.find('=', start);
    }
    return count;
}

int web_server_base_handler::receive_request_body(std::istream& in, std::string& body,
                                                  std::int64_t expected) {
    char piece[8192];
    std::int64_t got = 0;
    int idle_reads = 0;
    auto const deadline = connection_gate::request_deadline();
    while (got < expected && !in.bad() && !in.eof()) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::streamsize const want =
            static_cast<std::streamsize>(std::min<std::int64_t>(sizeof piece, expected - got));
        // One receive at a time (peek waits for the next bytes, readsome takes what has
        // come), so the deadline is looked at between them; read() would wait for all.
        std::streamsize n = 0;
        if (in.peek() != std::char_traits<char>::eof()) n = in.readsome(piece, want);
        body.append(piece, static_cast<std::size_t>(n));
        got += n;
        if (n == 0) {
            // A stream with nothing for now: a few short waits, then give up.
            if (++idle_reads > 10 || in.fail()) break;
            in.clear(in.rdstate() & ~std::ios::failbit);
            if (!web_server_mgmt::instance()->pause(std::chrono::milliseconds(10))) break;
        }
    }
    return (got == expected && !in.bad()) ? 0 : -1;
}

int web_server_base_handler::read_body(Poco::Net::HTTPServerRequest& request, std::string& copy,
                                       std::string_view& body) {
    body = {};
    if (request.getMethod() != "POST" || !request.hasContentLength()) return 0;
    std::int64_t length = -1;
    try {
        length = request.getContentLength64();
    } catch (Poco::Exception const&) {
        // Not a number, or beyond 64 bits: refused like an over-long body.
    }
    if (length > body_cap() || length < 0) {
        body_refused_ = true;   // refused unread; the connection is closed after the reply
        return -1;
    }
    // The gate read the whole body already: it is used where it lies.
    if (auto const read = connection_gate::read_body(request)) {
        if (static_cast<std::int64_t>(read->size()) != length) return -1;
        body = *read;
        return 0;
    }
    if (receive_request_body(request.stream(), copy, length) != 0) return -1;
    body = copy;
    return 0;
}

int web_server_base_handler::parse_request(Poco::Net::HTTPServerRequest& request) {
    std::string const& uri = request.getURI();
    if (auto q = uri.find('?'); q != std::string::npos) parse_param(uri.substr(q + 1), request);
    std::string copy;
    std::string_view body;
    if (read_body(request, copy, body) != 0) return -1;
    if (!body.empty()) parse_param(body, request);
    return 0;
}

web_server_base_handler::checked_request web_server_base_handler::parse_checked_request(
    Poco::Net::HTTPServerRequest& request) {
    std::string const& uri = request.getURI();
    if (auto q = uri.find('?'); q != std::string::npos) parse_param(uri.substr(q + 1), request);
    std::string copy;
    std::string_view body;
    if (read_body(request, copy, body) != 0) return checked_request::bad_body;
    // The token first, from the body's "token" alone: a request without a valid one
    // costs no decoding of the rest (a command's "data" may run to megabytes).
    if (!body.empty()) parse_param(body, request, "token");
    if (!is_token_valid(request)) return checked_request::bad_token;
    if (!body.empty()) parse_param(body, request);
    return checked_request::ok;
}

bool web_server_base_handler::is_token_valid(Poco::Net::HTTPRequest const& request) {
    int const force = logger::config::lvalue_of(logger::config::force_check_web_token, 1);
    if (logger::if_dump(log_module))
        logger::dump(log_module, boost::format("|is_token_valid|method=%1%|force_check_web_token=%2%|") %
                                     request.getMethod() % force);
    if (force == 0) return true;
    if (!request.has("token")) {
        log_token_refusal("no_token_param");
        return false;
    }
    std::string const word = service_word();
    token_result const r = last_token().check(request.get("token"), word, token_clock_ms());
    if (r != token_result::valid) {
        log_token_refusal(token_result_name(r));
        return false;
    }
    return true;
}

int web_server_base_handler::handle_bye(Poco::Net::HTTPRequest const& request) {
    if (!request.has("mode")) return -1;
    std::string const mode = request.get("mode");
    int result = -1;
    switch (utility::string2int(mode)) {
    case 0:
        global_info::get_instance()->set_exit_service(true);
        result = 0;
        break;
    case 1: result = 0; break;
    default: break;
    }
    if (logger::if_dump(log_module))
        logger::dump(log_module, boost::format("|handle_bye|mode=%1%|") % loggable(mode));
    return result;
}

void web_server_base_handler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                            Poco::Net::HTTPServerResponse& response) {
    // Before parameters are stored: a parameter named "host" must not stand in for it.
    bool const host_ok = host_allowed(request);
    std::string const uri = request.getURI();
    bool ok = false;
    if (host_ok) {
        parse_request(request);
        if (logger::if_dump(log_module))
            logger::dump(log_module, boost::format("|web_server_base_handler|handleRequest|request=%1%|") %
                                         loggable(uri));
        if (uri.rfind("/bye", 0) == 0) {
            ok = is_token_valid(request) && handle_bye(request) == 0;
        } else if (uri.rfind("/hello", 0) == 0) {
            if (request.has("ver")) global_info::get_instance()->set_ui_version(request.get("ver").c_str(), 32);
            ok = true;
        }
    }
    if (body_refused_) response.setKeepAlive(false);
    if (ok) {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
        response.setContentLength(0);
        response.send();
    } else {
        send_failure(response);
    }
}

}  // namespace libvelmora::web_server
