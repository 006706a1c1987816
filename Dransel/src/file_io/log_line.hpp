// Diagnostic lines of the file component (log module 20): formatted only while the
// module is switched on; a format that does not fit its arguments is dropped.
#pragma once

#include "libvelmora/logger/log.hpp"

#include <boost/format.hpp>

namespace libvelmora::file_io::detail {

constexpr int file_log_module = 20;

inline bool file_log_on() { return logger::if_dump(file_log_module); }

template <class... Args>
void file_log(char const* text, Args const&... args) {
    if (!file_log_on()) return;
    try {
        boost::format f(text);
        ((void)(f % args), ...);
        logger::dump(file_log_module, f);
    } catch (...) {
        // A line that cannot be formatted is dropped: the log is where it would be told.
    }
}

}  // namespace libvelmora::file_io::detail
