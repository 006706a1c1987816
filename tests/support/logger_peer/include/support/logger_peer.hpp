// The view of the diagnostic log's writer and of the upload log that the logs' tests, the
// file I/O's and the downloader's tests share: whether the writer runs and the lines
// waiting for it; the upload log itself, how many lines it recorded, the records waiting
// and whether the previous run's log waits to be sent.
#pragma once

#include "libvelmora/logger/logger_proxy.hpp"
#include "libvelmora/logger/upload_logger_imp.hpp"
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
    // Whether a writer thread was started and has not been terminated.
    static bool writer_started(logger_proxy const& p) { return p.writer_started(); }

    // ---- upload log ----
    static int recorded_lines(upload_logger_proxy const& p) { return p.recorded_lines_.load(); }
    // The upload log, or null.
    static upload_logger_imp* log(upload_logger_proxy const& p) { return p.live_.load(); }
    // Records waiting in the incoming queue.
    static std::size_t queued_records(upload_logger_imp const& log) {
        std::lock_guard<std::recursive_mutex> lock(log.mutex_);
        return log.incoming_.size();
    }
    static bool previous_log_waiting(upload_logger_imp const& log) { return log.previous_log_.load(); }
};

}  // namespace libvelmora::logger
