// One queued job of the statistics reporter, with its retry accounting: a job is tried
// once a pass until it finishes, and is dropped once its attempts exceed its maximum.
//
// Threads: made on any thread, then touched only by the reporter's worker.
#pragma once

#include <cstdint>

namespace libvelmora::reporter {

class job_base {
public:
    virtual ~job_base() = default;

    // One attempt. 0: finished, remove and delete the job; anything else: keep it for
    // the next pass.
    virtual int run() = 0;

    // True when the attempts made exceed the maximum retry count.
    bool is_retry_expire() const { return count_ > max_retry_count_; }
    void set_max_retry_count(std::uint32_t count) { max_retry_count_ = count; }
    void increase_count() { ++count_; }
    // Attempts that failed so far.
    std::uint32_t attempt_count() const { return count_; }

private:
    std::uint32_t max_retry_count_ = 0;
    std::uint32_t count_ = 0;
};

}  // namespace libvelmora::reporter
