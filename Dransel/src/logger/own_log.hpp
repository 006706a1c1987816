// Where the logger component's own failures are told: the settings store, the log
// files, the archives and their transfer write their failure lines to the diagnostic
// log's kernel module (7, "[kernel component]"), through dump_failure, so a failure
// that repeats writes one line a minute.
#pragma once

#include "libvelmora/logger/log.hpp"

namespace libvelmora::logger {

inline constexpr int own_log_module = 7;

}  // namespace libvelmora::logger
