// The reporter's front: server address from the deployment settings, the reactor,
// queueing of reports.
#include "libvelmora/reporter/reporter_proxy.hpp"

#include "libvelmora/logger/deployment.hpp"
#include "libvelmora/reporter/http_reporter.hpp"
#include "libvelmora/reporter/reporter_reactor.hpp"

#include <utility>

namespace libvelmora::reporter {

// Keeps the statistics server's address and the reactor that sends to it. The address is read from
// the deployment settings when the shared proxy is first built and again on each init, which also
// creates the reactor if there is none and starts it. A report copies the address and the reactor
// pointer under the mutex, then becomes a job with its own copy of both host and port, so a later
// init affects only jobs queued after it.
std::string statistics_host() {
    return logger::deployment::value_of(logger::deployment::statistics_host);
}

std::uint16_t statistics_port() {
    std::string const text = logger::deployment::value_of(logger::deployment::statistics_port);
    // Five digits reach 99999 at most, so this length limit also keeps the sum below from
    // overflowing.
    if (text.empty() || text.size() > 5) return default_statistics_port;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return default_statistics_port;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return default_statistics_port;
    return static_cast<std::uint16_t>(value);
}

reporter_proxy::reporter_proxy(std::string host, std::uint16_t port)
    : host_(std::move(host)), port_(port) {}

reporter_proxy::~reporter_proxy() = default;

int reporter_proxy::init() {
    std::string host = statistics_host();
    std::uint16_t const port = statistics_port();
    reporter_reactor* reactor = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        host_ = std::move(host);
        port_ = port;
        if (!reactor_) reactor_ = std::make_unique<reporter_reactor>();
        reactor = reactor_.get();
    }
    // Starting happens outside the lock; the pointer stays good because init never replaces an
    // existing reactor.
    reactor->start();
    return 0;
}

int reporter_proxy::release() {
    // The reactor is stopped but kept, so a later init starts the same one again.
    if (reporter_reactor* r = reactor()) r->stop();
    return 0;
}

void reporter_proxy::report(char const* path) {
    if (path == nullptr) return;
    add_report_job(std::string(path), 0);
}

void reporter_proxy::add_report_job(std::string const& path, std::uint32_t max_retry_count) {
    std::string host;
    std::uint16_t port = 0;
    reporter_reactor* reactor = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        host = host_;
        port = port_;
        reactor = reactor_.get();
    }
    // No server named, or no reactor yet: nobody would ever send it.
    if (host.empty() || reactor == nullptr) return;
    reactor->add_job(std::make_unique<http_reporter>(host, port, path, max_retry_count));
}

std::string reporter_proxy::host() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return host_;
}

std::uint16_t reporter_proxy::port() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return port_;
}

reporter_reactor* reporter_proxy::reactor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reactor_.get();
}

reporter_proxy& reporter_proxy_instance() {
    // Built on first use; the language runs this initialisation once even when threads arrive
    // together.
    static reporter_proxy proxy(statistics_host(), statistics_port());
    return proxy;
}

}  // namespace libvelmora::reporter
