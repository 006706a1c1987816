// The "/command" form body and reply, the bounded body read, the session time-out and
// the stop of the exchanges under way (proxy_http.hpp).
#include "proxy_http.hpp"

#include "libvelmora/proxy/proxy_common.hpp"
#include "libvelmora/proxy/proxy_utility.hpp"
#include "libvelmora/utility/url.hpp"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <istream>
#include <map>

namespace libvelmora::proxy {

namespace {
constexpr std::size_t copy_buffer_size = 8192;
constexpr std::int64_t reserve_limit = 64 << 20;
std::atomic<std::int64_t> timeout_ms{60000};
}  // namespace

std::string command_body(std::string const& json, std::string const& service_word) {
    return "data=" + utility::url_encode(json) + "&token=" + utility::url_encode(get_token(service_word));
}

std::optional<std::string> command_reply(std::string body) {
    // The engine's reply is "resp=" and the value: the first key, so it is the one the
    // form keeps, running to the first "&". Decoded within the body's own buffer, as
    // a query reply runs to megabytes.
    static constexpr char resp_key[] = "resp=";
    constexpr std::size_t key_size = sizeof resp_key - 1;
    if (body.compare(0, key_size, resp_key) == 0) {
        std::size_t const amp = body.find('&', key_size);
        if (amp != std::string::npos) body.resize(amp);
        utility::url_decode_in_place(body, key_size);   // the key dropped in the same pass
        return body;
    }
    std::map<std::string, std::string> form;
    parse_para(body, form);
    auto const resp = form.find("resp");
    if (resp == form.end()) return std::nullopt;
    return std::move(resp->second);
}

int receive_http_body(std::istream& in, std::string& body, std::int64_t expected) {
    // A query reply runs to megabytes: room for the announced length up front (within
    // a bound, as the length comes from the other side), not a regrowth every few pages.
    if (expected > 0)
        body.reserve(body.size() + static_cast<std::size_t>(std::min<std::int64_t>(expected, reserve_limit)));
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

exchange_stop::~exchange_stop() {
    for (auto const& [ticket, fd] : descriptors_) ::close(fd);
}

void exchange_stop::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto const& [ticket, fd] : descriptors_) ::shutdown(fd, SHUT_RDWR);
}

bool exchange_stop::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

exchange_stop::entry::entry(exchange_stop& owner, Poco::Net::StreamSocket const& socket) : owner_(owner) {
    std::lock_guard lock(owner_.mutex_);
    if (owner_.stopped_ || socket.impl() == nullptr) return;
    int const fd = ::dup(socket.impl()->sockfd());
    if (fd < 0) return;
    ticket_ = owner_.next_ticket_++;
    owner_.descriptors_.emplace(ticket_, fd);
}

exchange_stop::entry::~entry() {
    if (ticket_ < 0) return;
    std::lock_guard lock(owner_.mutex_);
    auto const it = owner_.descriptors_.find(ticket_);
    if (it == owner_.descriptors_.end()) return;
    ::close(it->second);
    owner_.descriptors_.erase(it);
}

}  // namespace libvelmora::proxy
