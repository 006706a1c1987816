// The "/command" form body and reply, the bounded body read and the session time-out
// proxy_http.hpp).
#include "proxy_http.hpp"

#include "libvelmora/proxy/proxy_common.hpp"
#include "libvelmora/proxy/proxy_utility.hpp"
#include "libvelmora/utility/url.hpp"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <atomic>
#include <istream>
#include <map>

namespace libvelmora::proxy {

namespace {
constexpr std::size_t copy_buffer_size = 8192;
std::atomic<std::int64_t> timeout_ms{60000};
}  // namespace

std::string command_body(std::string const& json, std::string const& service_word) {
    return "data=" + utility::url_encode(json) + "&token=" + utility::url_encode(get_token(service_word));
}

std::optional<std::string> command_reply(std::string const& body) {
    std::map<std::string, std::string> form;
    parse_para(body, form);
    auto const resp = form.find("resp");
    if (resp == form.end()) return std::nullopt;
    return std::move(resp->second);
}

int receive_http_body(std::istream& in, std::string& body, std::int64_t expected) {
    char buffer[copy_buffer_size];
    while (static_cast<std::int64_t>(body.size()) < expected && in.good()) {
        std::int64_t const want =
            std::min<std::int64_t>(copy_buffer_size, expected - static_cast<std::int64_t>(body.size()));
        in.read(buffer, static_cast<std::streamsize>(want));
        std::streamsize const got = in.gcount();
        if (got <= 0) break;
        body.append(buffer, static_cast<std::size_t>(got));
    }
    return static_cast<std::int64_t>(body.size()) == expected && !in.bad() ? 0 : -1;
}

bool read_to_end(std::istream& in, std::string& body) {
    char buffer[copy_buffer_size];
    while (in.good()) {
        in.read(buffer, sizeof buffer);
        std::streamsize const got = in.gcount();
        if (got <= 0) break;
        body.append(buffer, static_cast<std::size_t>(got));
    }
    return !in.bad();
}

void apply_session_timeout(Poco::Net::HTTPClientSession& session) {
    session.setTimeout(Poco::Timespan(session_timeout().count() * 1000));
}

std::chrono::milliseconds session_timeout() { return std::chrono::milliseconds(timeout_ms.load()); }

void set_session_timeout(std::chrono::milliseconds timeout) {
    timeout_ms.store(timeout.count() > 0 ? timeout.count() : 60000);
}

}  // namespace libvelmora::proxy
