// The host's reports to the engine (see host_reports.hpp).
#include "host_reports.hpp"

#include "libvelmora/engine/velmora_service.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/utility/memory_units.hpp"
#include "libvelmora/utility/url.hpp"

#include "base/Reachability.hpp"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Timespan.h>
#include <boost/format.hpp>

#include <istream>
#include <limits>
#include <utility>

namespace dransel_host {

namespace {

// How long one report may take to connect, send or receive.
constexpr long report_timeout_seconds = 10;
constexpr int kernel_log_module = 7;   // "[kernel component]"

}  // namespace

// Builds the text by hand: only integers go in, so nothing needs JSON escaping. The pairs {3, 1}
// and {5, 2048} give {"cmd": 4, "param": {"global_params": [{"key_id": 3, "value": 1}, {"key_id":
// 5, "value": 2048}]}}.
std::string global_params_command(std::vector<std::pair<int, std::int64_t>> const& params) {
    std::string out = "{\"cmd\": 4, \"param\": {\"global_params\": [";
    bool first = true;
    for (auto const& [param, value] : params) {
        if (!first) out += ", ";
        first = false;
        out += "{\"key_id\": " + std::to_string(param) + ", \"value\": " + std::to_string(value) + "}";
    }
    return out + "]}}";
}

bool post_engine_command(int port, std::string const& json) {
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
        session.setTimeout(Poco::Timespan(report_timeout_seconds, 0));
        session.setKeepAlive(false);
        // The JSON is URL-encoded because it travels as a form field, where a bare & or = would
        // split it. The content length below counts this encoded body, not the JSON.
        std::string const body =
            "data=" + libvelmora::utility::url_encode(json) + "&token=" + get_web_server_token();
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/command", Poco::Net::HTTPMessage::HTTP_1_1);
        request.setContentType("application/x-www-form-urlencoded");
        request.setContentLength64(static_cast<Poco::Int64>(body.size()));
        session.sendRequest(request) << body;
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        // Reads the reply to its end and drops it; only the status decides the result.
        in.ignore(std::numeric_limits<std::streamsize>::max());
        return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
    } catch (std::exception const& e) {   // Poco's network errors, or an allocation
        // A failed post becomes a plain false, which report() takes as the sign to keep the
        // network type for another try.
        libvelmora::logger::dump_failure(kernel_log_module, "host_reports|post_engine_command", e);
        return false;
    }
}

// ---- host_reports ----------------------------------------------------------------------

host_reports::host_reports(options given)
    : options_(std::move(given)), queue_(std::make_unique<platform::SerialQueue>("host reports")) {}

// The timer goes first so that it queues no further report while the queue drains; the queued
// reports still use options_ and unsent_net_type_, which outlive the drain.
host_reports::~host_reports() {
    timer_.cancel();
    queue_.reset();  // runs what is queued, then joins
}

void host_reports::start() {
    queue_->async([this] { report(options_.reachable(), true); });
    timer_ = queue_->repeat(options_.memory_period, [this] {
        // Runs on the queue, like every use of unsent_net_type_, so no lock is needed. The kept
        // type is turned back into the flag report() takes (1 gives true, 3 gives false) and goes
        // as a command of its own before the memory; if it fails again it stays for the next
        // period.
        if (unsent_net_type_) report(*unsent_net_type_ == net_type_reachable, false);
        report(std::nullopt, true);
    });
}

void host_reports::network_changed(bool reachable) {
    queue_->async([this, reachable] { report(reachable, false); });
}

// The empty task runs only after everything queued earlier on the serial queue, so its return
// means those reports are done, whether or not they reached the engine.
void host_reports::settle() { queue_->sync([] {}); }

void host_reports::report(std::optional<bool> reachable, bool memory) {
    std::vector<std::pair<int, std::int64_t>> params;
    std::optional<int> type;
    if (reachable) {
        type = *reachable ? net_type_reachable : net_type_unreachable;
        params.emplace_back(net_type_param, *type);
    }
    if (memory) {
        if (auto const bytes = options_.free_memory())
            params.emplace_back(free_memory_param, libvelmora::utility::free_memory_kib(*bytes));
    }
    // Happens when only the memory was asked for and it could not be read.
    if (params.empty()) return;
    bool const sent = options_.send(global_params_command(params));
    // A memory-only report neither clears nor sets the unsent type, and its own loss is not
    // retried, since the next period sends a newer figure.
    if (!type) return;
    // The latest type always wins: if 3 failed and 1 then gets through, the old 3 is forgotten and
    // cannot be sent late.
    if (sent)
        unsent_net_type_.reset();
    else
        unsent_net_type_ = type;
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
    // Set only once reports_ exists, because the listener keeps a bare pointer to it. A change
    // heard before reports_->start() just queues ahead of the first report.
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
