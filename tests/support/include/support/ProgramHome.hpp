// One temporary HOME for a whole test program, for components whose process-wide state
// (the engine's settings store, the scrambler's key table) binds to the HOME of its
// first use. Made before the first test (or at the first call), removed after the last.
#pragma once

#include <string>

namespace support {

// The program's HOME; HOME and the XDG folders point into it while the program runs.
const std::string& programHome();

}  // namespace support
