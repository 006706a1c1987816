// Values of the product constants.
#include "Corbelle/common/ProductConstants.hpp"

namespace corbelle {

// Defines the constants the header declares; a namespace-scope const is private to its source file
// by default, and extern gives these definitions the linkage other sources need.
extern const char PRODUCT_VERSION[] = "1.0.1.1";
extern const char CLIENT_TYPE[] = "imac";
extern const char MY_APP_ID[] = "";
extern const std::int32_t JK_DEPLOY_CHANNEL_ID = 0;
extern const std::int32_t CRASH_LOG_SWITCH = 1;
extern const std::int32_t CRASH_GENERATE_VERSION = 1;
extern const std::int32_t LOG_CLOSE = 1;
extern const std::int32_t PUSH_TYPE = 1;
extern const char NETWORKMANAGER_STASTUS_REACHABLE[] = "NETWORKMANAGER_STASTUS_REACHABLE";

} // namespace corbelle
