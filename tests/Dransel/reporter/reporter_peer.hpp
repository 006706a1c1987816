// The statistics reporter's tests' view of its reactor: how many times the worker has
// gone to sleep (its pauses and its waits for a job).
#pragma once

#include "libvelmora/reporter/reporter_reactor.hpp"

#include <cstdint>

namespace libvelmora::reporter {

struct reporter_peer {
    static std::uint64_t sleeps(reporter_reactor const& r) { return r.worker_.waits(); }
};

}  // namespace libvelmora::reporter
