// Test double of the diagnostic log: while a line_recorder lives, if_dump answers true
// for every module from 0 to 34 and every dump is kept (module and message text) so a
// test can check that a line was written. One recorder at a time; a second one
// replaces the first until it is destroyed. Any thread may log while it records. It is
// the engine log's line sink (logger::set_line_sink) while a recorder lives.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::logger::testing {

class line_recorder {
public:
    line_recorder();
    ~line_recorder();
    line_recorder(line_recorder const&) = delete;
    line_recorder& operator=(line_recorder const&) = delete;

    // Every line so far, in order: (module, message text).
    std::vector<std::pair<int, std::string>> lines() const;
    // Whether a line of the module has exactly this message text.
    bool has_line(int module, std::string const& text) const;
    // Forgets the lines recorded so far.
    void clear();
    // Calls `watch` with each line after recording it, on the thread that writes it and
    // before that thread goes on: what holds when a line is written can be looked at
    // then, however long the test takes to look at the lines. An empty watch: none.
    void watch(std::function<void(int module, std::string const& text)> watch);

private:
    line_recorder* m_previous = nullptr;
};

}  // namespace libvelmora::logger::testing
