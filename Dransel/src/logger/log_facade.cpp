// Stand-in for the diagnostic log: traces nothing unless a test recorder is installed.
#include "libvelmora/logger/log.hpp"
#include "libvelmora/logger/log_recorder.hpp"

#include <boost/format.hpp>

#include <mutex>

namespace libvelmora::logger {

namespace {

constexpr int module_count = 35;

struct recorder_state {
    std::mutex mutex;
    testing::line_recorder* active = nullptr;
    std::vector<std::pair<int, std::string>> lines;
};

recorder_state& state() {
    static recorder_state* s = new recorder_state;   // lives to process exit
    return *s;
}

}  // namespace

bool if_dump(int module) {
    if (module < 0 || module >= module_count) return false;
    recorder_state& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.active != nullptr;
}

void dump(int module, boost::format const& message) {
    if (module < 0 || module >= module_count) return;
    recorder_state& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.active == nullptr) return;
    std::string text;
    try {
        text = message.str();
    } catch (...) {
        return;   // a message with unbound arguments is dropped, never thrown back
    }
    s.lines.emplace_back(module, std::move(text));
}

namespace testing {

line_recorder::line_recorder() {
    recorder_state& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    m_previous = s.active;
    s.active = this;
    s.lines.clear();
}

line_recorder::~line_recorder() {
    recorder_state& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.active == this) s.active = m_previous;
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
