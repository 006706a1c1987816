// The logs' tests' view of the diagnostic log's writer and of the upload log: the lines
// waiting for the writer, the upload log itself and how many lines it recorded.
#pragma once

#include "libvelmora/logger/logger_proxy.hpp"
#include "libvelmora/logger/upload_logger_proxy.hpp"

#include <cstddef>
#include <mutex>

namespace libvelmora::logger {

struct logger_peer {
    // ---- diagnostic log ----
    // Lines waiting in the incoming queue.
    static std::size_t queued_lines(logger_proxy const& p) {
        std::lock_guard<std::recursive_mutex> lock(p.mutex_);
        return p.incoming_.size();
    }

    // ---- upload log ----
    static int recorded_lines(upload_logger_proxy const& p) { return p.recorded_lines_.load(); }
    // The upload log, or null.
    static upload_logger_imp* log(upload_logger_proxy const& p) { return p.live_.load(); }
};

}  // namespace libvelmora::logger
