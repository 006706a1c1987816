// The statistics reporter's tests' view of its reactor: the jobs waiting and how many
// times the worker has gone to sleep (its pauses and its waits for a job).
#pragma once

#include "libvelmora/reporter/reporter_reactor.hpp"

#include <cstddef>
#include <cstdint>

namespace libvelmora::reporter {

struct reporter_peer {
    static std::uint64_t sleeps(reporter_reactor const& r) { return r.worker_.waits(); }
    // Those the last pass kept plus those cached since.
    static std::size_t queued_jobs(reporter_reactor const& r) { return r.queued_jobs(); }
};

}  // namespace libvelmora::reporter
