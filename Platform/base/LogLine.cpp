/*
 * Writes diagnostic lines to standard error, limits how often a cause may repeat, and copies the
 * written lines to a test's capture. A caught exception is turned into a text and a cause, the
 * process-wide gate decides whether the line passes, and only then is it printed and handed to the
 * newest capture. Captures link to the one before them, so nested ones must end in reverse order
 * of creation. The lock on the current capture is taken before the capture's own lock; keep that
 * order.
 */
#include "base/LogLine.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

namespace platform {

namespace {

const char* const kOtherCauses = "(other causes)";

std::mutex& captureMutex() {
    static std::mutex* m = new std::mutex;   // lives to process exit
    return *m;
}
LogCapture* g_capture = nullptr;

LogRateGate& lineGate() {
    static LogRateGate* gate = new LogRateGate(kLogLineInterval);   // lives to process exit
    return *gate;
}

}  // namespace

// A limit of 0 is raised to 1, and with 1 every cause goes to the shared slot.
LogRateGate::LogRateGate(Clock::duration interval, std::size_t maxCauses)
    : interval_(interval), maxCauses_(maxCauses < 1 ? 1 : maxCauses) {}

// `held` is set only when the result is true; a refused caller finds it unchanged.
bool LogRateGate::admit(const std::string& cause, std::uint64_t& held) {
    const Clock::steady_time now = clock().now();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = slots_.find(cause);
    if (it == slots_.end()) {
        // A full table shares one slot among the causes it has no room for.
        const std::string key = slots_.size() + 1 >= maxCauses_ ? std::string(kOtherCauses) : cause;
        // With a limit of 256, 255 causes get their own slots and the last place is the shared
        // one, so the map never outgrows the limit. If the shared slot already exists, the
        // interval test below applies to it.
        auto [slot, fresh] = slots_.try_emplace(key);
        it = slot;
        if (fresh) {
            it->second.last = now;
            held = 0;
            return true;
        }
    }
    Slot& slot = it->second;
    // A refused line leaves `last` alone, so a steady stream still gets through. With a one-minute
    // interval and lines at 0, 30 and 60 seconds, the third passes with `held` at 1.
    if (now - slot.last < interval_) {
        ++slot.held;
        return false;
    }
    slot.last = now;
    held = slot.held;
    slot.held = 0;
    return true;
}

void LogRateGate::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.clear();
}

void logLine(const std::string& module, const std::string& cause, const std::string& text) {
    std::uint64_t held = 0;
    if (!lineGate().admit(module + "|" + cause, held)) return;
    std::string line = text;
    if (held > 0) line += " (" + std::to_string(held) + " like it held back)";
    std::fprintf(stderr, "%s: %s\n", module.c_str(), line.c_str());
    // Held across keep(), so a capture's destructor, which needs this lock, cannot finish while a
    // line is being added.
    std::lock_guard<std::mutex> lock(captureMutex());
    if (g_capture != nullptr) g_capture->keep(module, line);
}

std::string describeException(const std::exception& e) {
    const char* raw = typeid(e).name();
    int status = 0;
    // The demangled name is allocated with malloc, so it is copied into `text` and then freed;
    // free accepts null when demangling failed.
    char* readable = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    std::string text = status == 0 && readable != nullptr ? readable : raw;
    std::free(readable);
    return text + ": " + e.what();
}

void logFailure(const std::string& module, const std::string& site, const std::string& what,
                const std::exception& e) {
    // The type name goes into the cause but the message does not, so failures that differ only in
    // their message share one slot.
    logLine(module, site + "|" + typeid(e).name(), what + ": " + describeException(e));
}

LogCapture::LogCapture() {
    lineGate().reset();
    std::lock_guard<std::mutex> lock(captureMutex());
    previous_ = g_capture;
    g_capture = this;
}

LogCapture::~LogCapture() {
    std::lock_guard<std::mutex> lock(captureMutex());
    if (g_capture == this) g_capture = previous_;
}

std::vector<std::pair<std::string, std::string>> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void LogCapture::keep(const std::string& module, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(module, text);
}

}  // namespace platform
