// Where brivano's debug lines and the libraries' own lines go (see DiagnosticLines.hpp).
#include "Brivano/classes/main/DiagnosticLines.hpp"

#include "Brivano/classes/UI/Common/ZelHelper.hpp"

#include "libvelmora/logger/log.hpp"
#include "libvelmora/utility/file_helpers.hpp"

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <alsa/asoundlib.h>
#include <boost/format.hpp>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace brivano {

namespace {

// Routes three sources of output into the engine's diagnostic log under one module number:
// printLog lines through a sink, Qt messages through a message handler, and ALSA errors through an
// error callback. Each route asks if_dump per message, so a line is dropped while the module is
// off. PipeWire is steered by an environment variable instead. This pointer keeps the handler Qt
// had before, to which qtMessage passes what belongs on the terminal.
QtMessageHandler g_previousQtHandler = nullptr;

// Whether a Qt message is one for the diagnostic log rather than the terminal.
bool diagnosticOnly(QtMsgType type, const char* category) {
    // Tested first, so a fatal message reaches the terminal even in the WebEngine category.
    if (type == QtFatalMsg) return false;
    if (type == QtDebugMsg || type == QtInfoMsg) return true;
    // Compares 19 characters, the whole literal, so "qt.webenginecontext.x" matches too; a null
    // category gives false.
    return category && std::strncmp(category, "qt.webenginecontext", 19) == 0;
}

void qtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!diagnosticOnly(type, context.category)) {
        if (g_previousQtHandler)
            g_previousQtHandler(type, context, text);
        else
            std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, text)));
        return;
    }
    if (libvelmora::logger::if_dump(kUiDiagnosticModule))
        libvelmora::logger::dump(kUiDiagnosticModule, boost::format("qt|%1%|%2%|") %
                                                          (context.category ? context.category : "default") %
                                                          text.toStdString());
}

// ALSA's error handler: the library's own "ALSA lib ..." lines.
void alsaMessage(const char* file, int line, const char* function, int err, const char* format, ...) {
    if (!libvelmora::logger::if_dump(kUiDiagnosticModule) || !format) return;
    // Longer messages are cut to 511 characters plus the terminator.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    libvelmora::logger::dump(kUiDiagnosticModule, boost::format("alsa|%1%:%2%:(%3%)|%4%|err=%5%|") %
                                                      (file ? file : "") % line % (function ? function : "") %
                                                      text % err);
}

} // namespace

void sendDebugLinesToDiagnosticLog() {
    setPrintLogSink([](const std::string& line) {
        if (libvelmora::logger::if_dump(kUiDiagnosticModule))
            libvelmora::logger::dump(kUiDiagnosticModule, boost::format("%1%|") % line);
    });
}

void sendLibraryLinesToDiagnosticLog() {
    static bool installed = false;
    // Installing twice would return qtMessage as its own previous handler, and forwarding a
    // warning would then recurse without end.
    if (!installed) {
        installed = true;
        g_previousQtHandler = qInstallMessageHandler(qtMessage);
    }
    snd_lib_error_set_handler(alsaMessage);
    if (!std::getenv("PIPEWIRE_LOG")) {
        const std::string folder = libvelmora::utility::log_patha();
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // The name is appended without a separator, so the folder must end in one. If the folder
        // can't be created, the variable stays unset.
        if (!ec) ::setenv("PIPEWIRE_LOG", (folder + "pipewire.diagnose").c_str(), 0);
    }
}

} // namespace brivano
