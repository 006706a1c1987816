// Reachability listener and report sender (see NetworkManager.hpp).
#include "NetworkManager.hpp"

#include "Corbelle/remote/HttpClient.hpp"

#include "base/LogLine.hpp"
#include "base/Reachability.hpp"

#include <string>
#include <utility>

NetworkManager::NetworkManager() : manager_(platform::ReachabilityMonitor::create(kGeneralProbeAddress)) {}

NetworkManager::~NetworkManager() = default;

void NetworkManager::listenAlter(std::function<void(bool reachable)> callback) {
    if (listening_ || !callback) return;
    listening_ = true;
    if (!manager_) {
        // No monitor: the status cannot be read, which counts as reachable.
        callback(true);
        return;
    }
    // No queue: the listener runs on the monitor's own thread, first with the status it
    // starts from, then with each change; only "not reachable" is false.
    manager_->setStatusListener(
        [callback = std::move(callback)](platform::Reachability::Status status) {
            callback(status != platform::Reachability::Status::notReachable);
        },
        {});
    manager_->start();
}

bool NetworkManager::IsAvailible() { return platform::Reachability::isReachable(kGeneralProbeAddress); }

std::string NetworkManager::encodeForQuery(const std::string& url) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@/?";
    std::string out;
    out.reserve(url.size());
    for (char c : url) {
        auto const byte = static_cast<unsigned char>(c);
        bool const alnum = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        if (alnum || kKept.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

void NetworkManager::reportKernel(const std::string& url) {
    try {
        corbelle::HttpRequestOptions options;
        options.url = encodeForQuery(url);
        // Fire and forget: no handler, so nothing is queued when it ends.
        corbelle::HttpClient::shared().request(std::move(options));
    } catch (std::exception const& e) {
        // A report that cannot be started is dropped, as one that fails on the way.
        platform::logFailure("download service", "reportKernel", "a kernel report did not start", e);
    }
}
