// A receiver of every diagnostic line, which only tests install: the test-only seam
// "logger::set_line_sink" (utility/replaceable.hpp); the product runs without one.
// While a sink is installed, if_dump answers true for every module of 0 to 34 and dump
// hands the sink each line (module and message text; a message with unbound arguments
// is dropped) before the real log takes the lines of the modules its own switches
// trace.
//
// Threads: set_line_sink from any thread; `take` is called from any thread, also from
// several at once.
#pragma once

#include <string>

namespace libvelmora::logger {

class line_sink {
public:
    virtual void take(int module, std::string const& text) = 0;

protected:
    ~line_sink() = default;
};

// Installs the sink (null: none) and returns the one installed before (null: none).
// Installing a sink also starts the failure gate of dump_limited afresh. The sink must
// outlive every dump that reached it.
line_sink* set_line_sink(line_sink* sink);

}  // namespace libvelmora::logger
