// The reporter's one kind of job: one statistics GET to one host, tried once a pass
// until sent or until its attempts pass its maximum retry count.
//
// Threads: made on the reporting thread; run on the reporter's worker.
#pragma once

#include "libvelmora/reporter/http_base.hpp"
#include "libvelmora/reporter/job_base.hpp"

#include <cstdint>
#include <string>

namespace libvelmora::reporter {

class http_reporter : public http_base, public job_base {
public:
    http_reporter(std::string const& host, std::uint16_t port, std::string path,
                  std::uint32_t max_retry_count);
    ~http_reporter() override;

    // 0 when the job is expired (dropped unsent) or the request was written; -1 after a
    // failed send, which counts one attempt and keeps the job.
    int run() override;

    std::string const& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace libvelmora::reporter
