// ZelCustomeSerialize: the framework's reachability questions (is the maker's web
// site reachable now; a listening monitor that takes no action) and the
// configuration init request "/v5/config/init", whose outcome is only printed.
//
// Hosts are user-defaults settings (platform::UserDefaults::standard()); each may carry
// a ":port". Their defaults end in ".invalid" and are never looked up: with them,
// IsAvailible() answers false and testRequest() fails without a request.
//
// Threads: IsAvailible() and NetListening() run on the caller's thread and block for
// at most the reachability check's 2 s lookup limit; testRequest() returns at once.
// The monitor's listener runs on the monitor's own thread (and does nothing there);
// the request's handlers run on the HTTP client's completion queue (the main queue).
// An object is used by one thread at a time.
#pragma once

#include "base/Reachability.hpp"

#include <iosfwd>
#include <memory>
#include <string>

namespace corbelle {

class HttpClient;

class ZelCustomeSerialize {
public:
    // Settings keys and their placeholder defaults.
    static constexpr const char* kWebSiteHostKey = "WebSiteHost";
    static constexpr const char* kDefaultWebSiteHost = "www.velmora.invalid";
    static constexpr const char* kPublicProbeHostKey = "PublicProbeHost";
    static constexpr const char* kDefaultPublicProbeHost = "probe.velmora.invalid";
    static constexpr const char* kConfigHostKey = "ConfigHost";
    static constexpr const char* kDefaultConfigHost = "config.velmora.invalid";
    // The path of the configuration init request.
    static constexpr const char* kConfigInitPath = "/v5/config/init";

    // init(): no monitor; prints to std::cout and sends through HttpClient::shared().
    ZelCustomeSerialize();
    virtual ~ZelCustomeSerialize();
    ZelCustomeSerialize(const ZelCustomeSerialize&) = delete;
    ZelCustomeSerialize& operator=(const ZelCustomeSerialize&) = delete;

    // The monitor NetListening() started; none at first.
    virtual std::shared_ptr<platform::ReachabilityMonitor> manager() const;
    virtual void setManager(std::shared_ptr<platform::ReachabilityMonitor> manager);

    // Starts a monitor on the public probe host whose listener does nothing, replacing
    // any earlier one; when none can be made, manager() holds none.
    virtual void NetListening();
    // True when the maker's web site host is reachable now. False for a placeholder
    // host and when no check can be made.
    static bool IsAvailible();
    // Sends GET http://<config host>/v5/config/init and prints what comes back: the
    // line "Request Data from server in Framwork" and the JSON value (or "(no JSON
    // value)"), then the reply record with its User or BackendError.
    virtual void testRequest();

    // Where testRequest() prints (std::cout by default); the stream must outlive the
    // request's handlers.
    void setOutput(std::ostream& out);
    // The client testRequest() sends through (HttpClient::shared() by default).
    void setHttpClient(HttpClient& client);

    // The host part of a setting that may carry ":port" or "[v6]:port".
    static std::string hostWithoutPort(const std::string& host);

private:
    std::shared_ptr<platform::ReachabilityMonitor> manager_;
    std::ostream* out_;
    HttpClient* client_ = nullptr;
};

}  // namespace corbelle
