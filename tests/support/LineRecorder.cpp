// The line recorder: one sink for the process, installed in the engine log while a
// recorder lives; the lines go to the recorder made last.
#include "support/LineRecorder.hpp"

#include "libvelmora/logger/line_sink.hpp"

#include <mutex>

namespace libvelmora::logger::testing {

namespace {

struct recorder_sink final : line_sink {
    void take(int module, std::string const& text) override {
        std::function<void(int, std::string const&)> call;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (active == nullptr) return;
            lines.emplace_back(module, text);
            call = watch;
        }
        // Without the lock: the watch may write lines of its own or read the recorder.
        if (call) call(module, text);
    }

    std::mutex mutex;
    line_recorder* active = nullptr;
    std::vector<std::pair<int, std::string>> lines;
    std::function<void(int, std::string const&)> watch;  // the active recorder's
};

recorder_sink& the_recorder_sink() {
    static auto* s = new recorder_sink;   // lives to process exit: the log may call it late
    return *s;
}

}  // namespace

line_recorder::line_recorder() {
    recorder_sink& s = the_recorder_sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Installed again by every recorder: that starts the log's failure gate afresh.
    set_line_sink(&s);
    m_previous = s.active;
    s.active = this;
    s.lines.clear();
    s.watch = nullptr;
}

line_recorder::~line_recorder() {
    recorder_sink& s = the_recorder_sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.active == this) s.active = m_previous;
    if (s.active == nullptr) set_line_sink(nullptr);
    s.lines.clear();
    s.watch = nullptr;
}

std::vector<std::pair<int, std::string>> line_recorder::lines() const {
    recorder_sink& s = the_recorder_sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.lines;
}

bool line_recorder::has_line(int module, std::string const& text) const {
    for (auto const& line : lines())
        if (line.first == module && line.second == text) return true;
    return false;
}

void line_recorder::watch(std::function<void(int module, std::string const& text)> watch) {
    recorder_sink& s = the_recorder_sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.active == this) s.watch = std::move(watch);
}

void line_recorder::clear() {
    recorder_sink& s = the_recorder_sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.lines.clear();
}

}  // namespace libvelmora::logger::testing
