// The engine's diagnostic log as its callers see it: ask whether a module is traced,
// and only then format a message and hand it over.
//
// Module numbers run from 0 to 34 (11 is the task layer, "[taskmgr component]"; 7 the
// download scheduler, "[kernel component]"). The message is a boost::format with all
// its arguments bound; callers include <boost/format.hpp> to build it.
//
// Until the log writer exists this is a facade that traces nothing: if_dump answers
// false (unless a test installs a logger::testing::line_recorder) and dump drops the
// line. Both may be called from any thread.
#pragma once

#include <boost/format/format_fwd.hpp>

namespace libvelmora::logger {

// Whether diagnostic lines of the module are switched on; false outside 0 to 34.
bool if_dump(int module);

// Writes one line of the module with the formatted message. Callers ask if_dump first.
void dump(int module, boost::format const& message);

}  // namespace libvelmora::logger
