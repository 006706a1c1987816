// Line text of both logs: a message may hold CR or LF from outside input; written
// raw it would split one record over two lines (and could forge a record), so each
// is written as the two characters "\r" or "\n". One call is always one line.
#pragma once

#include <string>

namespace libvelmora::logger {

inline std::string escape_line_breaks(std::string text) {
    if (text.find_first_of("\r\n") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

}  // namespace libvelmora::logger
