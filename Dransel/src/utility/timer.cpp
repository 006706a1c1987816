// The engine-clock stopwatch.
#include "libvelmora/utility/timer.hpp"

#include "libvelmora/utility/clock.hpp"

namespace libvelmora::utility {

// Stores one run_time() reading and measures from it; elapsed() converts before dividing, so 1500
// gives 1.5.
timer::timer() : m_start(run_time()) {}

void timer::restart() { m_start = run_time(); }

double timer::elapsed() const { return static_cast<double>(run_time() - m_start) / 1000.0; }

}  // namespace libvelmora::utility
