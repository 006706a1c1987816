// The reporter's free functions: start, stop, queueing.
#include "libvelmora/reporter/report.hpp"

#include "libvelmora/reporter/reporter_proxy.hpp"

namespace libvelmora::reporter {

// Forwards each call to the one shared proxy, so callers hold no object of their own; a report
// made before report_init finds no reactor and is dropped.
int report_init() {
    reporter_proxy_instance().init();
    return 0;
}

void report_release() { reporter_proxy_instance().release(); }

void report(char const* path) { reporter_proxy_instance().report(path); }

void add_report_job(std::string const& path, std::uint32_t max_retry_count) {
    reporter_proxy_instance().add_report_job(path, max_retry_count);
}

}  // namespace libvelmora::reporter
