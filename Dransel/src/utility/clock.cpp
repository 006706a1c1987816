// The engine clock, sleeps and date-time texts, all on the process clock.
#include "libvelmora/utility/clock.hpp"

#include <cerrno>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include <Poco/Event.h>
#include <unistd.h>

#include "base/Clock.hpp"
#include "base/LogLine.hpp"

#include <Poco/Exception.h>

namespace libvelmora::utility {

namespace {

// Splits a wall time into whole seconds (floored) and the second's microseconds, as
// a timeval holds it.
struct split_time {
    std::time_t seconds;
    std::int64_t micros;
};

split_time split(platform::Clock::wall_time t) {
    using namespace std::chrono;
    auto us = duration_cast<microseconds>(t.time_since_epoch());
    auto s = floor<seconds>(us);
    return {static_cast<std::time_t>(s.count()), (us - s).count()};
}

constexpr std::int32_t k_sleep_step_ms = 100;

}  // namespace

std::int64_t run_time() {
    const std::int64_t now = platform::clock().now().time_since_epoch().count();
    // The first caller's reading becomes the base (thread-safe one-time init), so
    // that call returns exactly 0.
    static const std::int64_t base = now;
    return total_milliseconds(std::chrono::nanoseconds(now - base));
}

std::int64_t get_tick_count() {
    const split_time t = split(platform::clock().wallNow());
    return static_cast<std::int64_t>(t.seconds) * 1000 + t.micros / 1000;
}

void sys_sleep(std::int32_t ms) {
    if (ms <= 0) return;
    platform::clock().sleepFor(std::chrono::milliseconds(ms));
}

void sleep(std::int32_t ms, const std::atomic<bool>* stop) {
    if (ms <= k_sleep_step_ms || stop == nullptr) {
        sys_sleep(ms);
        return;
    }
    for (std::int32_t steps = ms / k_sleep_step_ms;; --steps) {
        if (stop->load()) return;
        if (steps == 0) return;
        sys_sleep(k_sleep_step_ms);
    }
}

void wait_event(Poco::Event* event) {
    if (event == nullptr) return;
    try {
        event->wait();
    } catch (Poco::Exception const& e) {
        // A failed wait counts as a finished one: callers only need to move on.
        platform::logFailure("utility", "wait_event", "an event wait failed", e);
    }
}

std::string time_string() {
    const std::time_t now = split(platform::clock().wallNow()).seconds;
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) return std::string();
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof(buffer), "%Y/%m/%d %H:%M:%S", &local);
    return std::string(buffer, n);
}

std::string get_time_string() {
    const std::time_t now = split(platform::clock().wallNow()).seconds;
    std::tm utc{};
    if (::gmtime_r(&now, &utc) == nullptr) return std::string();
    // The classic locale fixes the names and the %X form whatever the process locale.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::put_time(&utc, "%a %b %d %X %Y");
    return out.str();
}

int close_handle(int fd) { return ::close(fd); }

int get_last_error() { return errno; }

}  // namespace libvelmora::utility
