// Where brivano's debug lines go: the screens' printLog lines become lines of the
// engine's diagnostic log (its user-interface module, "[ui_op_componet]", written when
// the engine setting enable_ui_op_dump switches it on), so the terminal keeps what a
// user must see (the listening line, errors).
// Threads: call once at start, before other threads print.
#pragma once

namespace brivano {

inline constexpr int kUiDiagnosticModule = 15;

void sendDebugLinesToDiagnosticLog();

// What libraries print for themselves leaves the terminal too, so that in normal use it
// keeps only the listening line and real errors:
// - Qt's messages: debug and info ones, and everything of Qt WebEngine's start-up report
//   (category "qt.webenginecontext"), become diagnostic lines ("qt|<category>|<text>|");
//   Qt's warnings and errors go on to the handler installed before (the terminal).
// - ALSA's library errors (a machine without a sound card prints a block of them for
//   each video) become diagnostic lines ("alsa|<file>:<line>|<text>|") through ALSA's
//   own error handler.
// - PipeWire writes its log to the file "pipewire.diagnose" in the diagnostic log's
//   folder (<HOME>/Documents) instead of standard error, unless the user set PIPEWIRE_LOG.
// Call once at start, before any other thread runs (it sets an environment variable).
void sendLibraryLinesToDiagnosticLog();

} // namespace brivano
