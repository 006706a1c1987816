// One temporary HOME for a whole test program, for components whose process-wide state
// (the engine's settings store, the scrambler's key table) binds to the HOME of its
// first use. Made before the first test (or at the first call), removed after the last.
#pragma once

#include <functional>
#include <string>

namespace support {

// The program's HOME; HOME and the XDG folders point into it while the program runs.
// Its engine settings start with UPnP off (see engineHomeWithoutUpnp); a test that
// needs UPnP sets it itself.
const std::string& programHome();

// Adds a step run at the program's end, before its HOME is removed (in the order
// added): what still works in that HOME, such as the engine's task layer and its
// loader thread, is ended first.
void atProgramHomeEnd(std::function<void()> step);

}  // namespace support
