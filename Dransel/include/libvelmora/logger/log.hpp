// The engine's diagnostic log as its callers see it: ask whether a module is traced,
// and only then format a message and hand it over.
//
// Module numbers run from 0 to 34, each switched by one setting (133 + module) that
// log_init reads once at engine start; the tags are in logger_proxy.hpp. The message
// is a boost::format with all its arguments bound; callers include <boost/format.hpp>.
// A line is echoed to standard output at once and written to "kxkernel.diagnose" in
// the log folder by the log's writer thread.
//
// Threads: log_init once, before other engine threads run; if_dump and dump from any
// thread.
#pragma once

#include <boost/format/format_fwd.hpp>

#include <exception>
#include <string>

namespace libvelmora::logger {

class logger_proxy;

// Reads the 35 switches and, when one is on, opens the file and starts the writer.
void log_init();
// Stops and joins the writer thread and closes the file (the engine's teardown); lines
// still queued are dropped. The next log_init starts again.
void log_release();

// Whether diagnostic lines of the module are switched on; false outside 0 to 34.
// (While a line sink is installed, true for every module of 0 to 34: line_sink.hpp.)
bool if_dump(int module);

// Writes one line of the module with the formatted message. Callers ask if_dump first.
void dump(int module, boost::format const& message);

// A failure line: like dump, but one line per (module, cause) per minute on the
// process clock, so a failure that input from outside repeats (a peer, a reply, a
// file) cannot flood the log; the next line that passes ends with "held=<n>|", the
// lines held back since. `cause` is a fixed text of the call site, never outside
// input. Asks if_dump itself. (The gate is platform::LogRateGate; installing a line
// sink starts it afresh.)
void dump_limited(int module, std::string const& cause, boost::format const& message);

// The failure line of a caught exception: "|<site>|error=<type>: <text>|" through
// dump_limited, with the site and the exception's type as the cause.
void dump_failure(int module, char const* site, std::exception const& e);

// The single front of the diagnostic log, made on the first call.
logger_proxy& logger_proxy_instance();

}  // namespace libvelmora::logger
