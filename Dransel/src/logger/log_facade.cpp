// The diagnostic log's free functions, and the seam of the line sink that tests put in
// place of the switches.
#include "libvelmora/logger/log.hpp"

#include "libvelmora/logger/line_sink.hpp"
#include "libvelmora/logger/logger_proxy.hpp"
#include "libvelmora/utility/replaceable.hpp"

#include "base/LogLine.hpp"

#include <Poco/Exception.h>
#include <boost/format.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <typeinfo>

namespace libvelmora::logger {

namespace {

utility::replaceable<line_sink*> line_sink_seam{
    {"logger", "logger::set_line_sink", utility::seam_use::test_only}, nullptr};

// Hands the line to the sink.
void hand_over(line_sink& sink, int module, boost::format const& message) {
    try {
        sink.take(module, message.str());
    } catch (...) {
        // a message with unbound arguments is dropped, never thrown back
    }
}

platform::LogRateGate& failure_gate() {
    static auto* gate = new platform::LogRateGate(platform::kLogLineInterval);   // lives to process exit
    return *gate;
}

}  // namespace

void dump_limited(int module, std::string const& cause, boost::format const& message) {
    if (!if_dump(module)) return;
    std::uint64_t held = 0;
    if (!failure_gate().admit(std::to_string(module) + "|" + cause, held)) return;
    if (held == 0) {
        dump(module, message);
        return;
    }
    try {
        dump(module, boost::format("%1%held=%2%|") % message.str() % held);
    } catch (boost::io::format_error const&) {
        dump(module, message);   // the message's own fault: dump drops it
    }
}

void dump_failure(int module, char const* site, std::exception const& e) {
    if (!if_dump(module)) return;
    // "<type>: <what>"; for Poco's exceptions the message goes in place of what(), which
    // gives only the exception's name.
    std::string text = platform::describeException(e);
    if (auto const* poco = dynamic_cast<Poco::Exception const*>(&e))
        text = text.substr(0, text.size() - std::strlen(e.what())) + poco->displayText();
    dump_limited(module, std::string(site) + "|" + typeid(e).name(),
                 boost::format("|%1%|error=%2%|") % site % text);
}

logger_proxy& logger_proxy_instance() {
    static logger_proxy proxy;   // destroyed at process exit, which closes the log
    return proxy;
}

void log_init() { logger_proxy_instance().initialize(); }

void log_release() { logger_proxy_instance().terminate_dump(); }

bool if_dump(int module) {
    if (module < 0 || module >= module_count) return false;
    if (line_sink_seam.installed()) return true;
    return logger_proxy_instance().if_dump(module);
}

void dump(int module, boost::format const& message) {
    if (module < 0 || module >= module_count) return;
    if (line_sink* sink = line_sink_seam.get()) {
        hand_over(*sink, module, message);
        // With a sink every module counts as on; the real log still takes the lines of
        // the modules its own switches trace.
        if (!logger_proxy_instance().if_dump(module)) return;
    }
    logger_proxy_instance()(module, message);
}

line_sink* set_line_sink(line_sink* sink) {
    if (sink != nullptr) failure_gate().reset();
    return line_sink_seam.install(sink);
}

}  // namespace libvelmora::logger
