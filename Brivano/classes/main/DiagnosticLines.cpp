#include "Brivano/classes/main/DiagnosticLines.hpp"

#include "Brivano/classes/UI/Common/ZelHelper.hpp"

#include "libvelmora/logger/log.hpp"

#include <boost/format.hpp>

namespace brivano {

void sendDebugLinesToDiagnosticLog() {
    setPrintLogSink([](const std::string& line) {
        if (libvelmora::logger::if_dump(kUiDiagnosticModule))
            libvelmora::logger::dump(kUiDiagnosticModule, boost::format("%1%|") % line);
    });
}

} // namespace brivano
