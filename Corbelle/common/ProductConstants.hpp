// The product constants that Corbelle exports: the version every deliverable reports,
// the client type and channel id of this desktop build, and the crash-capture switches.
// Fixed when Corbelle is built; nothing changes them at run time.
#pragma once

#include <cstdint>

namespace corbelle {

extern const char PRODUCT_VERSION[];      // "1.0.1.1"
extern const char CLIENT_TYPE[];          // "imac"
extern const char MY_APP_ID[];            // ""
extern const std::int32_t JK_DEPLOY_CHANNEL_ID;   // 0
extern const std::int32_t CRASH_LOG_SWITCH;       // 1: crash capture runs
extern const std::int32_t CRASH_GENERATE_VERSION; // 1 crash reporter, 0 own handlers, else neither
extern const std::int32_t LOG_CLOSE;              // 1
extern const std::int32_t PUSH_TYPE;              // 1
// A notification name, spelled so.
extern const char NETWORKMANAGER_STASTUS_REACHABLE[];

} // namespace corbelle
