// A stopwatch on the engine clock (run_time). Not synchronised: one owner thread
// at a time.
#pragma once

#include <cstdint>

namespace libvelmora::utility {

class timer {
public:
    // Starts the stopwatch, as restart() does.
    timer();

    // Sets the start time to the current run_time().
    void restart();

    // Seconds (with a fraction) since the start: (run_time() - start) / 1000.0.
    double elapsed() const;

private:
    std::int64_t m_start;  // run_time() milliseconds at the start
};

}  // namespace libvelmora::utility
