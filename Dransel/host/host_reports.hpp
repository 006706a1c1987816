// What dransel-host tells the running engine about the machine, as the interface layer
// tells it in the application: whether the network can be reached (global parameter 3:
// network type 1 reachable, 3 not), at the start and on every change of the answer,
// and the free memory (global parameter 5), at the start and then every few seconds.
// The free memory is the figure the interface layer sends: the machine's free bytes
// (platform::DeviceFacts::freeMemory) in KiB, through utility::free_memory_kib. Each
// report is one command 4 to the engine's local web server, as the interface layer
// sends it; the two at the start go in one command. Without them the engine keeps its network type "unknown"
// (a torrent task never announces) and counts its piece cache as full (a task stops
// after its first blocks).
//
// Threads: the reports run on a serial queue of their own (its timer follows
// platform::clock()); network_changed may be called from any thread (the reachability
// monitor calls it on its thread). The sender is called on the queue only.
#pragma once

#include "base/Clock.hpp"
#include "base/DeviceFacts.hpp"
#include "base/SerialQueue.hpp"
#include "base/Timer.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class ReachabilityMonitor;
}

namespace dransel_host {

// The global parameters the host reports and the network types it gives.
constexpr int net_type_param = 3;
constexpr int free_memory_param = 5;
constexpr int net_type_reachable = 1;
constexpr int net_type_unreachable = 3;

// The address whose route stands for the network as a whole (as the interface layer
// asks it; nothing is sent there).
constexpr char general_probe_address[] = "203.0.113.1";

// The JSON command that sets global parameters (command 4), in the order given.
std::string global_params_command(std::vector<std::pair<int, std::int64_t>> const& params);

// Posts one JSON command to the engine's local web server at 127.0.0.1:`port`, with a
// fresh access token, as the interface layer does; true when it answered 200.
bool post_engine_command(int port, std::string const& json);

class host_reports {
public:
    struct options {
        // Sends one JSON command; false when it did not reach the engine.
        std::function<bool(std::string const& json)> send;
        // Free memory in bytes now; nothing when it cannot be read (no report then).
        std::function<std::optional<std::uint64_t>()> free_memory = platform::DeviceFacts::freeMemory;
        // Whether the network can be reached now; asked on the queue at the start.
        std::function<bool()> reachable = [] { return true; };
        // Time between two free-memory reports.
        platform::Clock::duration memory_period = std::chrono::seconds(5);
    };

    explicit host_reports(options given);
    // Stops the timer and waits for a report being sent.
    ~host_reports();
    host_reports(host_reports const&) = delete;
    host_reports& operator=(host_reports const&) = delete;

    // Reports the network state and the free memory now, in one command (two, each
    // sent after the other's answer, would each wait for a pass of the engine's worker
    // and hold up the start by one pass), then the free memory every period. A network report that did not reach
    // the engine goes again with the next memory report.
    void start();
    // The reachability answer changed: reports the new network type.
    void network_changed(bool reachable);
    // Waits until every report queued so far has been sent (the host prints its address
    // only after the first reports are out).
    void settle();

private:
    // Sends the network type (when `reachable` is given) and the free memory (when
    // `memory` is set and it can be read) in one command; nothing when neither is
    // there. A network type that did not reach the engine waits for the next memory
    // report.
    void report(std::optional<bool> reachable, bool memory);

    options options_;
    std::optional<int> unsent_net_type_;  // the queue's only
    platform::Timer timer_;
    std::unique_ptr<platform::SerialQueue> queue_;
};

// The host's reports with the machine's own sources: reachability of the general probe
// address (a monitor reports each change) and the free memory, sent to the local web
// server at `port`. Stopping destroys the monitor first, then the reports.
class machine_reports {
public:
    explicit machine_reports(int port);
    ~machine_reports();
    machine_reports(machine_reports const&) = delete;
    machine_reports& operator=(machine_reports const&) = delete;

    // Waits until the reports queued so far have been sent.
    void settle() { reports_->settle(); }

private:
    std::unique_ptr<platform::ReachabilityMonitor> monitor_;
    std::unique_ptr<host_reports> reports_;
};

}  // namespace dransel_host
