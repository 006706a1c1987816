// The diagnostic line of the layers below the engine (platform_base, corbelle) and the
// one rate gate every log of the process uses for its failure lines.
//
// A failure that input from outside can cause again and again (a peer, a reply, a file)
// must not write a line each time: LogRateGate lets one line of a cause through per
// interval and counts the ones it held back, so the next line that passes can say how
// many there were. A cause is a short fixed text of the call site (with the exception
// type, for example), never text from outside, so the set of causes stays small; past
// `maxCauses` all new causes share one slot.
//
// logLine writes "<module>: <text>" to standard error through a gate of one minute per
// (module, cause); while a LogCapture lives the line is also kept for the test that
// made it. describeException gives the type and message of the exception in flight.
//
// Threads: any thread; the gate and the capture lock their own state.
#pragma once

#include "base/Clock.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class LogRateGate {
public:
    explicit LogRateGate(Clock::duration interval, std::size_t maxCauses = 256);

    // Whether a line of `cause` may be written now (on platform::clock()). When it may,
    // `held` is how many lines of the cause were held back since its last line.
    bool admit(const std::string& cause, std::uint64_t& held);
    // Forgets every cause (a test starts from a fresh gate).
    void reset();

private:
    struct Slot {
        Clock::steady_time last{};
        std::uint64_t held = 0;
    };
    Clock::duration interval_;
    std::size_t maxCauses_;
    std::mutex mutex_;
    std::map<std::string, Slot> slots_;
};

// How long the process-wide gates of the diagnostic lines hold a cause back.
inline constexpr Clock::duration kLogLineInterval = std::chrono::minutes(1);

// Writes "<module>: <text>" to standard error, one line per (module, cause) per
// kLogLineInterval; a line after held-back ones ends with " (<n> like it held back)".
void logLine(const std::string& module, const std::string& cause, const std::string& text);

// "<type>: <what>" of a standard exception.
std::string describeException(const std::exception& e);

// The failure line of a caught exception: "<what>: <type>: <message>" through logLine,
// with the site and the exception's type as the cause.
void logFailure(const std::string& module, const std::string& site, const std::string& what,
                const std::exception& e);

// While one lives, every line logLine writes is also kept here: (module, text). Making
// one resets logLine's gate, so a test sees the first line of each cause.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::pair<std::string, std::string>> lines() const;

private:
    friend void logLine(const std::string&, const std::string&, const std::string&);
    void keep(const std::string& module, const std::string& text);
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> lines_;
    LogCapture* previous_ = nullptr;
};

}  // namespace platform
