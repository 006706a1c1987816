// The process clock as an Asio clock, and the capped waits under a virtual clock.
#include "libvelmora/utility/engine_clock_timer.hpp"

#include "base/Clock.hpp"

namespace libvelmora::utility {

engine_clock::time_point engine_clock::now() noexcept {
    return platform::clock().now();
}

namespace {

bool on_system_clock() {
    return dynamic_cast<platform::SystemClock*>(&platform::clock()) != nullptr;
}

}  // namespace

engine_clock::duration engine_wait_traits::to_wait_duration(engine_clock::duration const& d) {
    if (d > virtual_poll && !on_system_clock()) return virtual_poll;
    return d;
}

engine_clock::duration engine_wait_traits::to_wait_duration(engine_clock::time_point const& t) {
    engine_clock::time_point const now = engine_clock::now();
    if (t <= now) return engine_clock::duration::zero();
    return to_wait_duration(t - now);
}

}  // namespace libvelmora::utility
