// The media-server service's tests' view of its manager: how many times the service
// thread has gone to sleep (its pauses and its waits for work).
#pragma once

#include "libvelmora/p2m/p2m_service_manager.hpp"

#include <cstdint>

namespace libvelmora::p2m {

struct p2m_peer {
    static std::uint64_t sleeps(p2m_service_manager const& m) { return m.thread_.waits(); }
};

}  // namespace libvelmora::p2m
