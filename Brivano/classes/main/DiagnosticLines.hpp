// Where brivano's debug lines go: the screens' printLog lines become lines of the
// engine's diagnostic log (its user-interface module, "[ui_op_componet]", written when
// the engine setting enable_ui_op_dump switches it on), so the terminal keeps what a
// user must see (the listening line, errors).
// Threads: call once at start, before other threads print.
#pragma once

namespace brivano {

inline constexpr int kUiDiagnosticModule = 15;

void sendDebugLinesToDiagnosticLog();

} // namespace brivano
