// NetworkManager: the framework's adapter to network reachability (whether the network
// as a whole can be reached, and a listener told when that changes) and to the HTTP
// client that sends the command bridge's statistics requests.
//
// General reachability: the kernel routes the any-address 0.0.0.0 itself to the
// loopback device, so asking about it would always answer "reachable". The monitor
// instead asks the kernel's route to an address that lies on no local network
// (kGeneralProbeAddress, a documentation address): only a default route (or another
// route beyond the local links) through an interface that is up reaches it. Nothing is
// ever sent there; only the kernel's route choice is asked.
//
// Listening reports the monitor's status as the system's monitors do: the status it
// starts from at once, then each change. A status the monitor cannot read (the kernel
// could not be asked, or no monitor could be made) counts as reachable, so the task
// manager always learns a network type to tell the engine.
//
// Threads: listenAlter's callback runs on the monitor's own thread (on the caller's,
// once, when there is no monitor). reportKernel returns
// at once; the request runs on the HTTP client's threads and its reply is dropped. Any
// thread may call; one NetworkManager is used by one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {
class ReachabilityMonitor;
}

class NetworkManager {
public:
    // The address whose route stands for the network as a whole (TEST-NET-3).
    static constexpr const char* kGeneralProbeAddress = "203.0.113.1";

    // Creates the monitor; when none can be made, listening reports reachable once.
    NetworkManager();
    ~NetworkManager();
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    // Installs `callback` as the monitor's listener (false only for "not reachable") and
    // starts listening: the callback hears the current status at once, then each change
    // of it, on the monitor's thread. Without a monitor it is called once with true, on
    // the caller's thread. Once per object: a second call does nothing.
    void listenAlter(std::function<void(bool reachable)> callback);
    // Whether the network is reachable now (the monitor's question, asked once).
    static bool IsAvailible();
    // Percent-encodes `url` with the set a URL query allows (letters, digits and
    // "-._~!$&'()*+,;=:@/?" stay; "|", "%", blanks and everything else are escaped) and
    // sends it as a GET; the reply and any failure are ignored, nothing is retried.
    static void reportKernel(const std::string& url);
    // The encoding reportKernel applies.
    static std::string encodeForQuery(const std::string& url);

    // The monitor, or null when none could be made.
    platform::ReachabilityMonitor* manager() const { return manager_.get(); }

private:
    std::unique_ptr<platform::ReachabilityMonitor> manager_;
    bool listening_ = false;
};
