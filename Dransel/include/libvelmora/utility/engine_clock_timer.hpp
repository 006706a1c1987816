// Asio waitable timers on the process clock (platform::clock()), so that the
// engine's deadlines follow a virtual clock in tests.
//
// `engine_clock` reads platform::clock().now(). Asio sleeps in the kernel for the
// time a timer has left; under a clock other than the machine's (a virtual clock
// that a test moves by hand) that sleep would not notice the clock moving, so
// `engine_wait_traits` caps each such sleep at a few milliseconds: the io_context
// then re-reads the clock often enough to see a jump. Under the system clock the
// waits are not capped.
//
// Thread: a timer runs its handlers on the thread that runs its io_context.
#pragma once

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>

namespace libvelmora::utility {

struct engine_clock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::steady_clock::time_point;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

struct engine_wait_traits {
    // The longest single wait while a clock other than the system clock is installed.
    static constexpr std::chrono::milliseconds virtual_poll{2};

    static engine_clock::duration to_wait_duration(engine_clock::duration const& d);
    static engine_clock::duration to_wait_duration(engine_clock::time_point const& t);
};

using engine_timer =
    boost::asio::basic_waitable_timer<engine_clock, engine_wait_traits, boost::asio::io_context::executor_type>;

}  // namespace libvelmora::utility
