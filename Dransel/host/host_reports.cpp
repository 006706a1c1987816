// The host's reports to the engine (see host_reports.hpp).
#include "host_reports.hpp"

#include "libvelmora/engine/velmora_service.hpp"
#include "libvelmora/utility/url.hpp"

#include "base/Reachability.hpp"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Timespan.h>

#include <fstream>
#include <istream>
#include <iterator>
#include <limits>
#include <sstream>
#include <utility>

namespace dransel_host {

namespace {

// How long one report may take to connect, send or receive.
constexpr long report_timeout_seconds = 10;

// The number of KiB on the line "<name>: <n> kB", if the text has one.
std::optional<std::uint64_t> meminfo_value(std::string const& meminfo, std::string const& name) {
    std::istringstream lines(meminfo);
    std::string line;
    std::string const head = name + ":";
    while (std::getline(lines, line)) {
        if (line.compare(0, head.size(), head) != 0) continue;
        std::istringstream fields(line.substr(head.size()));
        std::uint64_t kib = 0;
        if (fields >> kib) return kib;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> free_memory_kib(std::string const& meminfo) {
    if (auto const available = meminfo_value(meminfo, "MemAvailable")) return available;
    return meminfo_value(meminfo, "MemFree");
}

std::optional<std::uint64_t> read_free_memory_kib() {
    std::ifstream in("/proc/meminfo");
    if (!in) return std::nullopt;
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return free_memory_kib(text);
}

std::string global_param_command(int param, std::int64_t value) {
    return "{\"cmd\": 4, \"param\": {\"global_params\": [{\"key_id\": " + std::to_string(param) +
           ", \"value\": " + std::to_string(value) + "}]}}";
}

bool post_engine_command(int port, std::string const& json) {
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
        session.setTimeout(Poco::Timespan(report_timeout_seconds, 0));
        session.setKeepAlive(false);
        std::string const body =
            "data=" + libvelmora::utility::url_encode(json) + "&token=" + get_web_server_token();
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/command", Poco::Net::HTTPMessage::HTTP_1_1);
        request.setContentType("application/x-www-form-urlencoded");
        request.setContentLength64(static_cast<Poco::Int64>(body.size()));
        session.sendRequest(request) << body;
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        in.ignore(std::numeric_limits<std::streamsize>::max());
        return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
    } catch (...) {
        return false;
    }
}

// ---- host_reports ----------------------------------------------------------------------

host_reports::host_reports(options given)
    : options_(std::move(given)), queue_(std::make_unique<platform::SerialQueue>("host reports")) {}

host_reports::~host_reports() {
    timer_.cancel();
    queue_.reset();  // runs what is queued, then joins
}

void host_reports::start() {
    queue_->async([this] {
        report_network(options_.reachable());
        report_memory();
    });
    timer_ = queue_->repeat(options_.memory_period, [this] {
        if (unsent_net_type_) report_network(*unsent_net_type_ == net_type_reachable);
        report_memory();
    });
}

void host_reports::network_changed(bool reachable) {
    queue_->async([this, reachable] { report_network(reachable); });
}

void host_reports::settle() { queue_->sync([] {}); }

void host_reports::report_network(bool reachable) {
    int const type = reachable ? net_type_reachable : net_type_unreachable;
    if (options_.send(global_param_command(net_type_param, type)))
        unsent_net_type_.reset();
    else
        unsent_net_type_ = type;
}

void host_reports::report_memory() {
    auto const kib = options_.free_memory();
    if (!kib) return;
    // The engine reads the value as an unsigned 32-bit number: more KiB than that
    // (4 TiB) is reported as its top.
    std::int64_t const top = std::numeric_limits<std::uint32_t>::max();
    options_.send(global_param_command(free_memory_param, *kib > std::uint64_t(top) ? top : std::int64_t(*kib)));
}

// ---- machine_reports -------------------------------------------------------------------

machine_reports::machine_reports(int port) : monitor_(platform::ReachabilityMonitor::create(general_probe_address)) {
    host_reports::options given;
    given.send = [port](std::string const& json) { return post_engine_command(port, json); };
    if (monitor_) {
        given.reachable = [monitor = monitor_.get()] { return monitor->lastAnswer(); };
    } else {
        given.reachable = [] { return platform::Reachability::isReachable(general_probe_address); };
    }
    reports_ = std::make_unique<host_reports>(std::move(given));
    if (monitor_) {
        // No queue: the listener runs on the monitor's thread and queues the report.
        monitor_->setListener([reports = reports_.get()](bool reachable) { reports->network_changed(reachable); }, {});
        monitor_->start();
    }
    reports_->start();
}

machine_reports::~machine_reports() {
    monitor_.reset();  // no listener call after this
    reports_.reset();
}

}  // namespace dransel_host
