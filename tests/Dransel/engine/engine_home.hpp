// One temporary HOME for the whole engine test program: the engine's settings store and
// key table are process-wide and bind to the HOME of their first use. The program's task
// layer is released at its end, before that HOME is removed.
#pragma once

#include "support/TempDir.hpp"

#include <string>

namespace engine_test {

// The program's HOME (made on the first call, removed when the program ends).
std::string const& engine_home();

}  // namespace engine_test
