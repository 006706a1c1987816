// Fixtures of the command bridge's tests: a recording command runner installed on the
// engine's message pipe (records each JSON command and answers from a queue, or runs it
// through the engine's own command language), the statistics host pointed at a loopback
// recorder through the engine's deployment settings, the proxy-communicate reports
// that recorder saw, and a guard that gives each test a fresh process state and
// releases the proxy and the engine at its end.
#pragma once

#include "support/RequestRecorder.hpp"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace bridge_test {

// Installs itself as the message pipe's JSON command runner for its lifetime.
class RecordingRunner {
public:
    RecordingRunner();
    ~RecordingRunner();
    // Queues reply texts for the next commands; with none queued a command runs through
    // the engine's own command language.
    void answer(std::vector<std::string> replies);
    // Every command answered with this text from now on (empty: back to the queue).
    void answerAlways(std::string reply);
    std::vector<std::string> commands() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::deque<std::string> replies_;
    std::string always_;
};

// The engine's statistics host: 127.0.0.1 at `port` (0: none, reports dropped).
void setStatisticsHost(int port);

// The proxy-communicate reports among a recorder's requests: each one's query as
// key -> raw (still encoded) value, in arrival order.
using Query = std::map<std::string, std::string>;
std::vector<Query> proxyReports(support::RequestRecorder const& recorder);
// Waits (real time, bounded) until a report whose raw value starts with this prefix
// arrived; the reports so far.
std::vector<Query> waitForReport(support::RequestRecorder const& recorder, std::string const& rawPrefix,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20));
// The raw values of the reports whose value starts with this raw prefix.
std::vector<std::string> valuesStartingWith(std::vector<Query> const& reports, std::string const& prefix);

// Forgets the command bridge's process marks at the start of a test and releases the
// proxy and the engine at its end.
struct BridgeGuard {
    BridgeGuard();
    ~BridgeGuard();
};

// Canonical text of a JSON text (objects with sorted keys), for comparing commands.
std::string canonicalJson(std::string const& text);

}  // namespace bridge_test
