// The diagnostic log's free functions, and the test recorder that stands in for the
// switches while it lives.
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/log_recorder.hpp"

#include "libvelmora/logger/logger_proxy.hpp"

#include "base/LogLine.hpp"

#include <Poco/Exception.h>
#include <boost/format.hpp>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <typeinfo>

namespace libvelmora::logger {

namespace {

struct recorder_state {
    std::atomic<bool> active_flag{false};   // fast test on the callers' path
    std::mutex mutex;
    testing::line_recorder* active = nullptr;
    std::vector<std::pair<int, std::string>> lines;
};

recorder_state& state() {
    static recorder_state* s = new recorder_state;   // lives to process exit
    return *s;
}

// Keeps the line when a recorder lives.
void record(int module, boost::format const& message) {
    recorder_state& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.active == nullptr) return;
    try {
        s.lines.emplace_back(module, message.str());
    } catch (...) {
        // a message with unbound arguments is dropped, never thrown back
    }
}

platform::LogRateGate& failure_gate() {
    static auto* gate = new platform::LogRateGate(platform::kLogLineInterval);   // lives to process exit
    return *gate;
}

}  // namespace

void dump_limited(int module, std::string const& cause, boost::format const& message) {
    if (!if_dump(module)) return;
    std::uint64_t held = 0;
    if (!failure_gate().admit(std::to_string(module) + "|" + cause, held)) return;
    if (held == 0) {
        dump(module, message);
        return;
    }
    try {
        dump(module, boost::format("%1%held=%2%|") % message.str() % held);
    } catch (boost::io::format_error const&) {
        dump(module, message);   // the message's own fault: dump drops it
    }
}

void dump_failure(int module, char const* site, std::exception const& e) {
    if (!if_dump(module)) return;
    // "<type>: <what>"; for Poco's exceptions the message goes in place of what(), which
    // gives only the exception's name.
    std::string text = platform::describeException(e);
    if (auto const* poco = dynamic_cast<Poco::Exception const*>(&e))
        text = text.substr(0, text.size() - std::strlen(e.what())) + poco->displayText();
    dump_limited(module, std::string(site) + "|" + typeid(e).name(),
                 boost::format("|%1%|error=%2%|") % site % text);
}

logger_proxy& logger_proxy_instance() {
    static logger_proxy proxy;   // destroyed at process exit, which closes the log
    return proxy;
}

void log_init() { logger_proxy_instance().initialize(); }

void log_release() { logger_proxy_instance().terminate_dump(); }

bool if_dump(int module) {
    if (module < 0 || module >= module_count) return false;
    if (state().active_flag.load(std::memory_order_relaxed)) return true;
    return logger_proxy_instance().if_dump(module);
}

void dump(int module, boost::format const& message) {
    if (module < 0 || module >= module_count) return;
    if (state().active_flag.load(std::memory_order_relaxed)) {
        record(module, message);
        // With a recorder every module counts as on; the real log still takes the
        // lines of the modules its own switches trace.
        if (!logger_proxy_instance().if_dump(module)) return;
    }
    logger_proxy_instance()(module, message);
}

namespace testing {

line_recorder::line_recorder() {
    failure_gate().reset();
    recorder_state& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    m_previous = s.active;
    s.active = this;
    s.active_flag.store(true);
    s.lines.clear();
}

line_recorder::~line_recorder() {
    recorder_state& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.active == this) s.active = m_previous;
    s.active_flag.store(s.active != nullptr);
    s.lines.clear();
}

std::vector<std::pair<int, std::string>> line_recorder::lines() const {
    recorder_state& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.lines;
}

bool line_recorder::has_line(int module, std::string const& text) const {
    for (auto const& line : lines())
        if (line.first == module && line.second == text) return true;
    return false;
}

void line_recorder::clear() {
    recorder_state& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.lines.clear();
}

}  // namespace testing

}  // namespace libvelmora::logger
