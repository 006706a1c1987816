// The service host's two diagnostic log modules. Any thread.
#pragma once

#include "libvelmora/logger/log.hpp"

#include <boost/format.hpp>

namespace libvelmora::bt {

// "[dht component]", switched by setting 165 enable_dht_dump.
inline constexpr int dht_log_module = 32;
// "[bt tracker component]", switched by setting 167 enable_bt_tracker_dump.
inline constexpr int bt_tracker_log_module = 34;

}  // namespace libvelmora::bt
