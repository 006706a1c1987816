// ZelCustomeSerialize: reachability of the maker's hosts and the printed
// configuration init request.
#include "Corbelle/remote/ZelCustomeSerialize.hpp"

#include "Corbelle/remote/HttpClient.hpp"
#include "Corbelle/remote/ResponseObject.hpp"
#include "Corbelle/remote/User.hpp"

#include "base/UserDefaults.hpp"

#include <iostream>
#include <ostream>

namespace corbelle {

namespace {

// The fallback applies only when the lookup gives nothing. Settings are looked up at each call,
// not kept in the object.
std::string setting(const char* key, const char* fallback) {
    return platform::UserDefaults::standard().string(key).value_or(fallback);
}

// Builds the four-part record of a reply. Parts that never came, such as the response after a
// transport error, read "(none)", and the body is given by its size only.
template <class T, class Print>
std::string describeReply(const DataResponse<T>& reply, Print printValue) {
    std::string text = "[Request]: ";
    text += reply.request ? reply.request->options().method + " " + reply.request->url() : std::string("(none)");
    text += "\n[Response]: ";
    text += reply.response ? std::to_string(reply.response->statusCode) + " " + reply.response->url
                           : std::string("(none)");
    text += "\n[Data]: ";
    text += reply.body ? std::to_string(reply.body->size()) + " bytes" : std::string("(none)");
    text += "\n[Result]: ";
    if (const T* value = reply.result.value()) text += "SUCCESS: " + printValue(*value);
    else text += "FAILURE: " + reply.result.error()->description();
    return text;
}

}  // namespace

ZelCustomeSerialize::ZelCustomeSerialize() : out_(&std::cout) {}

ZelCustomeSerialize::~ZelCustomeSerialize() = default;

std::shared_ptr<platform::ReachabilityMonitor> ZelCustomeSerialize::manager() const { return manager_; }

void ZelCustomeSerialize::setManager(std::shared_ptr<platform::ReachabilityMonitor> manager) {
    manager_ = std::move(manager);
}

void ZelCustomeSerialize::NetListening() {
    // The probe wants a bare host name, so a port in the setting is cut off first. The local
    // pointer also keeps the monitor alive until start() has returned.
    std::shared_ptr<platform::ReachabilityMonitor> monitor =
        platform::ReachabilityMonitor::create(hostWithoutPort(setting(kPublicProbeHostKey, kDefaultPublicProbeHost)));
    // Replacing the field releases (and so stops) an earlier monitor.
    setManager(monitor);
    // Comes after setManager(), so an earlier monitor is dropped even when no new one could be
    // made.
    if (!monitor) return;
    // The listener is set before start(), so it is in place for the first status.
    monitor->setListener([](bool) { /* takes no action on any status */ }, {});
    monitor->start();
}

bool ZelCustomeSerialize::IsAvailible() {
    // This monitor is asked once, never started, and released on return; manager() is not touched.
    auto monitor = platform::ReachabilityMonitor::create(hostWithoutPort(setting(kWebSiteHostKey, kDefaultWebSiteHost)));
    if (!monitor) return false;
    return monitor->isReachable();
}

void ZelCustomeSerialize::testRequest() {
    HttpRequestOptions options;
    options.url = "http://" + setting(kConfigHostKey, kDefaultConfigHost) + kConfigInitPath;
    HttpClient& client = client_ ? *client_ : HttpClient::shared();
    // The handlers copy this pointer instead of capturing the object, so they may run after it is
    // destroyed, and a later setOutput() does not redirect a request already sent.
    std::ostream* out = out_;
    client.request(std::move(options))
        ->responseJSON([out](const DataResponse<Json>& reply) {
            *out << "Request Data from server in Framwork\n";
            // Tests for a value, not for its content, so a JSON null is printed as a value. The
            // second handler reads the body again by itself and prints after this one.
            if (const Json* value = reply.result.value()) *out << printJson(*value) << "\n";
            else *out << "(no JSON value)\n";
            out->flush();
        })
        .responseObject<User>([out](const DataResponse<User>& reply) {
            *out << describeReply(reply, [](const User& user) { return user.description(); }) << "\n";
            out->flush();
        });
}

void ZelCustomeSerialize::setOutput(std::ostream& out) { out_ = &out; }

// Only the address is kept, so the client must still exist at every later testRequest().
void ZelCustomeSerialize::setHttpClient(HttpClient& client) { client_ = &client; }

std::string ZelCustomeSerialize::hostWithoutPort(const std::string& host) {
    // In the bracketed form the colons belong to the address: "[::1]:8080" gives "::1". Without a
    // closing bracket the text is returned unchanged.
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        return close == std::string::npos ? host : host.substr(1, close - 1);
    }
    const auto colon = host.find(':');
    // Exactly one colon marks a port, so "host:80" gives "host"; two or more mean a bare IPv6
    // address such as "::1", which is left whole.
    if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) return host.substr(0, colon);
    return host;
}

}  // namespace corbelle
