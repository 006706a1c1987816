// The media-server service's tests' view of its manager and of the tuner scheduler:
// how many times the service thread has gone to sleep (its pauses and its waits for
// work), and whether the scheduler thread sleeps on its event.
#pragma once

#include "libvelmora/p2m/p2m_service_manager.hpp"
#include "libvelmora/p2m/tuner_visitor.hpp"

#include <cstdint>

namespace libvelmora::p2m {

struct p2m_peer {
    static std::uint64_t sleeps(p2m_service_manager const& m) { return m.thread_.waits(); }
    // Whether the tuner scheduler's thread sleeps on its event (it has no lookup to poll).
    static bool sleeping_on_event(tuner_visitor_impl& v) { return v.event_ && v.event_->waiters() > 0; }
};

}  // namespace libvelmora::p2m
