// The statistics request job: expiry test, one send, attempt counting.
#include "libvelmora/reporter/http_reporter.hpp"

#include <utility>

namespace libvelmora::reporter {

// Sends one statistics request per run: 0 ends the job, whether it was sent or had already
// expired, and -1 asks the caller to run it again.
http_reporter::http_reporter(std::string const& host, std::uint16_t port, std::string path,
                             std::uint32_t max_retry_count)
    : http_base(host, port), path_(std::move(path)) {
    set_max_retry_count(max_retry_count);
}

http_reporter::~http_reporter() = default;

int http_reporter::run() {
    if (is_retry_expire()) return 0;
    if (send_data(path_.data(), static_cast<std::uint32_t>(path_.size())) == -1) {
        // Only a failed send moves the count.
        increase_count();
        return -1;
    }
    return 0;
}

}  // namespace libvelmora::reporter
